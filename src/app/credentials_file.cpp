// Credentials file: strict JSON reading with duplicate detection, atomic owner-only writing.
#include "app/credentials_file.hpp"

#include "app/console.hpp"
#include "app/file_locations.hpp"
#include "app/random_name.hpp"
#include "app/text_position.hpp"
#include "platform/platform.hpp"
#include "platform/utf8.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>

#include <fstream>
#include <optional>
#include <sstream>

namespace kestrion::app {
namespace {

namespace json = boost::json;

// Collects the two members at the top level of one JSON object; rejects repeats of them,
// non-string values for them and any top-level value that is not an object.
class CredentialsHandler {
 public:
  // basic_parser reads these four limits from its handler and fails when one is exceeded; the
  // largest size_t value leaves the sizes bounded only by the input itself.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  // An optional without a value means the member has not been seen. An empty string could not show
  // that: {"username":""} gives a present, empty name, which the missing-field tests in
  // parse_credentials let through.
  std::optional<std::string> username, password;
  std::string problem;  // set when the shape is wrong (the parser then stops)

  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_array_begin(json::error_code& ec) { return begin_value("a sequence", ec) && (++depth_, true); }
  bool on_array_end(std::size_t, json::error_code&) { return --depth_, true; }
  // The top-level object is let in without begin_value, which would fail it at depth 0. A nested
  // object passes only under a key that has no target, and its members are then skipped because
  // depth_ is above 1.
  bool on_object_begin(json::error_code& ec) {
    if (depth_ == 0) return ++depth_, true;
    if (!begin_value("a map", ec)) return false;
    return ++depth_, true;
  }
  bool on_object_end(std::size_t, json::error_code&) { return --depth_, true; }
  // The parser may hand over a string in pieces; they gather in buffer_ until on_string adds the
  // last one.
  bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
    if (collecting()) buffer_.append(s.data(), s.size());
    return true;
  }
  // Strings do not go through begin_value, since a string is what a target accepts, so the depth 0
  // test is made here as well. Clearing target_ ends the member: nothing more is collected until
  // on_key picks a new one.
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    if (depth_ == 0) return fail("invalid type: string, expected struct Credentials", ec);
    if (collecting()) {
      buffer_.append(s.data(), s.size());
      *target_ = std::move(buffer_);
    }
    buffer_.clear();
    target_ = nullptr;
    return true;
  }
  bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
    key_.append(s.data(), s.size());
    return true;
  }
  // Matches the full key, earlier pieces included, and only at depth 1: in {"a":{"username":"x"}}
  // the inner key leaves target_ null. Repeats of other keys pass unnoticed.
  bool on_key(json::string_view s, std::size_t, json::error_code& ec) {
    key_.append(s.data(), s.size());
    target_ = nullptr;
    if (depth_ == 1) {
      if (key_ == "username") target_ = &username;
      if (key_ == "password") target_ = &password;
      if (target_ && target_->has_value()) return fail("duplicate field `" + key_ + "`", ec);
    }
    key_.clear();
    return true;
  }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code& ec) { return begin_value("integer", ec); }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) { return begin_value("integer", ec); }
  bool on_double(double, json::string_view, json::error_code& ec) { return begin_value("floating point", ec); }
  bool on_bool(bool, json::error_code& ec) { return begin_value("boolean", ec); }
  bool on_null(json::error_code& ec) { return begin_value("null", ec); }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }

 private:
  bool collecting() const { return depth_ == 1 && target_ != nullptr; }
  // Shared test for values that are not strings: they fail at the top level and as the value of
  // username or password, and are skipped elsewhere, so {"x":5} only fails later for its missing
  // username.
  bool begin_value(std::string_view kind, json::error_code& ec) {
    if (depth_ == 0) return fail("invalid type: " + std::string(kind) + ", expected struct Credentials", ec);
    if (depth_ == 1 && target_) return fail("invalid type: " + std::string(kind) + ", expected a string", ec);
    return true;
  }
  bool fail(std::string message, json::error_code& ec) {
    problem = std::move(message);
    ec = json::error::syntax;  // any error stops the parser; `problem` says what it was
    return false;
  }

  // Number of open containers: 0 outside the top-level object, 1 directly inside it, where the two
  // members are looked for.
  int depth_ = 0;
  std::string key_;
  std::string buffer_;
  // The member that the next string fills, or null when the value is to be skipped. It points into
  // this same handler, which therefore must not be copied or moved during a parse.
  std::optional<std::string>* target_ = nullptr;
};

// "at line L column C" for a byte offset, counting columns in bytes.
std::string position_of(std::string_view text, std::size_t offset) {
  auto at = text_position(text, offset, ColumnUnit::bytes, LineBreaks::lf);
  return "at line " + std::to_string(at.line) + " column " + std::to_string(at.column);
}

}  // namespace

// Checks in order for a parse error, leftover text and missing members. The handler's own message
// goes before that of ec, which for those failures is only the generic syntax error.
Result<Credentials> parse_credentials(std::string_view text) {
  CredentialsHandler* handler = nullptr;
  json::basic_parser<CredentialsHandler> parser{json::parse_options{}};
  handler = &parser.handler();
  json::error_code ec;
  // The first argument says that no more input follows, so empty text or text cut off midway is an
  // error here.
  std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  if (ec) {
    if (!handler->problem.empty()) return Error{handler->problem + " " + position_of(text, used)};
    return Error{ec.message() + " " + position_of(text, used)};
  }
  // The parser stops after one complete value, so a valid object followed by "x" gets here without
  // an error but with used short of the size.
  if (used != text.size()) return Error{"trailing characters " + position_of(text, used)};
  if (!handler->username) return Error{"missing field `username`"};
  if (!handler->password) return Error{"missing field `password`"};
  return Credentials{std::move(*handler->username), std::move(*handler->password)};
}

std::string format_credentials(const Credentials& c) {
  // json::serialize adds the quotes and escapes, so a quote or backslash in a password cannot
  // break the object.
  std::string out = "{\"password\":";
  out += json::serialize(json::string(c.password));
  out += ",\"username\":";
  out += json::serialize(json::string(c.username));
  out += "}\n";
  return out;
}

Credentials load_credentials(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::error_code ec(errno, std::generic_category());
    exit_fatal("Failed to open file: " + describe(ec));
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) exit_fatal("Failed to read file: " + describe(std::error_code(errno, std::generic_category())));
  std::string text = std::move(buffer).str();
  if (!platform::is_valid_utf8(text)) exit_fatal("Failed to read file: stream did not contain valid UTF-8");
  auto parsed = parse_credentials(text);
  if (!parsed) exit_fatal("Failed to parse JSON: " + parsed.error().message);
  return std::move(parsed).value();
}

std::variant<std::string, CredentialsWriteFailure> write_credentials_file(const Credentials& credentials) {
  using Step = CredentialsWriteStep;
  std::filesystem::path target;
  if (auto found = get_credentials_file()) {
    target = *found;
  } else {
    auto exe = platform::executable_path();
    if (!exe) return CredentialsWriteFailure{Step::find_executable, "the system did not report it"};
    target = exe->parent_path() / kCredentialsFileName;
  }

  // Write a private temporary file beside the target, then rename it over the target, so that
  // a failed write never leaves a partial file or loses the previous credentials.
  auto dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
  // The random part keeps two writers from sharing a temporary file. Staying in the target's
  // directory keeps it on the same file system, without which a rename cannot replace the target
  // in one step.
  std::string temp_name = ".";
  temp_name.append(target.filename().string()).append(".").append(random_name_suffix(8)).append(".tmp");
  auto temp = dir / temp_name;
  std::error_code ec;
  auto file = platform::PrivateFile::create_new(temp, ec);
  if (ec) return CredentialsWriteFailure{Step::create, describe(ec)};
  ec = file.write_all(format_credentials(credentials));
  // Synced before the rename, so that the target's name does not come to stand for data still
  // unwritten. Closed before the remove or rename, which Windows can refuse for an open file.
  if (!ec) ec = file.sync();
  file.close();
  if (ec) {
    // Taken first, because remove() overwrites ec.
    auto cause = describe(ec);
    std::filesystem::remove(temp, ec);
    return CredentialsWriteFailure{Step::write, std::move(cause)};
  }
  if (auto rename_ec = platform::replace_file(temp, target)) {
    std::filesystem::remove(temp, ec);
    return CredentialsWriteFailure{Step::create, describe(rename_ec)};
  }

  // The new file is already in place, so a failure from here on means that the credentials were
  // written and only their path could not be resolved.
  auto absolute = platform::canonical_path(target, ec);
  if (ec) return CredentialsWriteFailure{Step::resolve_path, describe(ec)};
  return platform::path_display(absolute);
}

}  // namespace kestrion::app
