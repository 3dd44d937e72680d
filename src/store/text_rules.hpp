// Text rules of the store pages: Unicode white space, trimming, first word, lossy UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kestrion::store {

// Every character with the Unicode White_Space property, the no-break space included.
// `text` is UTF-8; the result counts bytes.
std::size_t white_space_prefix(std::string_view text);
std::size_t white_space_suffix(std::string_view text);

std::string_view trim_white_space(std::string_view text);

// The first run of non-white-space characters; empty when there is none.
std::string_view first_word(std::string_view text);

// Every occurrence of `c` removed.
std::string remove_char(std::string_view text, char c);

// Bytes as UTF-8 text; sequences that are not UTF-8 become U+FFFD as a browser decodes them.
std::string utf8_lossy(std::string_view bytes);

// Bytes in windows-1252 (what the labels iso-8859-1, latin1, us-ascii... mean on the web) as UTF-8.
std::string windows_1252_to_utf8(std::string_view bytes);

}  // namespace kestrion::store

namespace kestrion::store {

// A response body as page text, decoded with the charset that `content_type` names (UTF-8 when
// it names none). The windows-1252 family is converted; every other label is read as UTF-8.
std::string decode_page_text(std::string_view body, std::string_view content_type);

}  // namespace kestrion::store
