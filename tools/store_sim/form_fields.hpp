// Reading request texts: application/x-www-form-urlencoded bodies, query strings and Cookie headers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrion::store_sim {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Decodes "a=1&b=x+y%21" into ordered name/value pairs ('+' is a space, %XX a byte).
// A malformed escape is kept as it stands, as lenient servers do.
Fields parse_form(std::string_view body);

// The value of the first field named `name`, if any.
std::optional<std::string> field(const Fields& fields, std::string_view name);

// Splits a request target into its path and its query (without '?').
std::pair<std::string_view, std::string_view> split_target(std::string_view target);

// Cookie pairs of one or more Cookie header values ("a=1; b=2;"), in order, whitespace trimmed.
Fields parse_cookies(std::string_view header);

}  // namespace kestrion::store_sim
