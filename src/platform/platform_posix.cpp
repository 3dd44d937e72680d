// POSIX side of the platform layer.
#include "platform/platform.hpp"

#include "platform/utf8.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

// The process environment (POSIX declares it, but not every unistd.h does).
extern char** environ;

namespace kestrion::platform {

// Reads the link the kernel keeps for the running program, so it yields nothing where /proc is not
// mounted. The link text is returned as it stands; Linux appends " (deleted)" to it once the
// executable has been unlinked.
std::optional<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return p;
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const auto n = ::write(fd, data.data(), data.size());
    // Any failure drops the rest, an interrupted call included; a short write merely goes round
    // again with what remains.
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::filesystem::path> temp_directory() {
  std::error_code ec;
  auto p = std::filesystem::temp_directory_path(ec);
  if (ec) return std::nullopt;
  return p;
}

std::optional<std::string> environment_variable(const char* name) {
  const char* v = std::getenv(name);
  // A variable that is set but empty passes this test and comes back as an empty string, distinct
  // from nothing.
  if (!v || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::vector<std::pair<std::string, std::string>> environment_variables() {
  std::vector<std::pair<std::string, std::string>> out;
  // The array ends with a null pointer, and `environ` itself can be null once the environment has
  // been cleared.
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::size_t eq = text.find('=');
    // Checking the whole entry covers both halves: '=' is ASCII, so cutting there cannot split a
    // multi-byte sequence. The first '=' divides, so "A=b=c" gives "A" and "b=c".
    if (eq == std::string_view::npos || !is_valid_utf8(text)) continue;
    out.emplace_back(text.substr(0, eq), text.substr(eq + 1));
  }
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) {
  const std::string& s = path.native();
  if (!is_valid_utf8(s)) return std::nullopt;
  return s;
}

std::string path_display(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

// Every component must exist; otherwise `ec` is set and the path comes back empty.
std::filesystem::path canonical_path(const std::filesystem::path& path, std::error_code& ec) {
  return std::filesystem::canonical(path, ec);
}

// Closes the descriptor held so far, then takes over the other's and leaves that one invalid, so
// that only one destructor closes it. Without the self-check, assigning an object to itself would
// close its own file.
PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

PrivateFile PrivateFile::create_new(const std::filesystem::path& path, std::error_code& ec) {
  // O_EXCL makes an existing name fail with EEXIST, even a dangling symbolic link, so nothing
  // already there is opened or truncated. O_CLOEXEC keeps the descriptor out of started programs.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd < 0) {
    ec = std::error_code(errno, std::system_category());
    return PrivateFile();
  }
  // The umask cannot widen 0600, but make the mode explicit all the same.
  ::fchmod(fd, S_IRUSR | S_IWUSR);
  ec.clear();
  return PrivateFile(fd);
}

// Loops because write may take fewer bytes than offered: of 10 bytes with 4 taken, the next call
// offers the last 6. After an error the bytes already written stay in the file.
std::error_code PrivateFile::write_all(std::string_view data) {
  while (!data.empty()) {
    auto n = ::write(static_cast<int>(handle_), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::error_code(errno, std::system_category());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Needs the file still open: after close() the handle is -1 and fsync reports EBADF.
std::error_code PrivateFile::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0) return std::error_code(errno, std::system_category());
  return {};
}

// May be called repeatedly: the handle is invalidated after the first close, so the destructor
// cannot close a descriptor number that has since been reused.
void PrivateFile::close() {
  if (handle_ != kInvalid) {
    ::close(static_cast<int>(handle_));
    handle_ = kInvalid;
  }
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  // The rename is atomic only within one file system; across two it fails with EXDEV and nothing
  // is copied.
  if (std::rename(from.c_str(), to.c_str()) != 0) return std::error_code(errno, std::system_category());
  return {};
}

// Must be called before bind, which is when the option is consulted.
std::error_code prepare_listening_socket(std::uintptr_t native_socket) {
  int on = 1;
  if (::setsockopt(static_cast<int>(native_socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    return std::error_code(errno, std::system_category());
  return {};
}

void init_console() {}

bool opens_browser_by_default() { return false; }

std::error_code open_in_browser(const std::string& url, const std::optional<std::filesystem::path>& opener) {
  const std::string program = opener ? opener->native() : std::string("xdg-open");
  std::vector<std::string> args{program, url};
  // These pointers lead into the strings of `args`, which must stay alive and unchanged until the
  // spawn call returns; the null ends the list.
  std::vector<char*> argv{args[0].data(), args[1].data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The browser keeps running after the station: it must hold none of the station's listening
  // sockets (they are not opened close-on-exec), nor write into its console.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Actions run in the order added, so 0 to 2 already point at /dev/null when everything from 3
  // upwards is closed.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  // A named opener is a path; xdg-open is looked up on PATH.
  int rc = opener ? posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ)
                  : posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn functions return the error number itself, so errno is not consulted.
  if (rc != 0) return std::error_code(rc, std::system_category());
  // xdg-open may wait for the browser; its exit is collected whenever it comes.
  std::thread([pid] {
    int status = 0;
    // Only an interrupted wait is repeated. Uncollected, the ended child would remain a zombie for
    // as long as this process runs.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

bool owns_console_window() { return false; }

void forward_console_close_as_sigterm() {}

bool enable_colour_on_stderr() { return true; }

long utc_offset_at(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  // A moment whose year does not fit the calendar fields counts as UTC.
  if (!::localtime_r(&t, &local)) return 0;
  // Seconds east of UTC: two hours ahead gives 7200, five hours behind -18000.
  return local.tm_gmtoff;
}

}  // namespace kestrion::platform
