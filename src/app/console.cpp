// Console line writers: whole lines, in order, each written as soon as no other write is in
// progress on the same stream. Only queued lines wait, for the flush their queuer arranges, for
// the next line written, or for the end of the program, whichever comes first.
#include "app/console.hpp"

#include "platform/platform.hpp"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace kestrion::app {
namespace {

// One output stream. Lines are appended under a short lock; whoever finds no write in progress
// becomes the writer and writes everything pending, in order, until nothing is left. The lock is
// never held across a write, so a thread that only posts a line never waits for the console.
class LineStream {
 public:
  explicit LineStream(int fd) : fd_(fd) {}
  // Queued lines still pending when the program returns from main are written here.
  ~LineStream() { drain(); }

  // Returns once the line has been written.
  void print(std::string_view line) {
    std::unique_lock lock(mutex_);
    auto mine = append(line);
    if (!writing_) {
      write_pending(lock);
      return;
    }
    written_changed_.wait(lock, [&] { return written_ >= mine; });
  }

  // Returns at once when another thread is writing: that writer writes the line next.
  void post(std::string_view line) {
    std::unique_lock lock(mutex_);
    append(line);
    if (!writing_) write_pending(lock);
  }

  // Appends without writing. True when the caller is to arrange a flush(): no write is in
  // progress (one would take the line along) and none has been arranged since the last write.
  bool queue(std::string_view line) {
    std::lock_guard lock(mutex_);
    append(line);
    if (writing_ || flush_due_) return false;
    flush_due_ = true;
    return true;
  }

  void flush() {
    std::unique_lock lock(mutex_);
    if (!writing_) write_pending(lock);
  }

  // Waits until every line appended so far has been written, queued ones included.
  void drain() {
    std::unique_lock lock(mutex_);
    written_changed_.wait(lock, [&] { return !writing_; });
    write_pending(lock);
  }

 private:
  std::uint64_t append(std::string_view line) {
    pending_.append(line).push_back('\n');
    return ++appended_;
  }

  void write_pending(std::unique_lock<std::mutex>& lock) {
    writing_ = true;
    while (!pending_.empty()) {
      std::swap(pending_, batch_);
      auto upto = appended_;
      lock.unlock();
      platform::write_all(fd_, batch_);
      release_if_large(batch_);
      lock.lock();
      written_ = upto;
      written_changed_.notify_all();
    }
    // The emptied buffer swapped in last may still hold the room of a huge line.
    release_if_large(pending_);
    writing_ = false;
    // Whatever flush was arranged has nothing left to do; a line queued from now on arranges
    // its own.
    flush_due_ = false;
    written_changed_.notify_all();
  }

  // A line can be as long as the largest WebSocket message; the room it needed is given back
  // rather than kept for the rest of the run.
  static void release_if_large(std::string& buffer) {
    constexpr std::size_t kKeptBytes = 64 * 1024;
    if (buffer.capacity() > kKeptBytes) {
      std::string().swap(buffer);
    } else {
      buffer.clear();
    }
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable written_changed_;
  std::string pending_;
  std::string batch_;  // only the writer touches it
  std::uint64_t appended_ = 0;
  std::uint64_t written_ = 0;
  bool writing_ = false;
  bool flush_due_ = false;
};

LineStream& out_stream() {
  static LineStream s(1);
  return s;
}

LineStream& err_stream() {
  static LineStream s(2);
  return s;
}

// The last failure line, repeated when the program ends in a window of its own.
struct LastFailure {
  std::mutex mutex;
  std::string line;
};

LastFailure& last_failure() {
  static LastFailure f;
  return f;
}

}  // namespace

void print_out(std::string_view line) { out_stream().print(line); }
void print_err(std::string_view line) {
  {
    auto& failure = last_failure();
    std::lock_guard lock(failure.mutex);
    failure.line.assign(line);
  }
  err_stream().print(line);
}
void post_out(std::string_view line) { out_stream().post(line); }
bool queue_out(std::string_view line) { return out_stream().queue(line); }
void flush_out() { out_stream().flush(); }

void hold_window_on_failure(int status) {
  if (status == 0 || !platform::owns_console_window()) return;
  std::string reason;
  {
    auto& failure = last_failure();
    std::lock_guard lock(failure.mutex);
    reason = failure.line;
  }
  out_stream().drain();
  err_stream().print(reason.empty() ? std::string("Kestrion stopped after a failure.") : "Kestrion stopped: " + reason);
  err_stream().print("Press Enter to close this window.");
  for (int c = std::fgetc(stdin); c != EOF && c != '\n'; c = std::fgetc(stdin)) {
  }
}

void exit_process(int status) {
  out_stream().drain();
  err_stream().drain();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  hold_window_on_failure(status);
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
