// gzip (RFC 1952) and raw DEFLATE (RFC 1951) decoding of response bodies.
#pragma once

#include "app/errors.hpp"

#include <string>
#include <string_view>

namespace kestrion::store {

app::Result<std::string> gunzip(std::string_view data);
app::Result<std::string> inflate_raw(std::string_view data);

// The body as the Content-Encoding value names it, compared exactly: "gzip" and "deflate"
// (raw DEFLATE, no zlib wrapper) are decoded; anything else, or no header, is passed as it is.
app::Result<std::string> decode_content(std::string_view body, std::string_view content_encoding);

}  // namespace kestrion::store
