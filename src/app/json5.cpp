// JSON5 reader: a recursive-descent parser over UTF-8 text.
#include "app/json5.hpp"

#include "app/text_position.hpp"
#include "platform/utf8.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace kestrion::app {
namespace {

// Deep enough for any real settings file, shallow enough that recursion cannot exhaust the stack.
constexpr int kMaxDepth = 256;

constexpr std::uint32_t kLineSeparator = 0x2028;
constexpr std::uint32_t kParagraphSeparator = 0x2029;

// Thrown inside the parser only; parse_json5 turns it into an Error.
struct Failure {
  // A byte offset into the text, which parse_json5 turns into a line and column.
  std::size_t offset;
  std::string what;
};

// All four end a // comment and count as white space, but only '\n' and '\r' are refused unescaped
// inside a string.
bool is_line_terminator(std::uint32_t cp) {
  return cp == '\n' || cp == '\r' || cp == kLineSeparator || cp == kParagraphSeparator;
}

// JSON5 white space: the ASCII spaces, the line terminators, NBSP, BOM and the Unicode space separators.
bool is_space(std::uint32_t cp) {
  switch (cp) {
    case ' ': case '\t': case '\v': case '\f': case 0xA0: case 0xFEFF: case 0x1680: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return is_line_terminator(cp) || (cp >= 0x2000 && cp <= 0x200A);
  }
}

bool is_digit(std::uint32_t cp) { return cp >= '0' && cp <= '9'; }

bool is_hex_digit(std::uint32_t cp) {
  return is_digit(cp) || (cp >= 'a' && cp <= 'f') || (cp >= 'A' && cp <= 'F');
}

// The caller must have checked cp with is_hex_digit, as any other character falls through to the
// last line and gives a meaningless number. 'c' gives 12 and 'F' gives 15.
std::uint32_t hex_value(std::uint32_t cp) {
  if (is_digit(cp)) return cp - '0';
  if (cp >= 'a' && cp <= 'f') return cp - 'a' + 10;
  return cp - 'A' + 10;
}

// Identifier characters. Outside ASCII every character that is not white space counts as a letter:
// a small reader does not carry the Unicode category tables, and being lenient here accepts every
// valid document.
bool is_identifier_start(std::uint32_t cp) {
  return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || cp == '$' || cp == '_' ||
         (cp >= 0x80 && !is_space(cp));
}

bool is_identifier_part(std::uint32_t cp) { return is_identifier_start(cp) || is_digit(cp); }

std::string describe_char(std::uint32_t cp) {
  if (cp >= 0x20 && cp < 0x7F) return std::string("'") + static_cast<char>(cp) + "'";
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, cp, 16);
  // Padded to four digits and upper-cased: a line feed comes out as U+000A, while longer values
  // such as U+1F600 keep all their digits.
  std::string hex(buf, end);
  while (hex.size() < 4) hex.insert(hex.begin(), '0');
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "U+" + hex;
}

// Reads the text in one pass, with pos_ as the only changing state: a parse method starts with
// pos_ on the first character of its construct and leaves it just past the last one. Callers skip
// the white space around a value. Errors leave by throwing Failure, so no method hands back a
// half-read value.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  boost::json::value parse_document() {
    // A leading byte order mark is skipped here too, since is_space counts it as white space.
    skip_space();
    boost::json::value v = parse_value(0);
    skip_space();
    if (!at_end()) fail("unexpected " + describe_char(peek()) + " after the value");
    return v;
  }

 private:
  // Borrowed, not copied: the caller's text must outlive the parser.
  std::string_view s_;
  // A byte offset that must stay on the start of a code point, because decode() reads from there.
  // Plain increments are used only after the byte at pos_ is known to be ASCII.
  std::size_t pos_ = 0;

  [[noreturn]] void fail(std::string what) const { throw Failure{pos_, std::move(what)}; }
  // For errors better shown where a construct began than where reading stopped, such as the
  // opening quote of an unterminated string.
  [[noreturn]] void fail_at(std::size_t offset, std::string what) const { throw Failure{offset, std::move(what)}; }

  bool at_end() const { return pos_ >= s_.size(); }

  // The code point at pos_ (the text is valid UTF-8) and its length in bytes.
  std::uint32_t decode(std::size_t at, std::size_t* length = nullptr) const {
    auto step = platform::decode_utf8(s_, at);
    if (length) *length = step.length;
    return step.code_point;
  }
  // Gives 0 at the end of the text, but a NUL character in the text gives 0 as well, so code that
  // must tell them apart asks at_end().
  std::uint32_t peek() const { return at_end() ? 0 : decode(pos_); }
  std::uint32_t peek_at(std::size_t offset) const { return offset < s_.size() ? decode(offset) : 0; }
  std::uint32_t advance() {
    std::size_t len = 0;
    std::uint32_t cp = decode(pos_, &len);
    pos_ += len;
    return cp;
  }
  // Compares a single byte, so c must be ASCII. It cannot match inside a longer character, whose
  // bytes in UTF-8 are all 0x80 or above.
  bool consume(char c) {
    if (!at_end() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool starts_with(std::string_view word) const { return s_.substr(pos_).starts_with(word); }

  void skip_space() {
    while (!at_end()) {
      if (starts_with("//")) {
        while (!at_end() && !is_line_terminator(peek())) advance();
      } else if (starts_with("/*")) {
        std::size_t start = pos_;
        std::size_t end = s_.find("*/", pos_ + 2);
        if (end == std::string_view::npos) fail_at(start, "unterminated block comment");
        pos_ = end + 2;
      } else if (is_space(peek())) {
        advance();
      } else {
        return;
      }
    }
  }

  // depth is the number of containers already open around this value. Only objects and arrays add
  // to it, so a plain value inside the deepest allowed container is still accepted.
  boost::json::value parse_value(int depth) {
    if (at_end()) fail("unexpected end of input, expected a value");
    std::uint32_t c = peek();
    switch (c) {
      case '{': return parse_object(depth + 1);
      case '[': return parse_array(depth + 1);
      case '"': case '\'': return boost::json::string(parse_string());
      default: break;
    }
    // 'I' and 'N' are sent to parse_number for Infinity and NaN, so any other word starting with
    // them fails as an invalid number and not as an unexpected word.
    if (is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'I' || c == 'N') return parse_number();
    if (is_identifier_start(c)) {
      std::size_t start = pos_;
      std::string word = parse_identifier();
      if (word == "true") return true;
      if (word == "false") return false;
      if (word == "null") return nullptr;
      fail_at(start, "unexpected word '" + word + "', expected a value");
    }
    fail("unexpected " + describe_char(c) + ", expected a value");
  }

  void check_depth(int depth) const {
    // The outermost container has depth 1, so 256 nested levels pass and the 257th fails, with the
    // error on its opening bracket.
    if (depth > kMaxDepth) fail("nested deeper than " + std::to_string(kMaxDepth) + " levels");
  }

  boost::json::value parse_object(int depth) {
    check_depth(depth);
    ++pos_;  // '{'
    boost::json::object object;
    skip_space();
    if (consume('}')) return object;
    for (;;) {
      std::string key;
      std::uint32_t c = peek();
      if (c == '"' || c == '\'') {
        key = parse_string();
      } else if (!at_end() && (is_identifier_start(c) || c == '\\')) {
        key = parse_identifier();
      } else {
        fail(at_end() ? "unexpected end of input, expected a property name"
                      : "unexpected " + describe_char(c) + ", expected a property name");
      }
      skip_space();
      if (!consume(':')) fail("expected ':' after the property name");
      skip_space();
      // The value is parsed before the key is looked up, as the right side of an assignment is
      // evaluated first. A repeated key replaces the earlier value: {a:1,a:2} gives a = 2.
      object[key] = parse_value(depth);
      skip_space();
      if (consume(',')) {
        skip_space();
        if (consume('}')) return object;  // trailing comma
        continue;
      }
      if (consume('}')) return object;
      fail(at_end() ? "unexpected end of input, expected ',' or '}'" : "expected ',' or '}'");
    }
  }

  boost::json::value parse_array(int depth) {
    check_depth(depth);
    ++pos_;  // '['
    boost::json::array array;
    skip_space();
    if (consume(']')) return array;
    for (;;) {
      // A comma must follow a value, so "[,]" and "[1,,2]" fail here with a value expected, while
      // "[1,]" ends at the trailing comma test below.
      array.push_back(parse_value(depth));
      skip_space();
      if (consume(',')) {
        skip_space();
        if (consume(']')) return array;  // trailing comma
        continue;
      }
      if (consume(']')) return array;
      fail(at_end() ? "unexpected end of input, expected ',' or ']'" : "expected ',' or ']'");
    }
  }

  // \uXXXX: exactly four hex digits after the 'u'.
  std::uint32_t read_hex(int digits) {
    std::uint32_t value = 0;
    for (int i = 0; i < digits; ++i) {
      // Fails at the character that is not a hex digit, or at the end of the text, and not at the
      // start of the escape.
      if (at_end() || !is_hex_digit(peek())) fail("expected " + std::to_string(digits) + " hex digits in escape");
      value = value * 16 + hex_value(advance());
    }
    return value;
  }

  // A \u escape, combining a surrogate pair into one code point.
  std::uint32_t read_unicode_escape(std::size_t escape_start) {
    std::uint32_t cp = read_hex(4);
    // A low half may only follow a high half. Refusing lone halves keeps surrogates, which valid
    // UTF-8 cannot hold, away from append_utf8.
    if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at(escape_start, "unpaired surrogate in \\u escape");
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (!starts_with("\\u")) fail_at(escape_start, "unpaired surrogate in \\u escape");
      pos_ += 2;
      std::uint32_t low = read_hex(4);
      if (low < 0xDC00 || low > 0xDFFF) fail_at(escape_start, "unpaired surrogate in \\u escape");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    return cp;
  }

  // Starts on the opening quote and ends only at the same kind, so "it's" needs no escape. The
  // result is UTF-8 with the escapes already resolved.
  std::string parse_string() {
    std::size_t start = pos_;
    char quote = s_[pos_++];
    std::string out;
    for (;;) {
      if (at_end()) fail_at(start, "unterminated string");
      char c = s_[pos_];
      if (c == quote) {
        ++pos_;
        return out;
      }
      if (c == '\n' || c == '\r') fail("line break inside a string (escape it, or end the line with '\\')");
      if (c != '\\') {
        std::size_t len = 0;
        // Copies the whole character at once, so that the next turn does not start in the middle
        // of one.
        decode(pos_, &len);
        out.append(s_.substr(pos_, len));
        pos_ += len;
        continue;
      }
      std::size_t escape_start = pos_++;
      if (at_end()) fail_at(start, "unterminated string");
      std::uint32_t e = advance();
      switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'v': out.push_back('\v'); break;
        case '0':
          // "\0" followed by a digit, as in "\01", would read as an octal escape; at the end of
          // the text peek() gives 0, which is not a digit.
          if (is_digit(peek())) fail_at(escape_start, "octal escapes are not allowed");
          out.push_back('\0');
          break;
        // The two digits name a code point, not a raw byte: \xE9 is U+00E9 and adds two bytes to
        // the output.
        case 'x': platform::append_utf8(out, read_hex(2)); break;
        case 'u': platform::append_utf8(out, read_unicode_escape(escape_start)); break;
        // Line continuations: the escaped line break is dropped.
        case '\r': consume('\n'); break;
        case '\n': case kLineSeparator: case kParagraphSeparator: break;
        default:
          if (is_digit(e)) fail_at(escape_start, "digit escapes other than \\0 are not allowed");
          platform::append_utf8(out, e);  // any other character stands for itself
      }
    }
  }

  // An identifier name (a property key, or a literal such as true), with \u escapes.
  std::string parse_identifier() {
    std::string out;
    bool first = true;
    while (!at_end()) {
      std::size_t start = pos_;
      std::uint32_t cp = peek();
      if (cp == '\\') {
        ++pos_;
        if (!consume('u')) fail_at(start, "expected \\u escape in identifier");
        cp = read_unicode_escape(start);
        if (!(first ? is_identifier_start(cp) : is_identifier_part(cp)))
          fail_at(start, "escape is not an identifier character");
      } else if (first ? is_identifier_start(cp) : is_identifier_part(cp)) {
        advance();
      } else {
        break;
      }
      platform::append_utf8(out, cp);
      first = false;
    }
    if (out.empty()) fail("expected a property name");
    return out;
  }

  // After a number, the next character may not continue it (as in "1x" or "0x").
  void check_number_end() const {
    if (!at_end() && (is_identifier_part(peek()) || peek() == '.'))
      fail("unexpected " + describe_char(peek()) + " after a number");
  }

  // Decimal numbers are first scanned by hand to enforce the JSON5 grammar, and only then
  // converted by from_chars. start keeps the sign's place for errors; digits_start is just past
  // the sign.
  boost::json::value parse_number() {
    std::size_t start = pos_;
    bool negative = false;
    if (s_[pos_] == '+' || s_[pos_] == '-') negative = s_[pos_++] == '-';
    if (starts_with("Infinity")) {
      pos_ += 8;
      check_number_end();
      return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    }
    if (starts_with("NaN")) {
      pos_ += 3;
      check_number_end();
      return std::numeric_limits<double>::quiet_NaN();
    }
    if (starts_with("0x") || starts_with("0X")) return parse_hex(start, negative);

    std::size_t digits_start = pos_;
    std::size_t int_digits = 0, frac_digits = 0;
    bool is_float = false;
    while (!at_end() && is_digit(peek())) ++pos_, ++int_digits;
    // A single zero is fine, as in "0" or "0.5"; "01" and "00" are refused.
    if (int_digits > 1 && s_[digits_start] == '0') fail_at(digits_start, "leading zeros are not allowed");
    if (consume('.')) {
      is_float = true;
      while (!at_end() && is_digit(peek())) ++pos_, ++frac_digits;
    }
    // One side of the point may be empty, so ".5" and "5." pass, but a lone "." or a sign without
    // digits does not.
    if (int_digits == 0 && frac_digits == 0) fail_at(start, "invalid number");
    bool negative_exponent = false;
    if (!at_end() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      is_float = true;
      ++pos_;
      if (!at_end() && (s_[pos_] == '+' || s_[pos_] == '-')) negative_exponent = s_[pos_++] == '-';
      std::size_t exp_digits = 0;
      while (!at_end() && is_digit(peek())) ++pos_, ++exp_digits;
      if (exp_digits == 0) fail_at(start, "invalid number: exponent without digits");
    }
    check_number_end();

    // from_chars takes neither a '+' sign nor (for integers) a '-' apart from the digits.
    std::string text = negative ? "-" : "";
    text.append(s_.substr(digits_start, pos_ - digits_start));
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // Whole numbers take the first type that holds them: int64, then uint64, then double.
    // 9223372036854775808 becomes a uint64, and 18446744073709551616 a double. A point or an
    // exponent makes a double at once, so 1e2 is 100.0.
    if (!is_float) {
      std::int64_t i = 0;
      if (auto r = std::from_chars(first, last, i); r.ec == std::errc{} && r.ptr == last) return i;
      std::uint64_t u = 0;
      if (auto r = std::from_chars(first, last, u); r.ec == std::errc{} && r.ptr == last) return u;
    }
    double d = 0;
    auto r = std::from_chars(first, last, d);
    if (r.ec == std::errc::result_out_of_range) {
      // Too large becomes Infinity and too small becomes zero, as JavaScript reads them.
      d = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
      if (negative) d = -d;
    } else if (r.ec != std::errc{} || r.ptr != last) {
      fail_at(start, "invalid number");
    }
    return d;
  }

  // Entered with pos_ on the "0x", after any sign. The value is built twice, exactly in u and
  // approximately in d, so that d can stand in when 64 bits are not enough.
  boost::json::value parse_hex(std::size_t start, bool negative) {
    pos_ += 2;  // "0x"
    std::uint64_t u = 0;
    double d = 0;
    bool overflow = false;
    std::size_t digits = 0;
    while (!at_end() && is_hex_digit(peek())) {
      std::uint32_t v = hex_value(advance());
      ++digits;
      d = d * 16 + v;
      // Tested before the shift: if any of the top four bits is set, shifting would lose it.
      // Sixteen digits fit; the 17th digit of 0x10000000000000000 sets overflow, and the result is
      // the double 2^64.
      if (u > (std::numeric_limits<std::uint64_t>::max() >> 4)) overflow = true;
      u = (u << 4) | v;
    }
    if (digits == 0) fail_at(start, "invalid number: no hex digits after 0x");
    check_number_end();
    if (overflow) return negative ? -d : d;
    if (!negative) {
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
      return u;
    }
    // The negative range reaches one further than the positive, so 2^63 is still allowed. 0 - u
    // wraps around in unsigned arithmetic: for -0x10 it is 2^64 - 16, which converts to -16.
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1)
      return static_cast<std::int64_t>(0 - u);
    return -d;
  }
};

}  // namespace

Result<boost::json::value> parse_json5(std::string_view text) {
  // Must come before parsing, because the parser's decode() relies on valid UTF-8.
  if (!platform::is_valid_utf8(text)) return Error{"JSON5 syntax error: the text is not valid UTF-8"};
  try {
    // Only Failure is turned into an Error; other exceptions, such as running out of memory, pass
    // on to the caller.
    return Parser(text).parse_document();
  } catch (const Failure& f) {
    auto [line, column] = text_position(text, f.offset, ColumnUnit::characters, LineBreaks::json5);
    return Error{"JSON5 syntax error at line " + std::to_string(line) + ", column " + std::to_string(column) + ": " +
                 f.what};
  }
}

}  // namespace kestrion::app
