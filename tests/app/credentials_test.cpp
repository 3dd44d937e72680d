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

struct ParseCase {
  const char* name;
  std::string text;
  bool ok;
  std::string username, password;
};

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
    if (r.ok() && c.ok) {
      EXPECT_EQ(r->username, c.username) << c.name;
      EXPECT_EQ(r->password, c.password) << c.name;
    }
  }
}

TEST(Credentials, ParseErrorsSayWhy) {
  EXPECT_EQ(parse_credentials("{\"password\":\"pw\"}").error().message, "missing field `username`");
  EXPECT_NE(parse_credentials("{\"username\":\"a\",\"username\":\"b\"}").error().message.find("duplicate field `username`"),
            std::string::npos);
  EXPECT_NE(parse_credentials("{\n\"username\": 7}").error().message.find("line 2"), std::string::npos);
}

TEST(Credentials, WrittenFormIsCompactAlphabeticalWithEscapes) {
  EXPECT_EQ(kestrion::app::format_credentials({"ann", "p\"w\\x\n"}),
            "{\"password\":\"p\\\"w\\\\x\\n\",\"username\":\"ann\"}\n");
}

// Runs handle_create_credentials with CREDENTIALS_FILE naming `target`.
class CreateCredentials : public testing::Test {
 protected:
  void SetUp() override { kestrion::test::set_env("CREDENTIALS_FILE", target().string()); }
  void TearDown() override { kestrion::test::unset_env("CREDENTIALS_FILE"); }
  std::filesystem::path target() const { return dir_.path() / "credentials.json"; }
  std::string read_target() const {
    std::ifstream in(target(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  kestrion::test::TempDir dir_;
};

TEST_F(CreateCredentials, WritesAPrivateFileAndRepliesWithItsCanonicalPath) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto r = kestrion::app::handle_create_credentials("create_credentials,ann,s3cr\"et\\");
  auto out = testing::internal::GetCapturedStdout();
  auto err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok) << r.reply;
  auto canonical = std::filesystem::canonical(target()).string();
  EXPECT_EQ(r.reply, "Successfully created credentials for user: ann. Credentials stored at: " + canonical);
  EXPECT_EQ(out, "Parsed username: ann\n");
  EXPECT_EQ(out.find("s3cr"), std::string::npos);
  EXPECT_EQ(err.find("s3cr"), std::string::npos);
  EXPECT_EQ(read_target(), "{\"password\":\"s3cr\\\"et\\\\\",\"username\":\"ann\"}\n");
  auto back = parse_credentials(read_target());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->password, "s3cr\"et\\");
#ifndef _WIN32
  // (Windows: an owner-only ACL, which Wine does not keep; not readable back there.)
  struct stat st {};
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
  // Only the file itself is left: no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(CreateCredentials, ReplacesAnEarlierFileAndAcceptsEmptyValues) {
  std::ofstream(target()) << "old contents that are much longer than the new ones";
  auto r = kestrion::app::handle_create_credentials("create_credentials,,");
  ASSERT_TRUE(r.ok) << r.reply;
  EXPECT_EQ(read_target(), "{\"password\":\"\",\"username\":\"\"}\n");
}

TEST_F(CreateCredentials, RejectsWrongFieldCountsAndWritesNothing) {
  for (const char* request : {"create_credentials,ann", "create_credentials,ann,pa,ss", "create_credentials"}) {
    testing::internal::CaptureStderr();
    auto r = kestrion::app::handle_create_credentials(request);
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reply, "Invalid create_credentials message format");
    EXPECT_EQ(err, "Invalid create_credentials message format\n");
  }
  EXPECT_FALSE(std::filesystem::exists(target()));
}

TEST_F(CreateCredentials, MissingDirectoryFailsToCreate) {
  kestrion::test::set_env("CREDENTIALS_FILE", (dir_.path() / "no-such-dir" / "credentials.json").string());
  testing::internal::CaptureStderr();
  auto r = kestrion::app::handle_create_credentials("create_credentials,ann,pw");
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reply, "Failed to create credentials file");
  EXPECT_EQ(err.rfind("Failed to create credentials file: ", 0), 0u) << err;
}

TEST_F(CreateCredentials, RelativeTargetGivesAnAbsolutePath) {
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  kestrion::test::set_env("CREDENTIALS_FILE", "rel.json");
  auto r = kestrion::app::handle_create_credentials("create_credentials,ann,pw");
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r.ok) << r.reply;
  auto path = r.reply.substr(r.reply.find("stored at: ") + 11);
  EXPECT_TRUE(std::filesystem::path(path).is_absolute()) << path;
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "rel.json"));
}

// load_credentials ends the process on an unreadable file.
TEST(LoadCredentials, UnreadableFilesEndTheProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  kestrion::test::TempDir dir;
  auto write = [&](const char* name, const std::string& text) {
    std::ofstream(dir.path() / name, std::ios::binary) << text;
    return dir.path() / name;
  };
  auto good = write("good.json", "{\"username\":\"ann\",\"password\":\"pw\"}");
  EXPECT_EQ(kestrion::app::load_credentials(good).username, "ann");

  EXPECT_EXIT(kestrion::app::load_credentials(dir.path() / "missing.json"), testing::ExitedWithCode(1),
              "^Failed to open file: No such file or directory");
  EXPECT_EXIT(kestrion::app::load_credentials(write("bom.json", "\xEF\xBB\xBF{}")), testing::ExitedWithCode(1),
              "^Failed to parse JSON: ");
  EXPECT_EXIT(kestrion::app::load_credentials(write("latin1.json", "{\"username\":\"\xE9\"}")),
              testing::ExitedWithCode(1), "^Failed to read file: ");
}

}  // namespace
