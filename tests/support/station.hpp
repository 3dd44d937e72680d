// The station program as a test's child process: a copy of the executable in a fresh directory
// (so credentials.json and barcode sheets land beside the copy), a free front-end port, and
// waits on its output. Used by the process-level backend tests and the load tests.
#pragma once

#include "support/child_process.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrion::test {

constexpr std::uint16_t kStationWebSocketPort = 3030;
constexpr auto kStationLimit = std::chrono::seconds(120);

inline std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

class Station {
 public:
  // `env` is added to the program's environment (CREDENTIALS_FILE is removed unless named);
  // `wrapper` runs the program through another one (for example prlimit and its options).
  explicit Station(std::map<std::string, std::string> env = {}, std::vector<std::string> wrapper = {},
                   std::optional<std::string> credentials_json = std::nullopt) {
    namespace fs = std::filesystem;
    fs::copy_file(KESTRION_BIN, dir_.path() / "kestrion");
    if (credentials_json) std::ofstream(dir_.path() / "credentials.json") << *credentials_json;
    front_end_port_ = free_port();
    env["APP_server.http_domain"] = "127.0.0.1:" + std::to_string(front_end_port_);
    env["TMPDIR"] = dir_.path().string();
    env.emplace("KESTRION_LOG", "info");
    ChildProcess::Options options;
    const std::string program = (dir_.path() / "kestrion").string();
    if (wrapper.empty()) {
      options.program = program;
    } else {
      options.program = wrapper.front();
      options.args.assign(wrapper.begin() + 1, wrapper.end());
      options.args.push_back(program);
    }
    options.set_env = std::move(env);
    if (!options.set_env.count("CREDENTIALS_FILE")) options.unset_env.push_back("CREDENTIALS_FILE");
    options.working_dir = dir_.path();
    options.output_dir = dir_.path() / "output";
    process_.emplace(std::move(options));
  }
  ~Station() {
    if (process_ && !process_->wait(std::chrono::milliseconds(0))) {
      process_->signal(SIGINT);
      process_->wait(kStationLimit);
    }
  }
  // `credentials_json` is written beside the program before it starts.
  Station(std::map<std::string, std::string> env, std::string credentials_json)
      : Station(std::move(env), {}, std::move(credentials_json)) {}
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  // Waits until the error stream (log records) shows `text` `times` times.
  bool wait_for_err(const std::string& text, std::size_t times = 1) {
    return process_->wait_for(true, text, times, kStationLimit);
  }
  // The same on standard output.
  bool wait_for_out(const std::string& text, std::size_t times = 1) {
    return process_->wait_for(false, text, times, kStationLimit);
  }
  bool wait_listening(std::size_t times = 1) { return wait_for_err("listening on http://127.0.0.1:3030", times); }

  std::optional<int> stop() {
    process_->signal(SIGINT);
    return process_->wait(kStationLimit);
  }

  ChildProcess& process() { return *process_; }
  const ChildProcess& process() const { return *process_; }
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::uint16_t front_end_port() const { return front_end_port_; }
  std::string front_end_origin() const { return "http://127.0.0.1:" + std::to_string(front_end_port_); }

 private:
  TempDir dir_;
  std::uint16_t front_end_port_ = 0;
  std::optional<ChildProcess> process_;
};

}  // namespace kestrion::test
