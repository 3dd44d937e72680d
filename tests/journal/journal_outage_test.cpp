// The journal's first open and its outages on real files: the moment the links are in memory
// (what scans wait for at start), and a full disk: one console line when the outage begins and
// one when it ends, the unavailable status kept through the reopens until a write went in.
#include "journal/journal.hpp"
#include "journal/local_time.hpp"
#include "journal_options.hpp"
#include "support/child_process.hpp"
#include "support/output_capture.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#ifdef __linux__
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace kestrion::journal {
namespace {

namespace fs = std::filesystem;
using test::OutputCapture;
using test::TempDir;
using test::options_for;

std::size_t count_lines(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

bool wait_journal_status(Journal& j, bool available) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (j.status().available != available) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

app::Result<void> save_and_wait(Journal& j, std::vector<Link> links) {
  std::promise<app::Result<void>> saved;
  j.save_links(std::move(links), [&](app::Result<void> r) { saved.set_value(std::move(r)); });
  return saved.get_future().get();
}

// What the journal looked like when it said its first open was over.
struct AtOpened {
  std::optional<Link> link;
  JournalStatus status;
  std::thread::id thread;
};

AtOpened wait_opened(Journal& j, const std::string& key) {
  std::promise<AtOpened> seen;
  j.when_opened([&] { seen.set_value({j.find_link(key), j.status(), std::this_thread::get_id()}); });
  return seen.get_future().get();
}

TEST(JournalOpening, IsAnnouncedOnceTheLinksAreInMemoryOrTheFileIsRefused) {
  const std::string key = "09520123456788";
  struct Case {
    const char* name;
    bool links;  // a journal holding links, else a file of random bytes
  };
  for (auto c : {Case{"links", true}, Case{"random bytes", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path file = dir.path() / "kestrion.db";
    if (c.links) {
      Journal j(options_for(file));
      std::vector<Link> links;
      for (int i = 0; i < 5000; ++i) links.push_back({"+K" + std::to_string(i), "84-1008EA", "EA", 1, now_ms(), ""});
      links.push_back({key, "84-1008CS", "CS", 3, now_ms(), "{\"lot\":\"LOT7\"}"});
      ASSERT_TRUE(save_and_wait(j, std::move(links)).ok());
    } else {
      std::mt19937 random(5);
      std::string bytes(8192, '\0');
      for (auto& b : bytes) b = static_cast<char>(random());
      std::ofstream(file, std::ios::binary) << bytes;
    }
    Journal j(options_for(file));
    // Asked at once, before the writer can have read anything.
    const AtOpened first = wait_opened(j, key);
    EXPECT_TRUE(j.opened());
    if (c.links) {
      ASSERT_TRUE(first.link);
      EXPECT_EQ(first.link->product_code, "84-1008CS");
      EXPECT_EQ(first.link->quantity, 3);
      EXPECT_TRUE(first.status.available);
      EXPECT_EQ(j.links().size(), 5001u);
    } else {
      EXPECT_FALSE(first.link);
      EXPECT_FALSE(first.status.available);
      EXPECT_NE(first.status.message.find("is not a readable database"), std::string::npos) << first.status.message;
    }
    // Once opened, `done` runs at once on the caller's thread.
    EXPECT_EQ(wait_opened(j, key).thread, std::this_thread::get_id());
  }
}

#ifdef __linux__
// A small file system of this process's own: a tmpfs in a mount namespace that only this thread
// and the threads it starts afterwards see, gone when the process ends. Tests run as root; where
// mounting is not allowed, `error` says why.
class SmallFileSystem {
 public:
  SmallFileSystem(const fs::path& at, const std::string& size) : at_(at) {
    if (::unshare(CLONE_NEWNS) != 0) {
      error = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
      return;
    }
    // Nothing mounted from here on reaches the machine's own mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      error = std::string("making mounts private: ") + std::strerror(errno);
      return;
    }
    const std::string options = "size=" + size + ",mode=0700";
    if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      error = std::string("mount -t tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~SmallFileSystem() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  // Writes `file` until the file system has no room left.
  static void fill(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const int error = errno;
    ::close(fd);
    EXPECT_EQ(error, ENOSPC) << std::strerror(error);
  }

  std::string error;

 private:
  fs::path at_;
  bool mounted_ = false;
};

TEST(JournalOutage, FullDiskIsOneOutageWithOneLineEachWayAndTheStatusStaysUntilAWriteWentIn) {
  TempDir dir;
  SmallFileSystem small(dir.path(), "2m");
  if (!small.error.empty()) GTEST_SKIP() << "no small file system to fill: " << small.error;
  const fs::path file = dir.path() / "kestrion.db";
  const fs::path filler = dir.path() / "filler";
  const std::string detail(16 * 1024, 'd');
  auto row = [&](const std::string& scan) {
    return NewRecord{now_ms(), std::string(kind::refused), scan, std::string(state::refused), detail, {}, {}};
  };
  OutputCapture out(OutputCapture::Stream::out);
  OutputCapture err(OutputCapture::Stream::err);
  Journal j(options_for(file));
  j.record(row("before"));
  j.flush_and_wait();
  ASSERT_TRUE(j.status().available) << j.status().message;

  SmallFileSystem::fill(filler);
  // Writes until one finds the disk full (the file's own free pages may take a few first).
  for (int i = 0; i < 1000 && j.status().available; ++i) {
    j.record(row("full " + std::to_string(i)));
    j.flush_and_wait();
  }
  ASSERT_FALSE(j.status().available);
  const std::string line = j.status().message;
  EXPECT_NE(line.find("the disk is full"), std::string::npos) << line;

  // The writer reopens the file every 100 ms, which works on a full disk; the status stays, the
  // readers are refused, and the console has said it once. Sampled over many retries.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_FALSE(j.status().available) << "available again while the disk is still full";
    j.record(row("dropped"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(j.read(0, std::numeric_limits<std::int64_t>::max(), Order::oldest_first).ok());
  EXPECT_EQ(count_lines(err.text(), "Scan journal unavailable: "), 1u) << err.text();
  EXPECT_NE(err.text().find(line), std::string::npos) << err.text();
  EXPECT_EQ(count_lines(out.text(), "Scan journal available again"), 0u) << out.text();

  fs::remove(filler);
  ASSERT_TRUE(wait_journal_status(j, true)) << j.status().message;
  j.record(row("after"));
  auto rows = j.read(0, std::numeric_limits<std::int64_t>::max(), Order::oldest_first);
  ASSERT_TRUE(rows.ok()) << rows.error().message;
  ASSERT_FALSE(rows->empty());
  EXPECT_EQ(rows->front().scan, "before");
  EXPECT_EQ(rows->back().scan, "after");
  EXPECT_TRUE(out.wait_for("Scan journal available again\n"));
  EXPECT_EQ(count_lines(out.release(), "Scan journal available again"), 1u);
  EXPECT_EQ(count_lines(err.release(), "Scan journal unavailable: "), 1u);
}
#else
TEST(JournalOutage, FullDiskIsOneOutageWithOneLineEachWayAndTheStatusStaysUntilAWriteWentIn) {
  GTEST_SKIP() << "a small file system to fill needs Linux mounts (tmpfs in a mount namespace)";
}
#endif

}  // namespace
}  // namespace kestrion::journal
