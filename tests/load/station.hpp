// The station program for load and hostile-client tests (the shared fixture of
// support/station.hpp), its descriptors and resident memory read from /proc, plain TCP and HTTP
// helpers on 127.0.0.1.
#pragma once

#include "support/station.hpp"
#include "support/ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <sys/resource.h>

namespace kestrion::test::load {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr std::uint16_t kWebSocketPort = kStationWebSocketPort;

using test::free_port;

inline std::string http_get(std::uint16_t port, const std::string& target);

// The shared station fixture, with what the load tests read of it from /proc.
class Station : public test::Station {
 public:
  using test::Station::Station;

  // Open descriptors of the station.
  std::size_t descriptors() const {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(process().pid()) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
      ++n;
    return n;
  }
  // What each open descriptor of the station refers to, one per line (for failure messages).
  std::string descriptor_list() const {
    std::string list;
    std::error_code ec;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(process().pid()) + "/fd", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code link_ec;
      list += it->path().filename().string() + " -> " + fs::read_symlink(it->path(), link_ec).string() + "\n";
    }
    return list;
  }
  // Resident memory of the station in KiB.
  std::size_t resident_kib() const {
    std::ifstream in("/proc/" + std::to_string(process().pid()) + "/status");
    std::string key;
    while (in >> key) {
      if (key == "VmRSS:") {
        std::size_t kib = 0;
        in >> kib;
        return kib;
      }
      std::string rest;
      std::getline(in, rest);
    }
    return 0;
  }

  // Waits until the station has finished starting, its descriptor count then. The journal opens
  // its file on a thread of its own, after the ports listen: a link removal is answered only once
  // the journal's writer has opened the file, so the count includes the database's files.
  std::size_t settled() const {
    const auto deadline = std::chrono::steady_clock::now() + kStationLimit;
    while (!http_get(front_end_port(), "/healthcheck").starts_with("HTTP/1.1 200") &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
      WsClient client(kStationWebSocketPort);
      client.send_text("unlink_barcode,+SETTLED");
      client.read_text();
    }
    std::size_t last = descriptors();
    for (int same = 0; same < 5 && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      const std::size_t now = descriptors();
      same = now == last ? same + 1 : 0;
      last = now;
    }
    return last;
  }
  // Waits until the station holds at most `count` descriptors; the count it settled at.
  std::size_t settle_descriptors(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + kStationLimit;
    std::size_t now = descriptors();
    while (now > count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      now = descriptors();
    }
    return now;
  }
};

// GET `target` on the front end with a fresh connection; the whole answer, or "" on failure.
inline std::string http_get(std::uint16_t port, const std::string& target) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return {};
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  asio::write(socket, asio::buffer(request), ec);
  if (ec) return {};
  std::string answer;
  asio::read(socket, asio::dynamic_buffer(answer), ec);
  return answer;
}

// An HTTP answer split into its head and body.
struct Answer {
  std::string head, body;
  int status() const { return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0; }
};

// http_get, split.
inline Answer get(std::uint16_t port, const std::string& target) {
  const std::string raw = http_get(port, target);
  const auto split = raw.find("\r\n\r\n");
  if (split == std::string::npos) return {raw, ""};
  return {raw.substr(0, split + 2), raw.substr(split + 4)};
}

// Enough descriptors for this process's own side of the connections a test opens.
inline void raise_descriptor_limit(rlim_t wanted) {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace kestrion::test::load
