// UTF-8 decoding, validation (strict: no overlongs, no surrogates, nothing past U+10FFFF),
// repair and encoding: the one place that reads UTF-8 byte by byte. The bottom layer holds it
// because the platform checks the environment's and the paths' texts with it too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrion::platform {

// One step of decoding at byte `at` (the WHATWG decoder's rules).
struct Utf8Step {
  std::uint32_t code_point = 0;
  std::size_t length = 0;      // bytes of the valid sequence; 0 when the bytes there are not one
  std::size_t bad_length = 1;  // when invalid: the maximal prefix of a sequence that was begun
};

inline Utf8Step decode_utf8(std::string_view s, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  Utf8Step step;
  unsigned char c = byte(at);
  if (c < 0x80) {
    step.code_point = c;
    step.length = 1;
    return step;
  }
  std::size_t need;
  std::uint32_t cp;
  // The narrowed second-byte ranges refuse overlong forms, surrogates and code points past U+10FFFF.
  unsigned char lower = 0x80, upper = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1, cp = c & 0x1Fu;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2, cp = c & 0x0Fu;
    if (c == 0xE0) lower = 0xA0;
    if (c == 0xED) upper = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3, cp = c & 0x07u;
    if (c == 0xF0) lower = 0x90;
    if (c == 0xF4) upper = 0x8F;
  } else {
    return step;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (at + k >= s.size()) return step;
    unsigned char cc = byte(at + k);
    if (cc < lower || cc > upper) return step;
    lower = 0x80, upper = 0xBF;
    cp = (cp << 6) | (cc & 0x3Fu);
    step.bad_length = k + 1;
  }
  step.code_point = cp;
  step.length = need + 1;
  return step;
}

inline bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto step = decode_utf8(s, i);
    if (step.length == 0) return false;
    i += step.length;
  }
  return true;
}

// How invalid bytes are replaced by U+FFFD.
enum class Utf8Replacement {
  per_byte,            // one U+FFFD for every byte that does not start a valid sequence
  per_maximal_prefix,  // one U+FFFD per maximal prefix of a begun sequence (WHATWG, as browsers do)
};

inline std::string replace_invalid_utf8(std::string_view text, Utf8Replacement rule) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto step = decode_utf8(text, i);
    if (step.length) {
      out.append(text.substr(i, step.length));
      i += step.length;
    } else {
      out.append("\xEF\xBF\xBD");
      i += rule == Utf8Replacement::per_byte ? 1 : step.bad_length;
    }
  }
  return out;
}

// Appends one code point (at most U+10FFFF) in UTF-8.
inline void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// `text` with every byte that does not start a valid UTF-8 sequence replaced by U+FFFD, for
// text that must be UTF-8 (a WebSocket text message, a path shown to the user).
inline std::string to_valid_utf8(std::string_view text) {
  return replace_invalid_utf8(text, Utf8Replacement::per_byte);
}

}  // namespace kestrion::platform
