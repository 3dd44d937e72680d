// Faults around the program's life: Ctrl+C while the services restart.
#include "station.hpp"
#include "support/ws_client.hpp"

#include <gtest/gtest.h>

namespace kestrion::test::load {
namespace {

// A Ctrl+C that lands in the pause between two cycles is dropped (or, when it comes a moment
// later, ends the program as usual); it never ends the process by the signal itself.
TEST(Faults, CtrlCDuringTheRestartPauseNeverKillsTheProcess) {
  Station station;
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  {
    WsClient admin(kWebSocketPort);
    admin.send_text("create_credentials,user,secret");
    EXPECT_EQ(admin.read_text().rfind("Successfully created credentials for user: user.", 0), 0u);
    EXPECT_EQ(admin.read_text(), "State changed to Public");
    station.process().signal(SIGINT);
  }
  auto status = station.process().wait(std::chrono::seconds(3));
  const bool ended = status.has_value();
  if (!ended) {
    // Dropped: the next cycle runs in the new mode and a later Ctrl+C ends it.
    ASSERT_TRUE(station.process().wait_for(false, "Server state: public", 1, kLimit)) << station.process().out();
    EXPECT_EQ(station.process().out().find("Received Ctrl+C"), std::string::npos) << station.process().out();
    status = station.stop();
  }
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << station.process().err();
  const std::string out = station.process().out();
  EXPECT_TRUE(out.ends_with("Shutting down system.\n")) << out;
  std::printf("[figures] Ctrl+C in the restart pause was %s\n", ended ? "acted on (it came after the pause)" : "dropped");
}

}  // namespace
}  // namespace kestrion::test::load
