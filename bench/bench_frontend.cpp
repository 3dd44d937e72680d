// Load benchmark of the front end: the HTTP server in public mode and nginx serving the same
// page files from this machine, each driven in turn by wrk (2 threads, 64 connections) on "/",
// "/styles.css", "/Kestrion-Icon.png" and a missing path. Prints requests per second, the ratio
// to nginx, latencies, each server's processor time per request and any errors. The server's
// console lines go to a file, as they would when the station's output is redirected.
//
// Usage: bench_frontend [seconds per run, default 10]
// Needs wrk and nginx (KESTRION_BENCH=1 scripts/setup.sh).
#include "app/runtime.hpp"
#include "app/stop_signal.hpp"
#include "frontend/embedded_assets.hpp"
#include "frontend/http_server.hpp"
#include "support/child_process.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <future>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace asio = boost::asio;
namespace fs = std::filesystem;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using namespace kestrion;

namespace {

constexpr const char* kWrk = "/usr/bin/wrk";
constexpr const char* kNginx = "/usr/sbin/nginx";

struct Figures {
  double requests_per_second = 0;
  long requests = 0;
  long socket_errors = 0;
  long non_2xx = 0;
  std::string latency;
  std::string p50;
  double cpu_us_per_request = 0;  // the server's processor time (user and system) per request
  bool ok = false;
};

// Processor seconds used so far by this process (the front end's threads; the main thread only
// waits), and by the worker processes of nginx. Other work on the machine slows both servers'
// requests per second but hardly their processor time per request, so this figure stays
// comparable when the machine is shared.
double own_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double children_cpu_seconds(long parent) {
  double ticks = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
    std::ifstream in(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long ppid = 0;
    fields >> state >> ppid;
    if (ppid != parent) continue;
    std::string skip;
    for (int i = 0; i < 9; ++i) fields >> skip;  // pgrp .. cmajflt
    double utime = 0, stime = 0;
    fields >> utime >> stime;
    ticks += utime + stime;
  }
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

long sum_numbers(const std::string& text) {
  long total = 0;
  std::regex number(R"(\d+)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it) {
    total += std::stol(it->str());
  }
  return total;
}

Figures run_wrk(unsigned short port, const std::string& path, int seconds, const fs::path& scratch) {
  test::ChildProcess wrk({kWrk,
                          {"-t2", "-c64", "--latency", "-d" + std::to_string(seconds) + "s",
                           "http://127.0.0.1:" + std::to_string(port) + path},
                          {},
                          {},
                          {},
                          scratch});
  Figures f;
  auto status = wrk.wait(std::chrono::seconds(seconds + 60));
  std::string out = wrk.out();
  std::smatch m;
  if (std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) {
    f.requests_per_second = std::stod(m[1]);
    f.ok = status && *status == 0;
  }
  if (std::regex_search(out, m, std::regex(R"((\d+) requests in)"))) f.requests = std::stol(m[1]);
  if (std::regex_search(out, m, std::regex(R"(Socket errors:([^\n]*))"))) f.socket_errors = sum_numbers(m[1]);
  if (std::regex_search(out, m, std::regex(R"(Non-2xx or 3xx responses: (\d+))"))) f.non_2xx = std::stol(m[1]);
  if (std::regex_search(out, m, std::regex(R"(Latency\s+(\S+))"))) f.latency = m[1];
  if (std::regex_search(out, m, std::regex(R"(\n\s*50%\s+(\S+))"))) f.p50 = m[1];
  if (!f.ok) std::fprintf(stderr, "wrk failed on %s:\n%s\n%s\n", path.c_str(), out.c_str(), wrk.err().c_str());
  return f;
}

unsigned short free_port() {
  asio::io_context io;
  tcp::acceptor probe(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return probe.local_endpoint().port();
}

// Writes the public page files out of the program, so that nginx serves the very same bytes.
void extract_public_pages(const fs::path& root) {
  fs::create_directories(root);
  for (const auto& file : frontend::embedded_files()) {
    if (!file.path.starts_with("public/")) continue;
    std::FILE* out = std::fopen((root / file.path.substr(7)).c_str(), "wb");
    std::fwrite(file.bytes.data(), 1, file.bytes.size(), out);
    std::fclose(out);
  }
}

void write_nginx_config(const fs::path& dir, const fs::path& root, unsigned short port) {
  std::FILE* conf = std::fopen((dir / "nginx.conf").c_str(), "w");
  std::fprintf(conf,
               "daemon off;\nmaster_process on;\nworker_processes auto;\nuser root;\n"
               "pid %s/nginx.pid;\nerror_log %s/error.log;\n"
               "events { worker_connections 1024; }\n"
               "http {\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 1000000;\n"
               "  types { text/html html; text/css css; text/javascript js; image/png png; }\n"
               "  default_type application/octet-stream;\n"
               "  client_body_temp_path %s/body; proxy_temp_path %s/proxy; fastcgi_temp_path %s/fastcgi;\n"
               "  uwsgi_temp_path %s/uwsgi; scgi_temp_path %s/scgi;\n"
               "  server { listen 127.0.0.1:%u; root %s; index index.html; }\n}\n",
               dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(), dir.c_str(),
               static_cast<unsigned>(port), root.c_str());
  std::fclose(conf);
}

bool wait_until_accepting(unsigned short port) {
  for (int i = 0; i < 1000; ++i) {
    asio::io_context io;
    tcp::socket s(io);
    boost::system::error_code ec;
    s.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

asio::awaitable<void> serve(frontend::HttpServer& server, app::StopSubscription stop,
                            std::promise<unsigned short>& listening) {
  co_await (server.run([&](const tcp::endpoint& e) { listening.set_value(e.port()); }) || stop.recv());
  server.close();
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  if (seconds <= 0) seconds = 10;
  if (!fs::exists(kWrk) || !fs::exists(kNginx)) {
    std::fprintf(stderr, "bench_frontend needs wrk and nginx: KESTRION_BENCH=1 scripts/setup.sh\n");
    return 1;
  }
  test::TempDir scratch;
  const fs::path root = scratch.path() / "public";
  extract_public_pages(root);

  // The figures go to the terminal; the server's console lines go to a file.
  int figures_fd = ::dup(1);
  std::FILE* figures = ::fdopen(figures_fd, "w");
  const fs::path console_file = scratch.path() / "kestrion-stdout.txt";
  int console_fd = ::open(console_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(console_fd, 1);
  ::close(console_fd);

  const std::vector<std::string> paths{"/", "/styles.css", "/Kestrion-Icon.png", "/no-such-page.html"};
  std::vector<Figures> ours, theirs;

  // Both servers run side by side and each path is measured on one, then the other, so that a
  // change in the machine's load falls on both about evenly.
  app::Runtime runtime;  // one worker per core, as the station runs
  frontend::HttpServer server("public", tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  app::StopSender stop;
  std::promise<unsigned short> listening;
  auto port_future = listening.get_future();
  std::promise<void> done;
  asio::co_spawn(asio::make_strand(runtime.workers()), serve(server, stop.subscribe(), listening),
                 [&](std::exception_ptr) { done.set_value(); });
  unsigned short our_port = port_future.get();

  unsigned short nginx_port = free_port();
  write_nginx_config(scratch.path(), root, nginx_port);
  test::ChildProcess nginx({kNginx, {"-p", scratch.path().string(), "-c", (scratch.path() / "nginx.conf").string()},
                            {}, {}, {}, scratch.path() / "nginx-out"});
  if (!wait_until_accepting(nginx_port)) {
    std::fprintf(figures, "nginx did not start: %s\n", nginx.err().c_str());
    return 1;
  }
  for (const auto& path : paths) {
    double before = own_cpu_seconds();
    ours.push_back(run_wrk(our_port, path, seconds, scratch.path() / "wrk"));
    double used = own_cpu_seconds() - before;
    if (ours.back().requests > 0) ours.back().cpu_us_per_request = used * 1e6 / static_cast<double>(ours.back().requests);
    before = children_cpu_seconds(nginx.pid());
    theirs.push_back(run_wrk(nginx_port, path, seconds, scratch.path() / "wrk"));
    used = children_cpu_seconds(nginx.pid()) - before;
    if (theirs.back().requests > 0) {
      theirs.back().cpu_us_per_request = used * 1e6 / static_cast<double>(theirs.back().requests);
    }
  }
  nginx.signal(SIGQUIT);
  nginx.wait(std::chrono::seconds(30));
  stop.send();
  done.get_future().wait();
  std::uintmax_t console_bytes = fs::file_size(console_file);

  std::fprintf(figures, "front end vs nginx: wrk -t2 -c64 -d%ds, 127.0.0.1, %u cores\n", seconds,
               std::thread::hardware_concurrency());
  std::fprintf(figures, "%-20s %12s %12s %7s  %9s %9s  %9s %9s  %16s  %s\n", "path", "kestrion r/s", "nginx r/s",
               "ratio", "mean k", "mean n", "p50 k", "p50 n", "cpu us/req k / n", "errors (kestrion / nginx)");
  bool all_ok = true;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& a = ours[i];
    const auto& b = theirs[i];
    double ratio = b.requests_per_second > 0 ? a.requests_per_second / b.requests_per_second : 0;
    std::fprintf(figures,
                 "%-20s %12.0f %12.0f %6.0f%%  %9s %9s  %9s %9s  %7.1f / %6.1f  socket %ld / %ld, non-2xx %ld / %ld\n",
                 paths[i].c_str(), a.requests_per_second, b.requests_per_second, ratio * 100, a.latency.c_str(),
                 b.latency.c_str(), a.p50.c_str(), b.p50.c_str(), a.cpu_us_per_request, b.cpu_us_per_request,
                 a.socket_errors, b.socket_errors, a.non_2xx, b.non_2xx);
    all_ok = all_ok && a.ok && a.socket_errors == 0;
  }
  std::fprintf(figures, "(latency: wrk's mean and median (p50); the missing path answers 404 on purpose)\n");
  std::fprintf(figures, "console lines written to the file: %ju bytes\n", console_bytes);
  std::fclose(figures);
  return all_ok ? 0 : 1;
}
