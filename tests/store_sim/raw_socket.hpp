// Plain POSIX sockets for tests that must control every byte on the wire.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace kestrion::test {

// Talks to a server on the loopback interface byte for byte, with no HTTP library in between.
// port_of takes the digits after the last colon, so a base URL ending in ":8080" gives 8080, which
// the constructor connects to. One object owns one socket until it is destroyed, and all that
// read_until receives stays in the object's buffer.
inline int port_of(const std::string& base_url) { return std::stoi(base_url.substr(base_url.rfind(':') + 1)); }

class RawConnection {
 public:
  explicit RawConnection(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw std::runtime_error("connect failed");
    }
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  void send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed
      // peer an error return instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }

  // Reads until `marker` has arrived (or the peer closes, or a generous time passes).
  std::string read_until(const std::string& marker, int timeout_ms = 60000) {
    // The search covers bytes from earlier calls too, so a marker already received returns at once
    // without reading.
    while (buffer_.find(marker) == std::string::npos) {
      pollfd p{fd_, POLLIN, 0};
      // The time limit starts afresh with each wait for data.
      if (::poll(&p, 1, timeout_ms) <= 0) break;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
    return buffer_;
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace kestrion::test
