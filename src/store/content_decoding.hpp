// Decoding of response bodies by their Content-Encoding: gzip, deflate and brotli.
#pragma once

#include "app/errors.hpp"

#include <string>
#include <string_view>

namespace kestrion::store {

// gzip (RFC 1952).
app::Result<std::string> gunzip(std::string_view data);
// "deflate" as servers send it: the zlib format (RFC 1950) that HTTP defines, or raw DEFLATE
// (RFC 1951) without the zlib wrapper, which many servers send instead.
app::Result<std::string> inflate_deflate(std::string_view data);
// Brotli (RFC 7932).
app::Result<std::string> decode_brotli(std::string_view data);

// The body as the Content-Encoding value names it, compared exactly: "gzip", "deflate" and
// "br" are decoded; anything else, or no header, is passed as it is.
app::Result<std::string> decode_content(std::string_view body, std::string_view content_encoding);

}  // namespace kestrion::store
