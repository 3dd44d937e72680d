// Response body encodings the store offers for its pages: gzip and deflate (zlib), brotli.
#pragma once

#include <string>
#include <string_view>

namespace kestrion::store_sim {

// gzip (RFC 1952) of `data`.
std::string gzip_compress(std::string_view data);

// The zlib format (RFC 1950) of `data`: what HTTP's "deflate" means.
std::string zlib_compress(std::string_view data);

// Raw DEFLATE (RFC 1951, no zlib wrapper) of `data`: what many servers send as "deflate".
std::string deflate_compress(std::string_view data);

// Brotli (RFC 7932) of `data`.
std::string brotli_compress(std::string_view data);

// True when an Accept-Encoding value admits `coding` (a q=0 entry refuses it; "*" admits anything).
bool accepts_encoding(std::string_view accept_encoding, std::string_view coding);

}  // namespace kestrion::store_sim
