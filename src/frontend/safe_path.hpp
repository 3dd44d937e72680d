// The rest-of-path rule: the tail of a request path turned into a relative path that cannot
// leave the directory it is joined to.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrion::frontend {

// `rest` is the raw (still percent-encoded) path after the route's prefix, e.g. "a/b%20c.png".
// Empty segments are skipped and each segment is percent-decoded, then, in order:
//   ".."                                   removes the last segment collected (none: no effect);
//   begins with "." or "*", ends with ":", "<" or ">", contains "/", "\", ":" or a NUL byte,
//   or is not valid UTF-8 once decoded     makes the whole conversion fail (nothing returned);
//   anything else                          is appended.
std::optional<std::vector<std::string>> to_relative_path(std::string_view rest);

// Percent-decoding of one segment; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace kestrion::frontend
