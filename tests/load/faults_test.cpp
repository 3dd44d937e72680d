// Faults around the program's life: Ctrl+C while the services restart, running out of descriptors.
#include "app/supervisor.hpp"
#include "station.hpp"
#include "support/ws_client.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace kestrion::test::load {
namespace {

// A Ctrl+C that lands in the pause between two cycles is dropped: it never ends the process by
// the signal itself, the next cycle runs in the new mode, and a later Ctrl+C ends it as usual.
// The pause is lengthened so that the signal lands in it for certain.
TEST(Faults, CtrlCDuringTheRestartPauseNeverKillsTheProcess) {
  Station station(std::map<std::string, std::string>{{app::kRestartPauseVariable, "5000"}});
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  {
    WsClient admin(kWebSocketPort);
    admin.send_text("create_credentials,user,secret");
    EXPECT_EQ(admin.read_text().rfind("Successfully created credentials for user: user.", 0), 0u);
    EXPECT_EQ(admin.read_text(), "State changed to Public");
  }
  ASSERT_TRUE(station.wait_for_out("Transitioning to new state: Public")) << station.process().out();
  station.process().signal(SIGINT);
  ASSERT_TRUE(station.process().wait_for(false, "Server state: public", 1, kStationLimit)) << station.process().out();
  EXPECT_EQ(station.process().out().find("Received Ctrl+C"), std::string::npos) << station.process().out();
  const auto status = station.stop();
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0) << station.process().err();
  const std::string out = station.process().out();
  EXPECT_TRUE(out.ends_with("Shutting down system.\n")) << out;
}

// With its open-file limit lowered, the station runs out of descriptors under a crowd of
// connections on both ports. Accepting fails meanwhile, but neither listener gives up: once the
// crowd has gone and the limit is back, both ports serve again and every descriptor is returned.
TEST(Faults, RunningOutOfDescriptorsLeavesBothPortsServing) {
  constexpr rlim_t kLowLimit = 256;
  constexpr int kRound = 50;  // connections opened on each port between looks at the log
  constexpr int kMostRounds = 20;
  raise_descriptor_limit(4096);
  Station station;
  ASSERT_TRUE(station.wait_listening()) << station.process().err();
  const std::size_t fds_before = station.settled();
  ASSERT_LT(fds_before, kLowLimit);

  const auto pid = static_cast<pid_t>(station.process().pid());
  rlimit low{}, old{};
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &old), 0) << std::strerror(errno);
  low.rlim_cur = kLowLimit;
  low.rlim_max = old.rlim_max;
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &low, nullptr), 0) << std::strerror(errno);

  // Connections that send nothing: the station holds each one it accepts until its handshake or
  // idle limit, far longer than this test needs; the ones it cannot take wait in the backlog.
  const std::string ws_failed = "server error: ";
  const std::string http_failed = "accepting a connection failed: ";
  std::size_t fds_full = 0;
  int opened = 0;
  {
    asio::io_context io;
    std::vector<std::unique_ptr<tcp::socket>> crowd;
    auto both_failed = [&] {
      const std::string err = station.process().err();
      return err.find(ws_failed) != std::string::npos && err.find(http_failed) != std::string::npos;
    };
    for (int round = 0; round < kMostRounds && !both_failed(); ++round) {
      for (int i = 0; i < kRound; ++i) {
        for (std::uint16_t port : {kWebSocketPort, station.front_end_port()}) {
          auto& s = crowd.emplace_back(std::make_unique<tcp::socket>(io));
          s->connect({asio::ip::make_address("127.0.0.1"), port});
          ++opened;
        }
      }
      // Give the station a moment to take what it can before looking at the log again.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_TRUE(station.process().wait_for(true, ws_failed, 1, kStationLimit)) << station.process().err();
    ASSERT_TRUE(station.process().wait_for(true, http_failed, 1, kStationLimit)) << station.process().err();
    fds_full = station.descriptors();
  }
  ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &old, nullptr), 0) << std::strerror(errno);

  {
    WsClient fresh(kWebSocketPort);
    fresh.send_text("x");
    EXPECT_EQ(fresh.read_text(), "Unknown message type");
  }
  EXPECT_TRUE(http_get(station.front_end_port(), "/healthcheck").starts_with("HTTP/1.1 200"));
  const std::size_t fds_after = station.settle_descriptors(fds_before);
  EXPECT_EQ(fds_after, fds_before);
  EXPECT_TRUE(station.process().err().find("Too many open files") != std::string::npos) << station.process().err();
  std::printf("[figures] open-file limit %d: %d connections opened before both ports failed to accept; descriptors "
              "%zu -> %zu -> %zu\n",
              static_cast<int>(kLowLimit), opened, fds_before, fds_full, fds_after);
  const auto status = station.stop();
  EXPECT_EQ(status, 0) << station.process().err();
}

}  // namespace
}  // namespace kestrion::test::load
