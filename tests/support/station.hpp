// The station's program as a child process, in a fresh directory of its own, for process tests.
#pragma once

#include "support/child_process.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace kestrion::test {

inline constexpr auto kLimit = std::chrono::seconds(90);

inline std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// A copy of the program in a fresh directory, so that credentials.json lands beside the copy.
// `credentials_json`, when given, is written there before the program starts.
class Station {
 public:
  explicit Station(std::map<std::string, std::string> env = {},
                   std::optional<std::string> credentials_json = std::nullopt) {
    std::filesystem::copy_file(KESTRION_BIN, dir_.path() / "kestrion");
    if (credentials_json) std::ofstream(dir_.path() / "credentials.json") << *credentials_json;
    front_end_port_ = free_port();
    env["APP_server.http_domain"] = "127.0.0.1:" + std::to_string(front_end_port_);
    env["TMPDIR"] = dir_.path().string();
    env.emplace("KESTRION_LOG", "info");
    ChildProcess::Options options;
    options.program = (dir_.path() / "kestrion").string();
    options.set_env = std::move(env);
    if (!options.set_env.count("CREDENTIALS_FILE")) options.unset_env.push_back("CREDENTIALS_FILE");
    options.working_dir = dir_.path();
    options.output_dir = dir_.path() / "output";
    process_.emplace(std::move(options));
  }
  ~Station() {
    if (process_ && !process_->wait(std::chrono::milliseconds(0))) {
      process_->signal(SIGINT);
      process_->wait(kLimit);
    }
  }

  // Waits until the error stream (log records) shows `text` `times` times.
  bool wait_for_err(const std::string& text, std::size_t times = 1) {
    return process_->wait_for(true, text, times, kLimit);
  }
  // The same on standard output.
  bool wait_for_out(const std::string& text, std::size_t times = 1) {
    return process_->wait_for(false, text, times, kLimit);
  }
  bool wait_listening(std::size_t times = 1) { return wait_for_err("listening on http://127.0.0.1:3030", times); }

  std::optional<int> stop() {
    process_->signal(SIGINT);
    return process_->wait(kLimit);
  }

  ChildProcess& process() { return *process_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::string front_end_origin() const { return "http://127.0.0.1:" + std::to_string(front_end_port_); }

 private:
  TempDir dir_;
  std::uint16_t front_end_port_ = 0;
  std::optional<ChildProcess> process_;
};

}  // namespace kestrion::test
