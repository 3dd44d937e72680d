// bench_ws: protocol round trips against the real program, and its idle memory.
// Runs a copy of kestrion (limited mode, standard output to a file), waits until it listens on
// 127.0.0.1:3030, reads its resident memory while idle, then 20 connections each send 1,000
// unknown-type messages one after another and read every reply.
// Goals: at least 32,000 replies/s, p99 under 2 ms, idle RSS under 15 MB.
//   bench_ws [path/to/kestrion] [connections] [messages]
#include "support/child_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Clock = std::chrono::steady_clock;

namespace {

// Starts a private copy of the server as a child process, waits for its log to announce the
// listening address, then drives it from a single thread with one WebSocket coroutine per
// connection. Each coroutine fills its own latency list and all share one failure counter, which
// needs no lock because a single thread runs them. Memory and CPU figures come from /proc, so they
// are taken while the child is alive, before the interrupt signal ends it.
long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The number starts after the six characters of "VmRSS:"; atol skips the padding and stops at
    // the unit, so "VmRSS:   9216 kB" gives 9216.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  // Reached when the process is gone or its status has no VmRSS line.
  return -1;
}

// User + system CPU seconds the process has used so far.
double cpu_seconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The second field is the program name in parentheses and may itself hold spaces or brackets, so
  // fields are counted from the last ')'.
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  double utime = 0, stime = 0;
  fields >> utime >> stime;
  // The kernel counts in clock ticks: at 100 ticks per second, 150 user and 50 system ticks make
  // 2.0 s.
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Sends the next message only after the previous reply, so each latency is one full round trip.
// The references must stay valid until io.run() returns. A network error throws out of the
// coroutine and is dropped, since it is spawned detached; the latencies it did not record then
// make main's final count fall short.
asio::awaitable<void> client(int messages, std::vector<double>& latencies_us, int& failures) {
  auto executor = co_await asio::this_coro::executor;
  websocket::stream<beast::tcp_stream> ws(executor);
  co_await beast::get_lowest_layer(ws).async_connect({asio::ip::make_address("127.0.0.1"), 3030}, asio::use_awaitable);
  // Sends each small frame at once; otherwise Nagle's algorithm could hold it back and distort the
  // latencies.
  beast::get_lowest_layer(ws).socket().set_option(asio::ip::tcp::no_delay(true));
  co_await ws.async_handshake("127.0.0.1:3030", "/ws", asio::use_awaitable);
  ws.text(true);
  beast::flat_buffer buffer;
  const std::string message = "bench_unknown_message";
  for (int i = 0; i < messages; ++i) {
    auto start = Clock::now();
    co_await ws.async_write(asio::buffer(message), asio::use_awaitable);
    // async_read appends to the buffer, so without this the comparison below would also see the
    // earlier replies.
    buffer.clear();
    co_await ws.async_read(buffer, asio::use_awaitable);
    latencies_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (beast::buffers_to_string(buffer.data()) != "Unknown message type") ++failures;
  }
  co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  fs::path binary = argc > 1 ? fs::path(argv[1]) : fs::path(argv[0]).parent_path() / ".." / "src" / "kestrion";
  const int connections = argc > 2 ? std::atoi(argv[2]) : 20;
  const int messages = argc > 3 ? std::atoi(argv[3]) : 1000;
  if (!fs::exists(binary)) {
    std::fprintf(stderr, "kestrion not found at %s (pass its path)\n", binary.c_str());
    return 1;
  }

  // Declared before the child process, so it is destroyed after it.
  kestrion::test::TempDir dir;
  fs::copy_file(binary, dir.path() / "kestrion");
  kestrion::test::ChildProcess::Options options;
  options.program = (dir.path() / "kestrion").string();
  options.unset_env = {"CREDENTIALS_FILE"};
  options.set_env = {{"APP_server.http_domain", "127.0.0.1:18731"}};
  options.working_dir = dir.path();
  options.output_dir = dir.path() / "output";
  kestrion::test::ChildProcess station(options);

  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (station.err().find("listening on http://127.0.0.1:3030") == std::string::npos) {
    // The zero wait only polls for an early exit, so a child that dies at start is reported at
    // once instead of after 60 s.
    if (Clock::now() > deadline || station.wait(std::chrono::milliseconds(0))) {
      std::fprintf(stderr, "kestrion did not start:\n%s\n", station.err().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long idle_rss = rss_kib(station.pid());

  asio::io_context io(1);
  std::vector<std::vector<double>> latencies(connections);
  int failures = 0;
  for (auto& l : latencies) l.reserve(messages);
  // co_spawn only queues the coroutines; nothing is sent before io.run(), so the CPU and clock
  // readings below still precede the work. The outer vector is already at full size, which keeps
  // the references to its elements valid.
  for (int c = 0; c < connections; ++c) asio::co_spawn(io, client(messages, latencies[c], failures), asio::detached);
  const double cpu_before = cpu_seconds(station.pid());
  const auto start = Clock::now();
  io.run();
  // Covers connecting, handshakes and closing as well as the messages.
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const long busy_rss = rss_kib(station.pid());
  const double station_cpu = cpu_seconds(station.pid()) - cpu_before;

  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Picks by rank from the sorted list: p50 of 20,000 samples is element 10,000. The min keeps a p
  // of 1 inside the list.
  const auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, std::size_t(p * all.size()))]; };

  station.signal(SIGINT);
  auto status = station.wait(std::chrono::seconds(30));
  std::printf("round trips: %d connections x %d messages, stdout to a file\n", connections, messages);
  std::printf("  replies:    %zu in %.3f s = %.0f replies/s (goal >= 32000)\n", all.size(), seconds, all.size() / seconds);
  std::printf("  latency:    p50 %.0f us  p90 %.0f us  p99 %.0f us  max %.0f us (goal p99 < 2000 us)\n", pct(0.5),
              pct(0.9), pct(0.99), all.empty() ? 0.0 : all.back());
  std::printf("  wrong replies: %d\n", failures);
  std::printf("  kestrion CPU time during the run: %.3f s (%.1f us per reply)\n", station_cpu,
              all.empty() ? 0.0 : station_cpu * 1e6 / all.size());
  std::printf("memory: idle RSS %.1f MB (goal < 15 MB), after the run %.1f MB\n", idle_rss / 1024.0, busy_rss / 1024.0);
  std::printf("exit status after Ctrl+C: %d\n", status.value_or(-1));
  // Only missing or wrong replies fail the run; the speed and memory goals are printed, not
  // enforced.
  return failures == 0 && all.size() == std::size_t(connections) * messages ? 0 : 1;
}
