// The store client's text rules. The first byte chooses the rule, the rest is the input.
#include "app/decimal.hpp"
#include "platform/utf8.hpp"
#include "quiet.hpp"
#include "store/cookies.hpp"
#include "store/numbers.hpp"
#include "store/store_pages.hpp"
#include "store/text_rules.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace store = kestrion::store;
using kestrion::fuzz::check;

namespace {

// The jar is filled line by line before the URL is known, then one header is built from both and
// read back by the pair reader.
void cookies(std::string_view text) {
  // Lines of a cookie list, then a URL on the last line.
  std::vector<store::StoredCookie> jar;
  std::string_view url;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // Only a line without a newline is the URL. Text ending in '\n' leaves url empty, and the
    // header is still built.
    if (end == std::string_view::npos) {
      url = line;
      break;
    }
    if (auto cookie = store::parse_cookie_line(line)) jar.push_back(std::move(*cookie));
    text.remove_prefix(end + 1);
  }
  // The last argument is a constant rather than the clock, so a saved input repeats the same call.
  const std::string header = store::cookie_header_for(jar, url, 1700000000);
  auto pairs = store::read_cookie_pairs(header);
  (void)pairs;
}

void numbers(std::string_view text) {
  // Whatever spelling was accepted, the plain decimal form of the value must parse to the same
  // number.
  if (auto value = kestrion::app::parse_u32(text)) check(kestrion::app::parse_u32(std::to_string(*value)) == value);
  if (auto value = store::parse_f32(text)) {
    const std::string shown = store::format_f32(*value);
    if (std::isfinite(*value)) {
      auto again = store::parse_f32(shown);
      check(again.ok());
      // Comparing bytes is stricter than ==: it tells -0.0 from 0.0, so the shown text must keep
      // the sign of zero too.
      check(std::memcmp(&*again, &*value, sizeof(float)) == 0);
    } else {
      check(shown == "null");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 6) {
    case 0: cookies(text); break;
    case 1: {
      auto pairs = store::read_cookie_pairs(text);
      (void)pairs;
      break;
    }
    case 2: {
      const std::string page = store::utf8_lossy(text);
      // Whatever bytes came in, the lossy text must be valid UTF-8; the page searches below run on
      // that text.
      check(kestrion::platform::is_valid_utf8(page));
      (void)store::page_says_logged_in(page);
      (void)store::find_csrf_token(page);
      break;
    }
    case 3: numbers(text); break;
    case 4: {
      // Page decoding: a content type on the first line, the body after it.
      const auto end = text.find('\n');
      const std::string_view type = text.substr(0, end);
      // Without a newline the whole input is the type and the body is empty. The test for npos
      // matters, since end + 1 would wrap to 0 and make the body a copy of the type.
      const std::string_view body = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
      check(kestrion::platform::is_valid_utf8(store::decode_page_text(body, type)));
      check(kestrion::platform::is_valid_utf8(store::windows_1252_to_utf8(body)));
      break;
    }
    default: {
      const std::string page = store::utf8_lossy(text);
      const std::string_view trimmed = store::trim_white_space(page);
      check(trimmed.size() <= page.size());
      const std::string_view word = store::first_word(page);
      check(word.size() <= page.size());
      // Both results are cut from valid text, so a cut inside a multi-byte character would show
      // here as invalid UTF-8.
      check(kestrion::platform::is_valid_utf8(trimmed) && kestrion::platform::is_valid_utf8(word));
      break;
    }
  }
  return 0;
}
