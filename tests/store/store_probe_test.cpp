// Failed session starts and re-logins seen from outside the process, with tools/store_probe
// driving the store client: the exact lines, the kind of failure, and that the store client itself
// never ends the process (the probe ends with status 1 only because it has no session to use).
#include "store_sim_fixture.hpp"
#include "support/child_process.hpp"

#include <gmock/gmock.h>

namespace kestrion::test {
namespace {

using testing::HasSubstr;

// Runs store_probe as a child process against the simulator and judges it by exit status, stdout
// and stderr. start() gives each run its own environment and output directory; a test then waits
// for the probe to end and compares what it wrote. The re-login tests depend on order: wait for
// "session ready", expire the login and set the knob, and only then create the go file, so that
// the first login succeeds and the second one fails.
class StoreProbeTest : public StoreSimTest {
 protected:
  ChildProcess start(std::vector<std::string> args, std::string base_url = "") {
    ChildProcess::Options options;
    options.program = std::string(TOOLS_BIN_DIR) + "/store_probe";
    options.args = std::move(args);
    // The child has its own settings, so use_store() in the base fixture does not reach it and the
    // address has to go through the environment. An empty base_url means the simulator.
    options.set_env = {{"APP_store.base_url", base_url.empty() ? sim().base_url() : base_url},
                       {"APP_store.token_page_path", kProductPage},
                       {"APP_store.referer_page_path", kProductPage}};
    options.unset_env = {"CREDENTIALS_FILE"};
    options.working_dir = credentials_.dir();
    // The counter rises before use, giving run1, run2 and so on, which keeps the five probes of
    // FailedSessionStarts apart.
    options.output_dir = credentials_.dir() / ("run" + std::to_string(++runs_));
    return ChildProcess(options);
  }

  // The temporary directory also holds the probe's output and the go file. It is removed with the
  // fixture, after the ChildProcess local to the test body is gone.
  CredentialsFile credentials_;
  int runs_ = 0;
};

TEST_F(StoreProbeTest, SessionStartsAndEndsNormally) {
  auto probe = start({credentials_.path()});
  EXPECT_EQ(probe.wait(std::chrono::seconds(120)), 0) << probe.err();
  EXPECT_THAT(probe.out(), testing::EndsWith("Logged in successfully!\nsession ready\n"));
  EXPECT_EQ(probe.err(), "");
}

TEST_F(StoreProbeTest, FailedSessionStarts) {
  struct Case {
    const char* knobs;
    const char* stdout_tail;
    const char* stderr_text;
  } cases[] = {
      {R"({"omit_token":true})", "Logging in to Tarn Crest...\nno session (unreachable): CSRF token not found in the HTML.\n",
       "CSRF token not found in the HTML.\n"},
      {R"({"omit_token_value":true})",
       "Logging in to Tarn Crest...\nno session (unreachable): CSRF token not found in the HTML.\n",
       "CSRF token not found in the HTML.\n"},
      {R"({"refuse_login":true})",
       "Logging in to Tarn Crest...\nLogin failed\nLogin failed.\nno session (refused): Your username or password was "
       "incorrect.\n",
       ""},
      {R"({"refuse_login":true,"login_alert":"Your account has been locked."})",
       "Login failed\nLogin failed.\nno session (refused): Your account has been locked.\n", ""},
      {R"({"omit_cookie":"ROUTEID"})", "Logged in successfully!\nno session (unreachable): ROUTEID not found\n",
       "ROUTEID not found\n"},
  };
  for (const auto& c : cases) {
    // Each row needs a fresh store: the omit_cookie row expects a login that succeeds, so
    // refuse_login from the rows before must not last.
    sim().post("/__sim/reset");
    sim().post("/__sim/knobs", c.knobs);
    auto probe = start({credentials_.path()});
    EXPECT_EQ(probe.wait(std::chrono::seconds(120)), 1) << c.knobs;
    EXPECT_THAT(probe.out(), testing::EndsWith(c.stdout_tail)) << c.knobs;
    // A refused login leaves stderr empty, while the unreachable kinds write their reason there.
    EXPECT_EQ(probe.err(), c.stderr_text) << c.knobs;
  }
}

TEST_F(StoreProbeTest, UnreachableStoreIsAFailedSessionStart) {
  auto probe = start({credentials_.path()}, "http://127.0.0.1:1");
  EXPECT_EQ(probe.wait(std::chrono::seconds(120)), 1);
  // Only the start of the message is fixed; the text after it comes from the failed connection.
  EXPECT_THAT(probe.err(), testing::StartsWith("Failed to send request: "));
  EXPECT_THAT(probe.out(), HasSubstr("no session (unreachable): Failed to send request: "));
}

TEST_F(StoreProbeTest, RefusedReLoginFailsTheAdditionOnly) {
  std::string go = (credentials_.dir() / "go").string();
  auto probe = start({credentials_.path(), "add_item,84-1008EA,EA,1", go});
  ASSERT_TRUE(probe.wait_for_output("session ready\n", std::chrono::seconds(120))) << probe.err();
  sim().post("/__sim/expire");
  sim().post("/__sim/knobs", R"({"refuse_login":true})");
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // wait below.
  std::ofstream(go) << "go";
  EXPECT_EQ(probe.wait(std::chrono::seconds(120)), 0) << probe.out();
  EXPECT_THAT(probe.out(), testing::EndsWith("Session expired. Logging in again...\nLogin failed\nRe-login failed.\n"
                                             "reply: Failed to submit form: Your username or password was incorrect.\n"));
  // The failed login stopped the addition before its form was posted.
  EXPECT_THAT(request_lines(request_log(sim())), testing::Not(testing::Contains("POST /cart/addIndividualList")));
}

TEST_F(StoreProbeTest, ReLoginMeetingAPageWithoutTokenFailsTheAdditionOnly) {
  std::string go = (credentials_.dir() / "go").string();
  auto probe = start({credentials_.path(), "add_item,84-1008EA,EA,1", go});
  ASSERT_TRUE(probe.wait_for_output("session ready\n", std::chrono::seconds(120))) << probe.err();
  sim().post("/__sim/expire");
  // Set any earlier, this knob would stop the session start itself, as in FailedSessionStarts.
  sim().post("/__sim/knobs", R"({"omit_token":true})");
  std::ofstream(go) << "go";
  EXPECT_EQ(probe.wait(std::chrono::seconds(120)), 0);
  EXPECT_EQ(probe.err(), "CSRF token not found in the HTML.\n");
  EXPECT_THAT(probe.out(), testing::EndsWith("reply: Failed to submit form: CSRF token not found in the HTML.\n"));
}

}  // namespace
}  // namespace kestrion::test
