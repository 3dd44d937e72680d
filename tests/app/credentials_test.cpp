// Reading and writing the credentials file.
#include "app/credentials_file.hpp"

#include "support/child_process.hpp"
#include "support/environment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

using kestrion::app::parse_credentials;

// One text for the parser; `username` and `password` matter just for the rows with `ok` true.
struct ParseCase {
  const char* name;
  std::string text;
  bool ok;
  std::string username, password;
};

// The rows separate what is tolerated from what is refused: unknown members may appear, even
// twice, and values may be empty, but a repeated or missing known member, a value that is not a
// string, or anything but white space after the object fails.
TEST(Credentials, ParsesStrictly) {
  const ParseCase cases[] = {
      {"as written", "{\"password\":\"pw\",\"username\":\"ann\"}\n", true, "ann", "pw"},
      {"any order, spread out, extra member",
       "{\n  \"username\": \"ann\",\n  \"extra\": [1, {\"a\": null}],\n  \"password\": \"p\\\"w\\\\\"\n}\n", true, "ann",
       "p\"w\\"},
      {"empty values", "{\"password\":\"\",\"username\":\"\"}", true, "", ""},
      {"non-ASCII kept", "{\"password\":\"pä\",\"username\":\"zoë\"}", true, "zoë", "pä"},
      {"duplicate extra member is fine", "{\"x\":1,\"x\":2,\"password\":\"a\",\"username\":\"b\"}", true, "b", "a"},
      {"missing username", "{\"password\":\"pw\"}", false, "", ""},
      {"missing password", "{\"username\":\"ann\"}", false, "", ""},
      {"duplicate member", "{\"username\":\"a\",\"username\":\"b\",\"password\":\"p\"}", false, "", ""},
      {"null value", "{\"username\":null,\"password\":\"p\"}", false, "", ""},
      {"number value", "{\"username\":\"a\",\"password\":1234}", false, "", ""},
      {"not an object", "[\"a\",\"b\"]", false, "", ""},
      {"byte order mark", "\xEF\xBB\xBF{\"password\":\"pw\",\"username\":\"ann\"}", false, "", ""},
      {"text after", "{\"password\":\"pw\",\"username\":\"ann\"} x", false, "", ""},
      {"two objects", "{\"password\":\"pw\",\"username\":\"ann\"}{}", false, "", ""},
      {"empty file", "", false, "", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_credentials(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.name;
    // The fields are read only after a successful parse. If the outcome differs from the expected
    // one, the line above has already reported it.
    if (r.ok() && c.ok) {
      EXPECT_EQ(r->username, c.username) << c.name;
      EXPECT_EQ(r->password, c.password) << c.name;
    }
  }
}

TEST(Credentials, ParseErrorsSayWhy) {
  EXPECT_EQ(parse_credentials("{\"password\":\"pw\"}").error().message, "missing field `username`");
  // Only a part of the message is compared here, so position details around it are free to change,
  // unlike the exact text required above.
  EXPECT_NE(parse_credentials("{\"username\":\"a\",\"username\":\"b\"}").error().message.find("duplicate field `username`"),
            std::string::npos);
  EXPECT_NE(parse_credentials("{\n\"username\": 7}").error().message.find("line 2"), std::string::npos);
}

TEST(Credentials, WrittenFormIsCompactAlphabeticalWithEscapes) {
  // The initializer gives the username first, while the output puts `password` first. The quote,
  // the backslash and the line break each come out as a two-character escape.
  EXPECT_EQ(kestrion::app::format_credentials({"ann", "p\"w\\x\n"}),
            "{\"password\":\"p\\\"w\\\\x\\n\",\"username\":\"ann\"}\n");
}

// load_credentials ends the process on an unreadable file.
TEST(LoadCredentials, UnreadableFilesEndTheProcessWithStatusOne) {
  // In this style the child process runs the test again from its start up to the exit being
  // checked, so the directory and files below are created anew in each child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kestrion::test::TempDir dir;
  auto write = [&](const char* name, const std::string& text) {
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned. Binary mode keeps the bytes as given.
    std::ofstream(dir.path() / name, std::ios::binary) << text;
    return dir.path() / name;
  };
  // A readable file first, to show that loading from this directory works and that the exits below
  // come from the files themselves.
  auto good = write("good.json", "{\"username\":\"ann\",\"password\":\"pw\"}");
  EXPECT_EQ(kestrion::app::load_credentials(good).username, "ann");

  // The pattern is matched against the child's error stream, and `^` requires the message to come
  // first.
  EXPECT_EXIT(kestrion::app::load_credentials(dir.path() / "missing.json"), testing::ExitedWithCode(1),
              "^Failed to open file: No such file or directory");
  // A byte order mark is valid UTF-8, so this file passes the reading step and fails in the
  // parser.
  EXPECT_EXIT(kestrion::app::load_credentials(write("bom.json", "\xEF\xBB\xBF{}")), testing::ExitedWithCode(1),
              "^Failed to parse JSON: ");
  // E9 followed by a quote is not valid UTF-8, so this file fails as a read error, before the
  // parser can complain about the missing password.
  EXPECT_EXIT(kestrion::app::load_credentials(write("latin1.json", "{\"username\":\"\xE9\"}")),
              testing::ExitedWithCode(1), "^Failed to read file: ");
}

}  // namespace
