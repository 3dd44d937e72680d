// A small blocking WebSocket client for tests: connect to a loopback port, send, read replies.
// Beast stays in ws_client.cpp, compiled once for every test program that uses the client.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kestrion::test {

struct WsClientOptions {
  std::string target = "/ws";
  std::optional<std::string> origin;  // sent as the Origin header when set
  std::chrono::seconds read_timeout{60};
};

// Blocking client; every read gives up after `read_timeout` so a missing reply fails the test
// instead of hanging it. (The handshake itself has no limit: the service answers it at once.)
class WsClient {
 public:
  using Options = WsClientOptions;

  // Connects to 127.0.0.1:port and completes the handshake; throws when it is refused.
  explicit WsClient(std::uint16_t port, Options options = {});
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // The HTTP status of a handshake attempt (101 when upgraded; 0 when no answer came).
  static int handshake_status(std::uint16_t port, Options options = {});

  void send_text(std::string_view text);
  void send_binary(std::string_view bytes);
  void ping();

  // The next text message; throws on a binary message, a close or a timeout.
  std::string read_text();

  // The close code the peer sent (0 when none came).
  int close_code() const;

  void close();

 private:
  struct Connection;
  struct Deferred {};
  WsClient(Deferred);
  int handshake(std::uint16_t port, const Options& options);

  std::unique_ptr<Connection> connection_;
};

}  // namespace kestrion::test
