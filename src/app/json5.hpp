// A small JSON5 reader (https://spec.json5.org, version 1.0.0) producing Boost.JSON values.
#pragma once

#include "app/errors.hpp"

#include <boost/json/value.hpp>

#include <string_view>

namespace kestrion::app {

// Parses one JSON5 text: comments, trailing commas, unquoted identifier keys, single-quoted strings,
// hexadecimal numbers, leading or trailing decimal points, explicit + signs, Infinity and NaN, line
// continuations in strings and the JSON5 escapes.
//
// Integers become int64 (or uint64 when only that fits, else double); numbers with a fraction or an
// exponent become double. A repeated key keeps its last value. The text must be valid UTF-8; escapes
// that would make it invalid (an unpaired surrogate) are refused. Errors read
// "JSON5 syntax error at line L, column C: what", with columns counted in characters from 1.
Result<boost::json::value> parse_json5(std::string_view text);

}  // namespace kestrion::app
