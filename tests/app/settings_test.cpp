// load_config against real files in a scratch working directory and a controlled environment.
#include "app/settings.hpp"

#include "platform/platform.hpp"
#include "support/child_process.hpp"
#include "support/environment.hpp"
#include "support/system_texts.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace kestrion::app {
namespace {

namespace fs = std::filesystem;

// Compares the first four characters without regard to case: "App_Server.Http_Domain" matches,
// while "APPSERVER.HTTP_DOMAIN" gives "apps" and does not.
bool has_app_prefix(const std::string& name) {
  if (name.size() < 4) return false;
  std::string head = name.substr(0, 4);
  // std::tolower is undefined for negative values, which a plain char can hold for non-ASCII
  // bytes, hence the cast to unsigned char.
  for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "app_";
}

// Two random numbers in the name keep parallel or repeated runs apart. The caller has to remove
// the directory; a failure to create it throws.
fs::path fresh_directory(const std::string& tag) {
  std::random_device rd;
  fs::path dir = fs::temp_directory_path() / ("kestrion-settings-" + tag + "-" + std::to_string(rd()) + std::to_string(rd()));
  fs::create_directories(dir);
  return dir;
}

// Each test runs in a fresh working directory with every APP_ variable removed; both are put back
// afterwards.
class SettingsTest : public ::testing::Test {
 protected:
  // The old working directory is read before the move, since TearDown has to return there. Each
  // APP_ variable is stored before it is unset, in its original spelling, so that settings from
  // the developer's shell can't change a result.
  void SetUp() override {
    old_cwd_ = fs::current_path();
    dir_ = fresh_directory("cwd");
    fs::current_path(dir_);
    for (auto& [name, value] : platform::environment_variables()) {
      if (!has_app_prefix(name)) continue;
      saved_env_.emplace_back(name, value);
      test::unset_env(name);
    }
  }

  // The order matters. The test's own variables go first, then the saved ones come back, so a name
  // in both lists ends with its original value. The working directory is left before it is deleted
  // because Windows refuses to remove a directory in use as one. With the error_code overload a
  // failed removal does not throw.
  void TearDown() override {
    for (const auto& name : set_names_) test::unset_env(name);
    for (const auto& [name, value] : saved_env_) test::set_env(name, value);
    fs::current_path(old_cwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Sets a variable and notes its name for TearDown. Inside the fixture an unqualified set_env
  // means this method, so the test:: qualifier is what keeps it from calling itself. Setting a
  // name twice just lists it twice.
  void set_env(const std::string& name, const std::string& value) {
    test::set_env(name, value);
    set_names_.push_back(name);
  }

  // Replaces any earlier content. Binary mode keeps "\r\n", the byte order mark and invalid UTF-8
  // exactly as the cases spell them, on Windows too. ASSERT_TRUE leaves only this helper; the
  // calling test runs on with a failure recorded.
  void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
  }
  void write(const std::string& name, const std::string& text) { write_file(dir_ / name, text); }

  // Loads afresh on each call. A failed load is recorded as a test failure and returns "<error>",
  // so the caller's comparison fails as well instead of reading a missing value. The text after <<
  // is evaluated only when the expectation fails, so error() is not touched on success.
  std::string http_domain() {
    auto settings = load_config();
    EXPECT_TRUE(settings.ok()) << settings.error().message;
    return settings.ok() ? settings->server.http_domain : "<error>";
  }

  // The counterpart of http_domain for files that must be refused. If the load succeeds after all,
  // the failure shows the value that was loaded and the caller gets an empty message, in which no
  // expected part is found.
  std::string load_error() {
    auto settings = load_config();
    EXPECT_FALSE(settings.ok()) << "loaded http_domain " << settings->server.http_domain;
    return settings.ok() ? std::string() : settings.error().message;
  }

  // The working directory of the running test; files written here are the ones load_config finds.
  fs::path dir_;

 private:
  fs::path old_cwd_;
  // Name and value of each APP_ variable that SetUp removed.
  std::vector<std::pair<std::string, std::string>> saved_env_;
  // Names set through set_env, including those a test has already unset itself.
  std::vector<std::string> set_names_;
};

// Differs from the built-in "localhost:8000", so the loaded value tells whether the file was read.
const std::string kToml = "[server]\nhttp_domain = \"0.0.0.0:9000\"\n";

// The dot is the one separator between key parts, and case does not count in the prefix or the
// keys. A name that doesn't fit, such as APP_SERVER__HTTP_DOMAIN or one with an empty part between
// two dots, leaves the value of the file in place without an error.
TEST_F(SettingsTest, SourcesAndTheEnvironmentRule) {
  struct Case {
    const char* what;
    bool with_file;  // config.toml setting 0.0.0.0:9000
    std::vector<std::pair<std::string, std::string>> env;
    std::string expected;
  };
  const Case cases[] = {
      {"built-in default", false, {}, "localhost:8000"},
      {"file in the working directory", true, {}, "0.0.0.0:9000"},
      {"environment beats the file", true, {{"APP_SERVER.HTTP_DOMAIN", "127.0.0.1:8080"}}, "127.0.0.1:8080"},
      {"environment beats the default", false, {{"APP_SERVER.HTTP_DOMAIN", "127.0.0.1:8080"}}, "127.0.0.1:8080"},
      {"lower-case name", true, {{"app_server.http_domain", "127.0.0.1:8081"}}, "127.0.0.1:8081"},
      {"mixed-case name", true, {{"App_Server.Http_Domain", "127.0.0.1:8082"}}, "127.0.0.1:8082"},
      {"double underscore is no separator", true, {{"APP_SERVER__HTTP_DOMAIN", "127.0.0.1:8083"}}, "0.0.0.0:9000"},
      {"single underscore is no separator", true, {{"APP_SERVER_HTTP_DOMAIN", "127.0.0.1:8084"}}, "0.0.0.0:9000"},
      {"prefix needs its underscore", true, {{"APPSERVER.HTTP_DOMAIN", "127.0.0.1:8085"}}, "0.0.0.0:9000"},
      {"other prefix", true, {{"XAPP_SERVER.HTTP_DOMAIN", "127.0.0.1:8086"}}, "0.0.0.0:9000"},
      {"empty value is a value", true, {{"APP_SERVER.HTTP_DOMAIN", ""}}, ""},
      {"unrelated APP_ keys are ignored", true, {{"APP_LOG", "x"}, {"APP_SERVER.PORT", "1"}}, "0.0.0.0:9000"},
      {"empty key path is ignored", true, {{"APP_", "x"}, {"APP_SERVER..HTTP_DOMAIN", "x"}}, "0.0.0.0:9000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir_ / "config.toml");
    if (c.with_file) write("config.toml", kToml);
    for (const auto& [name, value] : c.env) set_env(name, value);
    EXPECT_EQ(http_domain(), c.expected);
    // On Linux, names that differ only in case are separate variables. A leftover
    // APP_SERVER.HTTP_DOMAIN would stand beside the next case's app_server.http_domain and set the
    // same key.
    for (const auto& [name, value] : c.env) test::unset_env(name);
  }
}

// The second write replaces the file under the same name, so a result kept from the first call
// would show as port 9000.
TEST_F(SettingsTest, ChangedFileIsReadAgainOnTheNextCall) {
  write("config.toml", kToml);
  EXPECT_EQ(http_domain(), "0.0.0.0:9000");
  write("config.toml", "[server]\nhttp_domain = \"0.0.0.0:9001\"\n");
  EXPECT_EQ(http_domain(), "0.0.0.0:9001");
}

TEST_F(SettingsTest, EachFormatSetsTheDomainAndScalarsReadAsText) {
  struct Case {
    std::string file;
    std::string text;
    std::string expected;
  };
  // Integers lose their notation (0x2328 becomes "9000"), while floats keep a decimal point (1e3
  // becomes "1000.0"). A JSON null counts as not set and gives the default. An indented INI line
  // continues the value above it, joined by a line break. Repeated YAML aliases are fine as long
  // as none contains itself: in the "shared:3" case b stands for 3 x 2 = 6 values and the list for
  // 12.
  const Case cases[] = {
      {"config.toml", "# settings\n[server]\nhttp_domain = \"0.0.0.0:9000\"\n", "0.0.0.0:9000"},
      {"config.toml", "server.http_domain = 'a:1'\n", "a:1"},
      {"config.toml", "[server]\nhttp_domain = 9000\n", "9000"},
      {"config.toml", "[server]\nhttp_domain = 0x2328\n", "9000"},
      {"config.toml", "[server]\nhttp_domain = 1e3\n", "1000.0"},
      {"config.toml", "[server]\nhttp_domain = true\n", "true"},
      {"config.json", R"({"server": {"http_domain": "0.0.0.0:9001"}})", "0.0.0.0:9001"},
      {"config.json", R"({"server": {"http_domain": 9000}})", "9000"},
      {"config.json", R"({"server": {"http_domain": 9e3}})", "9000.0"},
      {"config.json", R"({"server": {"http_domain": 1.5}})", "1.5"},
      {"config.json", "\xEF\xBB\xBF{\"server\": {\"http_domain\": \"bom:1\"}}", "bom:1"},
      {"config.json", R"({"server": {"http_domain": null}})", "localhost:8000"},
      {"config.yaml", "server:\n  http_domain: 0.0.0.0:9002\n", "0.0.0.0:9002"},
      {"config.yaml", "server:\n  http_domain: 9000\n", "9000"},
      {"config.yaml", "", "localhost:8000"},
      {"config.yaml", "base: &b\n  http_domain: alias:1\nserver: *b\n", "alias:1"},
      {"config.yaml", "d: &d anchored:2\nserver:\n  http_domain: *d\n", "anchored:2"},
      {"config.yaml", "a: &a [x, x]\nb: &b [*a, *a, *a]\nserver: {http_domain: shared:3, list: [*b, *b]}\n", "shared:3"},
      {"config.yml", "server: {http_domain: \"0.0.0.0:9003\"}\n", "0.0.0.0:9003"},
      {"config.ini", "; settings\n[server]\nhttp_domain = 0.0.0.0:9004 ; inline comment\n", "0.0.0.0:9004"},
      {"config.ini", "[server]\r\nhttp_domain=9000\r\n", "9000"},
      {"config.ini", "[server]\nhttp_domain = first\n  second\n", "first\nsecond"},
      {"config.ini", "http_domain = top level\n[server]\nhttp_domain = in section\n", "in section"},
      {"config.json5", "// settings\n{server: {http_domain: '0.0.0.0:9005',},}\n", "0.0.0.0:9005"},
      {"config.json5", "{server: {http_domain: 0x2328}}", "9000"},
      {"config.json5", "{server: {http_domain: +.5}}", "0.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + ": " + c.text);
    write(c.file, c.text);
    EXPECT_EQ(http_domain(), c.expected);
    // The next case may use another extension, so this file has to go or two config files would
    // lie side by side.
    fs::remove(dir_ / c.file);
  }
}

TEST_F(SettingsTest, StoreSettingsComeFromTheSameSources) {
  write("config.json", R"({"store": {"base_url": "https://127.0.0.1:4443", "token_page_path": "/t",
                           "referer_page_path": "/r", "ca_file": "ca.pem"}})");
  // The environment replaces single keys, not whole tables: "/r" from the file gives way to
  // "/from-env", while the other three store keys keep the file's values.
  set_env("APP_STORE.REFERER_PAGE_PATH", "/from-env");
  auto settings = load_config();
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->store.base_url, "https://127.0.0.1:4443");
  EXPECT_EQ(settings->store.token_page_path, "/t");
  EXPECT_EQ(settings->store.referer_page_path, "/from-env");
  EXPECT_EQ(settings->store.ca_file, std::optional<std::string>("ca.pem"));
  EXPECT_EQ(settings->server.http_domain, "localhost:8000");

  // An empty path names no file.
  set_env("APP_STORE.CA_FILE", "");
  // The file still names ca.pem here, so the empty variable overrides it and the result is no file
  // at all, not a path of zero length.
  settings = load_config();
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->store.ca_file, std::nullopt);

  fs::remove(dir_ / "config.json");
  settings = load_config();
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  // Both APP_STORE variables are still set at this point, but neither touches base_url. With the
  // file gone, its value can only be the default of StoreConfig.
  EXPECT_EQ(settings->store.base_url, StoreConfig{}.base_url);
}

// The accepted range runs from 1 to 86400, the seconds of one day: 86400 passes, 86401 and 0 do
// not. Whole numbers may also come as text, as in "300", but "1 minute" and 1.5 are refused rather
// than cut to 1.
TEST_F(SettingsTest, StallSecondsIsAWholeNumberOfSeconds) {
  auto settings = load_config();
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->store.stall_seconds, 60);
  struct Case {
    std::string text;
    // Zero can mark a refusal because it is itself outside the accepted range.
    long expected;  // 0: refused
  } cases[] = {
      {R"({"store": {"stall_seconds": 2}})", 2},
      {R"({"store": {"stall_seconds": "300"}})", 300},
      {R"({"store": {"stall_seconds": 86400}})", 86400},
      {R"({"store": {"stall_seconds": 0}})", 0},
      {R"({"store": {"stall_seconds": -5}})", 0},
      {R"({"store": {"stall_seconds": 1.5}})", 0},
      {R"({"store": {"stall_seconds": "1 minute"}})", 0},
      {R"({"store": {"stall_seconds": 86401}})", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write("config.json", c.text);
    settings = load_config();
    if (c.expected) {
      ASSERT_TRUE(settings.ok()) << settings.error().message;
      EXPECT_EQ(settings->store.stall_seconds, c.expected);
    } else {
      ASSERT_FALSE(settings.ok());
      // The message has to name the full key, so that a user can find the bad entry.
      EXPECT_NE(settings.error().message.find("store.stall_seconds"), std::string::npos) << settings.error().message;
    }
  }
  // The last case left the refused 86401 in the file. Once it is removed, the 7 below comes from
  // the environment alone, where each value is text.
  fs::remove(dir_ / "config.json");
  set_env("APP_STORE.STALL_SECONDS", "7");
  settings = load_config();
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->store.stall_seconds, 7);
}

TEST_F(SettingsTest, OpenBrowserIsASwitchOnByDefaultOnWindowsOnly) {
  auto settings = load_config();
  ASSERT_TRUE(settings.ok()) << settings.error().message;
#ifdef _WIN32
  EXPECT_TRUE(settings->station.open_browser);
#else
  EXPECT_FALSE(settings->station.open_browser);
#endif
  // Text is accepted in any case, so that INI files and the environment, which have no booleans,
  // can set the switch: "False" and "TRUE" work. Other words and numbers, such as "yes" or 1, are
  // errors and do not count as true.
  struct Case {
    std::string file, text;
    std::optional<bool> expected;  // nothing: refused
  } cases[] = {
      {"config.toml", "[station]\nopen_browser = true\n", true},
      {"config.toml", "[station]\nopen_browser = false\n", false},
      {"config.json", R"({"station": {"open_browser": true}})", true},
      {"config.ini", "[station]\nopen_browser = False\n", false},
      {"config.yaml", "station:\n  open_browser: TRUE\n", true},
      {"config.toml", "[station]\nopen_browser = \"yes\"\n", std::nullopt},
      {"config.toml", "[station]\nopen_browser = 1\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.file, c.text);
    settings = load_config();
    // Tests whether a value is expected, not which one: a case that expects false still takes this
    // branch.
    if (c.expected) {
      ASSERT_TRUE(settings.ok()) << settings.error().message;
      EXPECT_EQ(settings->station.open_browser, *c.expected);
    } else {
      ASSERT_FALSE(settings.ok());
      EXPECT_NE(settings.error().message.find("station.open_browser: expected true or false"), std::string::npos)
          << settings.error().message;
    }
    fs::remove(dir_ / c.file);
  }
  set_env("APP_STATION.OPEN_BROWSER", "true");
  settings = load_config();
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_TRUE(settings->station.open_browser);
}

// Who may reach the station: the same-user rule is a switch, on by default; the extra Host
// names are a list, or one text of names separated by commas where a format has no lists.
TEST_F(SettingsTest, SameUserOnlyAndAllowedHosts) {
  auto settings = load_config();
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_TRUE(settings->station.same_user_only);
  EXPECT_TRUE(settings->station.allowed_hosts.empty());
  using Hosts = std::vector<std::string>;
  // The two settings are checked together, so a case that sets one also shows that the other keeps
  // its default: true for same_user_only, an empty list for allowed_hosts.
  struct Case {
    std::string file, text;
    bool same_user_only;
    Hosts hosts;
    std::string refused;  // a part of the error message; empty when accepted
  } cases[] = {
      {"config.toml", "[station]\nsame_user_only = false\n", false, {}, ""},
      {"config.ini", "[station]\nsame_user_only = TRUE\n", true, {}, ""},
      {"config.toml", "[station]\nallowed_hosts = [\"station.example\", \"pc7:8000\"]\n", true,
       Hosts{"station.example", "pc7:8000"}, ""},
      {"config.json", R"({"station": {"allowed_hosts": ["a.example"]}})", true, Hosts{"a.example"}, ""},
      {"config.yaml", "station:\n  allowed_hosts:\n    - a.example\n    - b.example\n", true,
       Hosts{"a.example", "b.example"}, ""},
      {"config.ini", "[station]\nallowed_hosts = a.example, b.example:81 ,\n", true, Hosts{"a.example", "b.example:81"},
       ""},
      {"config.toml", "[station]\nsame_user_only = \"no\"\n", true, {}, "station.same_user_only: expected true or false"},
      {"config.toml", "[station]\nallowed_hosts = [1, 2]\n", true, {}, "station.allowed_hosts: expected a list of names"},
      {"config.json", R"({"station": {"allowed_hosts": {"a": 1}}})", true, {}, "station.allowed_hosts: expected a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write(c.file, c.text);
    settings = load_config();
    // An empty refused text means the file must load. In the INI case "a.example, b.example:81 ,"
    // the spaces around names are trimmed and the empty piece after the last comma is dropped,
    // which leaves two names.
    if (c.refused.empty()) {
      ASSERT_TRUE(settings.ok()) << settings.error().message;
      EXPECT_EQ(settings->station.same_user_only, c.same_user_only);
      EXPECT_EQ(settings->station.allowed_hosts, c.hosts);
    } else {
      ASSERT_FALSE(settings.ok());
      // Only part of the message is compared, but that part begins with the full key, so the error
      // has to name the setting as well as the shape it expected.
      EXPECT_NE(settings.error().message.find(c.refused), std::string::npos) << settings.error().message;
    }
    fs::remove(dir_ / c.file);
  }
  set_env("APP_STATION.ALLOWED_HOSTS", "kiosk.example,*");
  set_env("APP_STATION.SAME_USER_ONLY", "false");
  settings = load_config();
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  // The extra parentheses are needed: the preprocessor doesn't group by braces and would split the
  // macro's arguments at the comma inside the list. The "*" comes through the loader unchanged, as
  // one more entry.
  EXPECT_EQ(settings->station.allowed_hosts, (Hosts{"kiosk.example", "*"}));
  EXPECT_FALSE(settings->station.same_user_only);
}

// The setting is one character, and '\0' stands for no substitute, which is both the default and
// the meaning of an empty text. A comma, a letter, a space and a text of two characters are
// refused, while "~" and "^" are accepted.
TEST_F(SettingsTest, ScannerGroupSeparatorSubstitute) {
  auto settings = load_config();
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->scanner.gs_substitute, '\0');
  struct Case {
    std::string text;
    char expected;  // '?' with `refused`
    bool refused;
  } cases[] = {
      {R"({"scanner": {"gs_substitute": "~"}})", '~', false},
      {R"({"scanner": {"gs_substitute": "^"}})", '^', false},
      {R"({"scanner": {"gs_substitute": ""}})", '\0', false},
      {R"({"scanner": {"gs_substitute": ","}})", '?', true},
      {R"({"scanner": {"gs_substitute": "A"}})", '?', true},
      {R"({"scanner": {"gs_substitute": " "}})", '?', true},
      {R"({"scanner": {"gs_substitute": "~~"}})", '?', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Each case overwrites the same file, so no removal is needed between them.
    write("config.json", c.text);
    settings = load_config();
    if (!c.refused) {
      ASSERT_TRUE(settings.ok()) << settings.error().message;
      EXPECT_EQ(settings->scanner.gs_substitute, c.expected);
    } else {
      ASSERT_FALSE(settings.ok());
      EXPECT_NE(settings.error().message.find("scanner.gs_substitute"), std::string::npos) << settings.error().message;
    }
  }
  fs::remove(dir_ / "config.json");
}

// keep_days accepts 0 to 36500, and the cases try both sides of each limit: 0 and -1, 36500 and
// 36501. Unlike stall_seconds, 0 is a legal value here, so a refusal is marked by -1.
TEST_F(SettingsTest, JournalPathAndKeepDays) {
  auto settings = load_config();
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->journal.path, std::nullopt);
  EXPECT_EQ(settings->journal.keep_days, 400);
  struct Case {
    std::string text;
    int expected;  // -1: refused
  } cases[] = {
      {R"({"journal": {"keep_days": 0}})", 0},
      {R"({"journal": {"keep_days": "30"}})", 30},
      {R"({"journal": {"keep_days": 36500}})", 36500},
      {R"({"journal": {"keep_days": 36501}})", -1},
      {R"({"journal": {"keep_days": -1}})", -1},
      {R"({"journal": {"keep_days": "a year"}})", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    write("config.json", c.text);
    settings = load_config();
    if (c.expected >= 0) {
      ASSERT_TRUE(settings.ok()) << settings.error().message;
      EXPECT_EQ(settings->journal.keep_days, c.expected);
    } else {
      ASSERT_FALSE(settings.ok());
      EXPECT_NE(settings.error().message.find("journal.keep_days"), std::string::npos) << settings.error().message;
    }
  }
  write("config.json", R"({"journal": {"path": "/data/station.db"}})");
  settings = load_config();
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  EXPECT_EQ(settings->journal.path, "/data/station.db");
  fs::remove(dir_ / "config.json");
  set_env("APP_JOURNAL.PATH", "elsewhere.db");
  settings = load_config();
  ASSERT_TRUE(settings.ok()) << settings.error().message;
  // A relative path comes back as written; the loader doesn't join it to the working directory.
  EXPECT_EQ(settings->journal.path, "elsewhere.db");
}

// A file named just "config" stops the load even though the config.toml beside it is valid. It is
// not skipped, so a user who forgot the extension gets an error instead of settings from
// elsewhere.
TEST_F(SettingsTest, BareConfigFileHasNoFormatEvenBesideAFormattedOne) {
  write("config", "[server]\nhttp_domain = \"0.0.0.0:9000\"\n");
  write("config.toml", kToml);
  std::string error = load_error();
  // The quote after config closes the path in the message, so this can't match an error about
  // config.toml.
  EXPECT_NE(error.find("config\" is not of a registered file format"), std::string::npos) << error;
  EXPECT_NE(error.find(test::quoted_path(dir_ / "config")), std::string::npos) << error;
}

// Only a file named "config" is an error; a directory of that name doesn't hide config.toml.
TEST_F(SettingsTest, DirectoryNamedConfigIsPassedOver) {
  fs::create_directory(dir_ / "config");
  write("config.toml", kToml);
  EXPECT_EQ(http_domain(), "0.0.0.0:9000");
}

// "a0: &a0 [x, ... x]" (ten values), then each "aN: &aN [*aN-1, ...]" ten aliases of the one before.
std::string nested_aliases(int levels) {
  // Each level multiplies by ten: a0 holds 10 values, a1 stands for 100, and a8 for 10^9, although
  // the text grows by just one short line per level.
  std::string text = "a0: &a0 [x,x,x,x,x,x,x,x,x,x]\n";
  for (int n = 1; n <= levels; ++n) {
    const std::string prev = "*a" + std::to_string(n - 1);
    text += "a" + std::to_string(n) + ": &a" + std::to_string(n) + " [";
    // For n = 1 this writes *a0 ten times with commas between, giving "a1: &a1 [*a0,*a0,...]".
    for (int k = 0; k < 10; ++k) text += (k ? "," : "") + prev;
    text += "]\n";
  }
  return text;
}

TEST_F(SettingsTest, MalformedFilesFailWithTheFileAndPosition) {
  struct Case {
    std::string file;
    std::string text;
    std::vector<std::string> expected_parts;
  };
  const Case cases[] = {
      {"config.toml", "[server]\nhttp_domain = \"unterminated\n", {"TOML parse error at line 2"}},
      {"config.toml", "[server\n", {"TOML parse error at line 1"}},
      {"config.json", "{\"server\": {\"http_domain\": \"x\",}}", {"JSON parse error at line 1, column 32"}},
      {"config.json", "{\"server\":\n  {\"http_domain\": x}}", {"JSON parse error at line 2, column 19"}},
      {"config.json", "{\"server\": {", {"JSON parse error at line 1"}},
      {"config.json", "[1, 2]", {"must be an object"}},
      {"config.yaml", "server:\n  http_domain: [1, 2\n", {"YAML parse error at line"}},
      {"config.yml", "server: http_domain: x\n", {"YAML parse error at line 1, column 20: illegal map value"}},
      {"config.yaml", "- a\n- b\n", {"must be a mapping"}},
      // An alias inside the node it names would be followed for ever.
      {"config.yaml", "a: &a [*a]", {"line 1, column 8", "the alias *a refers to the node that contains it"}},
      {"config.yaml", "server: &s\n  http_domain: x\n  again: *s\n", {"the alias *s refers to the node"}},
      // 430 bytes that would expand to 10^9 values.
      {"config.yaml", nested_aliases(8), {"more than 5000 values", "refused"}},
      {"config.yaml", "a: " + std::string(200, '[') + std::string(200, ']'), {"nested more than 64 levels deep"}},
      {"config.yaml", std::string(100000, '['), {"YAML "}},
      {"config.yaml", "? [a, b]\n: x\n", {"a key must be plain text"}},
      {"config.ini", "[server]\nhttp_domain = x\nno equals sign here\n", {"INI parse error at line 3"}},
      {"config.ini", "[server\nhttp_domain = x\n", {"INI parse error at line 1"}},
      {"config.ini", "[server]\nhttp_domain = " + std::string(300, 'a') + "\n", {"line 2", "longer than"}},
      {"config.json5", "{server: {http_domain: 'x'}\n", {"JSON5 syntax error at line 2, column 1"}},
      {"config.json5", "{server: {http_domain: 01}}", {"JSON5 syntax error at line 1, column 24", "leading zeros"}},
      {"config.toml", "a = \"\xFF\"\n", {"not valid UTF-8"}},
  };
  for (const Case& c : cases) {
    // One case is 100000 brackets long, so the trace shows only the beginning.
    SCOPED_TRACE(c.file + ": " + c.text.substr(0, 120));
    write(c.file, c.text);
    std::string error = load_error();
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the file's quoted path. The parts below may stand anywhere in it.
    EXPECT_EQ(error.rfind("configuration file " + test::quoted_path(dir_ / c.file) + ": ", 0), 0u) << error;
    for (const auto& part : c.expected_parts) EXPECT_NE(error.find(part), std::string::npos) << error;
    fs::remove(dir_ / c.file);
  }
}

// These files parse well but hold the wrong kind of value. The message names the key, the kind
// expected and the kind found, and in some cases also the source. APP_STORE.BASE_URL.X, for
// example, makes store.base_url a table, and the error names that variable.
TEST_F(SettingsTest, WrongShapeFails) {
  struct Case {
    std::string what;
    std::string file;
    std::string text;
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> expected_parts;
  };
  const Case cases[] = {
      {"server as text", "config.toml", "server = \"0.0.0.0:9000\"\n", {}, {"server: expected a table, found text", "config.toml"}},
      {"http_domain as a table", "config.json", R"({"server": {"http_domain": {"host": "x"}}})", {},
       {"server.http_domain: expected text, found a table"}},
      {"http_domain as an array", "config.yaml", "server:\n  http_domain: [a, b]\n", {},
       {"server.http_domain: expected text, found an array"}},
      {"store as a number", "config.json5", "{store: 1}", {}, {"store: expected a table, found an integer"}},
      {"base_url as a table", "config.ini", "[store]\n", {{"APP_STORE.BASE_URL.X", "1"}},
       {"store.base_url: expected text, found a table", "APP_STORE.BASE_URL.X"}},
      {"server as text from the environment", "", "", {{"APP_SERVER", "0.0.0.0:9000"}},
       {"server: expected a table, found text", "environment variable \"APP_SERVER\""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty file name means that the case works through the environment alone.
    if (!c.file.empty()) write(c.file, c.text);
    for (const auto& [name, value] : c.env) set_env(name, value);
    std::string error = load_error();
    for (const auto& part : c.expected_parts) EXPECT_NE(error.find(part), std::string::npos) << error;
    for (const auto& [name, value] : c.env) test::unset_env(name);
    if (!c.file.empty()) fs::remove(dir_ / c.file);
  }
}

// Runs a copy of the settings probe placed beside config.toml, from working_dir, and returns
// what it printed.
std::string run_probe(const fs::path& executable, const fs::path& working_dir) {
  // Kept apart from working_dir so that the captured output does not land among the settings
  // files. It is declared before the child and so is destroyed after it.
  test::TempDir output;
  test::ChildProcess::Options options;
  options.program = executable.string();
  options.working_dir = working_dir;
  options.output_dir = output.path();
  test::ChildProcess probe(options);
  probe.wait();
  // Both streams are joined, so a crash or a complaint on stderr shows up in the returned text.
  const std::string out = probe.out() + probe.err();
  auto at = out.find("http_domain=");
  // Cuts from the key to the end of its line. Without a line break find gives npos, and substr
  // then stops at the end of the text. If the key is missing, the whole output comes back and
  // appears in the failed comparison.
  return at == std::string::npos ? "no result in: " + out : out.substr(at, out.find('\n', at) - at);
}

TEST_F(SettingsTest, FileBesideTheExecutableHasNoEffect) {
  const fs::path probe = SETTINGS_PROBE_BIN;
  fs::path exe_dir = fresh_directory("exe");
  // Keeping the file name keeps the extension, which Windows needs to run the copy.
  fs::path copy = exe_dir / probe.filename();
  fs::copy_file(probe, copy);
  // Uses write_file because write puts its files into dir_, and this one has to lie beside the
  // copied program.
  write_file(exe_dir / "config.toml", kToml);

  // dir_ is still empty here, so the default shows that the config.toml beside the program was not
  // read.
  EXPECT_EQ(run_probe(copy, dir_), "http_domain=localhost:8000");
  // The same copy does read the file when started in its own directory.
  EXPECT_EQ(run_probe(copy, exe_dir), "http_domain=0.0.0.0:9000");

  std::error_code ec;
  // TearDown removes only dir_, so this second directory is cleaned up here.
  fs::remove_all(exe_dir, ec);
}

}  // namespace
}  // namespace kestrion::app
