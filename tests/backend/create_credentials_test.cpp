// create_credentials: the credentials file written beside the target, its replies and lines.
#include "backend/create_credentials.hpp"

#include "app/credentials_file.hpp"
#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/output_capture.hpp"
#include "support/system_texts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace kestrion::backend {
namespace {

// Runs handle_create_credentials with CREDENTIALS_FILE naming `target`.
class CreateCredentials : public testing::Test {
 protected:
  // Set before each test and removed after it, so the path of one test's directory never reaches
  // the next.
  void SetUp() override { test::set_env("CREDENTIALS_FILE", target().string()); }
  void TearDown() override { test::unset_env("CREDENTIALS_FILE"); }
  std::filesystem::path target() const { return dir_.path() / "credentials.json"; }
  // Binary mode keeps line ends as written, so the byte comparisons hold on Windows too.
  std::string read_target() const {
    std::ifstream in(target(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  test::TempDir dir_;
};

TEST_F(CreateCredentials, WritesAPrivateFileAndRepliesWithItsCanonicalPath) {
  kestrion::test::capture_stdout();
  kestrion::test::capture_stderr();
  // The quote and the backslash in the password both need escaping in JSON.
  auto r = handle_create_credentials({"ann", "s3cr\"et\\"});
  auto out = kestrion::test::captured_stdout();
  auto err = kestrion::test::captured_stderr();
  ASSERT_TRUE(r.ok) << r.reply;
  EXPECT_EQ(r.reply,
            "Successfully created credentials for user: ann. Credentials stored at: " + test::canonical_text(target()));
  // Equality means the username line is all that standard output received.
  EXPECT_EQ(out, "Parsed username: ann\n");
  EXPECT_EQ(out.find("s3cr"), std::string::npos);
  EXPECT_EQ(err.find("s3cr"), std::string::npos);
  EXPECT_EQ(read_target(), "{\"password\":\"s3cr\\\"et\\\\\",\"username\":\"ann\"}\n");
  // Reading the file back with the application's parser shows that the escaping is undone to the
  // same password.
  auto back = app::parse_credentials(read_target());
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->password, "s3cr\"et\\");
#ifndef _WIN32
  // (Windows: an owner-only ACL, which Wine does not keep; not readable back there.)
  struct stat st {};
  ASSERT_EQ(::stat(target().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions, which must be read and write for
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600);
#endif
  // Only the file itself is left: no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(CreateCredentials, ReplacesAnEarlierFileAndAcceptsEmptyValues) {
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // the call; being longer, it would leave a tail if it were merely overwritten from the start.
  std::ofstream(target()) << "old contents that are much longer than the new ones";
  auto r = handle_create_credentials({"", ""});
  ASSERT_TRUE(r.ok) << r.reply;
  EXPECT_EQ(read_target(), "{\"password\":\"\",\"username\":\"\"}\n");
}

TEST_F(CreateCredentials, MissingDirectoryFailsToCreate) {
  // Replaces the path from SetUp; TearDown still clears the variable.
  test::set_env("CREDENTIALS_FILE", (dir_.path() / "no-such-dir" / "credentials.json").string());
  kestrion::test::capture_stderr();
  auto r = handle_create_credentials({"ann", "pw"});
  auto err = kestrion::test::captured_stderr();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.reply, "Failed to create credentials file");
  // The error stream continues after the colon, while the reply stops at the bare message.
  EXPECT_EQ(err.rfind("Failed to create credentials file: ", 0), 0u) << err;
}

TEST_F(CreateCredentials, RelativeTargetGivesAnAbsolutePath) {
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  test::set_env("CREDENTIALS_FILE", "rel.json");
  auto r = handle_create_credentials({"ann", "pw"});
  // Restored before the first assertion, since a failed ASSERT returns at once and would leave
  // later tests in this directory.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(r.ok) << r.reply;
  // 11 is the length of "stored at: ", so the rest of the reply is the path.
  auto path = r.reply.substr(r.reply.find("stored at: ") + 11);
  ASSERT_TRUE(std::filesystem::exists(dir_.path() / "rel.json"));
  EXPECT_EQ(path, test::canonical_text(dir_.path() / "rel.json"));
}

}  // namespace
}  // namespace kestrion::backend
