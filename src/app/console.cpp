// Console line writers: one write per line, no buffering in between.
#include "app/console.hpp"

#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kestrion::app {
namespace {

std::mutex& console_mutex() {
  static std::mutex m;
  return m;
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
#ifdef _WIN32
    int n = ::_write(fd, data, static_cast<unsigned>(size));
#else
    auto n = ::write(fd, data, size);
#endif
    if (n <= 0) return;  // a closed console is not worth failing over
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void print_line(int fd, std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line).push_back('\n');
  std::lock_guard lock(console_mutex());
  write_all(fd, buffer.data(), buffer.size());
}

}  // namespace

void print_out(std::string_view line) { print_line(1, line); }
void print_err(std::string_view line) { print_line(2, line); }

void exit_process(int status) {
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  std::fflush(nullptr);
  std::_Exit(status);
}

void exit_fatal(std::string_view line) {
  print_err(line);
  exit_process(1);
}

std::string mask_secret(std::string_view secret) {
  return secret.empty() ? std::string("<empty>") : std::string("********");
}

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace kestrion::app
