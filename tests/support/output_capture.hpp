// Captures this process's standard output or standard error at the descriptor (so the station's
// direct writes, C stdio and iostreams alike) into a file, readable at any time while the
// capture lasts: a test can wait for a line instead of guessing when it has been written.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kestrion::test {

class OutputCapture {
 public:
  enum class Stream { out, err };

  explicit OutputCapture(Stream stream) : fd_(stream == Stream::out ? 1 : 2) {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("kestrion-capture-" + std::to_string(random()) + "-" + std::to_string(random()) + ".txt");
    flush();
#ifdef _WIN32
    const int file = ::_open(path_.string().c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    saved_ = ::_dup(fd_);
    if (file < 0 || saved_ < 0 || ::_dup2(file, fd_) != 0) throw std::runtime_error("cannot capture output");
    ::_close(file);
#else
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    saved_ = ::dup(fd_);
    if (file < 0 || saved_ < 0 || ::dup2(file, fd_) < 0) throw std::runtime_error("cannot capture output");
    ::close(file);
#endif
  }

  ~OutputCapture() {
    release();
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  OutputCapture(const OutputCapture&) = delete;
  OutputCapture& operator=(const OutputCapture&) = delete;

  // Everything written so far.
  std::string text() const {
    flush();
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Waits until `needle` has been written; false when it was not within `limit`.
  bool wait_for(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (text().find(needle) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Ends the capture (the descriptor writes where it did before) and returns what was written.
  std::string release() {
    if (saved_ < 0) return text();
    flush();
#ifdef _WIN32
    ::_dup2(saved_, fd_);
    ::_close(saved_);
#else
    ::dup2(saved_, fd_);
    ::close(saved_);
#endif
    saved_ = -1;
    return text();
  }

 private:
  static void flush() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(stdout);
    std::fflush(stderr);
  }

  int fd_;
  int saved_ = -1;
  std::filesystem::path path_;
};

// One capture of each stream at a time, begun and ended in separate statements, for tests that
// read the whole output of a step afterwards.
namespace output_capture_detail {
inline std::optional<OutputCapture>& slot(OutputCapture::Stream stream) {
  static std::optional<OutputCapture> out, err;
  return stream == OutputCapture::Stream::out ? out : err;
}
inline std::string end(OutputCapture::Stream stream) {
  auto& capture = slot(stream);
  if (!capture) throw std::logic_error("output was not being captured");
  std::string text = capture->release();
  capture.reset();
  return text;
}
}  // namespace output_capture_detail

inline void capture_stdout() { output_capture_detail::slot(OutputCapture::Stream::out).emplace(OutputCapture::Stream::out); }
inline void capture_stderr() { output_capture_detail::slot(OutputCapture::Stream::err).emplace(OutputCapture::Stream::err); }
// What was written since capture_stdout() / capture_stderr(); the capture ends.
inline std::string captured_stdout() { return output_capture_detail::end(OutputCapture::Stream::out); }
inline std::string captured_stderr() { return output_capture_detail::end(OutputCapture::Stream::err); }

}  // namespace kestrion::test
