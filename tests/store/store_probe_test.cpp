// The fatal exits of store session start and re-login, seen from outside the process: exit
// status 1 and the exact lines, with tools/store_probe driving the store client.
#include "store_sim_fixture.hpp"
#include "support/child_process.hpp"

#include <gmock/gmock.h>

namespace kestrion::test {
namespace {

using testing::HasSubstr;

class StoreProbeTest : public StoreSimTest {
 protected:
  ChildProcess start(std::vector<std::string> args, std::string base_url = "") {
    ChildProcess::Options options;
    options.program = std::string(TOOLS_BIN_DIR) + "/store_probe";
    options.args = std::move(args);
    options.set_env = {{"APP_store.base_url", base_url.empty() ? sim().base_url() : base_url},
                       {"APP_store.token_page_path", kProductPage},
                       {"APP_store.referer_page_path", kProductPage}};
    options.unset_env = {"CREDENTIALS_FILE"};
    options.working_dir = credentials_.dir();
    options.output_dir = credentials_.dir() / ("run" + std::to_string(++runs_));
    return ChildProcess(options);
  }

  CredentialsFile credentials_;
  int runs_ = 0;
};

TEST_F(StoreProbeTest, SessionStartsAndEndsNormally) {
  auto probe = start({credentials_.path()});
  EXPECT_EQ(probe.wait(std::chrono::seconds(120)), 0) << probe.err();
  EXPECT_THAT(probe.out(), testing::EndsWith("Logged in successfully!\nsession ready\n"));
  EXPECT_EQ(probe.err(), "");
}

TEST_F(StoreProbeTest, FatalSessionStartFailures) {
  struct Case {
    const char* knobs;
    const char* stdout_tail;
    const char* stderr_text;
  } cases[] = {
      {R"({"omit_token":true})", "Logging in to Tarn Crest...\n", "CSRF token not found in the HTML.\n"},
      {R"({"omit_token_value":true})", "Logging in to Tarn Crest...\n", "CSRF token not found in the HTML.\n"},
      {R"({"refuse_login":true})", "Logging in to Tarn Crest...\nLogin failed\nLogin failed.\n", ""},
      {R"({"omit_cookie":"ROUTEID"})", "Logged in successfully!\n", "ROUTEID not found\n"},
  };
  for (const auto& c : cases) {
    sim().post("/__sim/reset");
    sim().post("/__sim/knobs", c.knobs);
    auto probe = start({credentials_.path()});
    EXPECT_EQ(probe.wait(std::chrono::seconds(120)), 1) << c.knobs;
    EXPECT_THAT(probe.out(), testing::EndsWith(c.stdout_tail)) << c.knobs;
    EXPECT_EQ(probe.err(), c.stderr_text) << c.knobs;
  }
}

TEST_F(StoreProbeTest, UnreachableStoreEndsSessionStart) {
  auto probe = start({credentials_.path()}, "http://127.0.0.1:1");
  EXPECT_EQ(probe.wait(std::chrono::seconds(120)), 1);
  EXPECT_THAT(probe.err(), testing::StartsWith("Failed to send request: "));
}

TEST_F(StoreProbeTest, RefusedReLoginEndsTheProgram) {
  std::string go = (credentials_.dir() / "go").string();
  auto probe = start({credentials_.path(), "add_item,84-1008EA,EA,1", go});
  ASSERT_TRUE(probe.wait_for_output("session ready\n", std::chrono::seconds(120))) << probe.err();
  sim().post("/__sim/expire");
  sim().post("/__sim/knobs", R"({"refuse_login":true})");
  std::ofstream(go) << "go";
  EXPECT_EQ(probe.wait(std::chrono::seconds(120)), 1) << probe.out();
  EXPECT_THAT(probe.out(), testing::EndsWith("Session expired. Logging in again...\nLogin failed\nRe-login failed.\n"));
  EXPECT_THAT(request_lines(request_log(sim())), testing::Not(testing::Contains("POST /cart/addIndividualList")));
}

TEST_F(StoreProbeTest, ReLoginMeetingAPageWithoutTokenEndsTheProgram) {
  std::string go = (credentials_.dir() / "go").string();
  auto probe = start({credentials_.path(), "add_item,84-1008EA,EA,1", go});
  ASSERT_TRUE(probe.wait_for_output("session ready\n", std::chrono::seconds(120))) << probe.err();
  sim().post("/__sim/expire");
  sim().post("/__sim/knobs", R"({"omit_token":true})");
  std::ofstream(go) << "go";
  EXPECT_EQ(probe.wait(std::chrono::seconds(120)), 1);
  EXPECT_EQ(probe.err(), "CSRF token not found in the HTML.\n");
}

}  // namespace
}  // namespace kestrion::test
