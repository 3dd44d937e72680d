// The few facilities that differ between Windows and POSIX; declarations only.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace kestrion::platform {

// Path of the running executable, or nothing when the system cannot say.
std::optional<std::filesystem::path> executable_path();

// Writes all of `data` to a C runtime descriptor (1 or 2); stops quietly when it cannot be
// written (a closed console is not worth failing over).
void write_all(int fd, std::string_view data);

// The system temporary directory (Windows: GetTempPath2W where offered, else GetTempPathW).
std::optional<std::filesystem::path> temp_directory();

// An environment variable as UTF-8 text; nothing when unset or not valid text.
std::optional<std::string> environment_variable(const char* name);

// Every environment variable as UTF-8 (name, value) pairs, in the system's order; variables whose
// name or value is not valid text are left out.
std::vector<std::pair<std::string, std::string>> environment_variables();

// UTF-8 text <-> path, and a path's text in the system's display form (nothing when the path is
// not valid Unicode).
std::filesystem::path path_from_utf8(std::string_view text);
std::optional<std::string> path_to_utf8(const std::filesystem::path& path);

// A path as text in the system's display form: UTF-8, with anything that is not Unicode shown
// as U+FFFD (never fails).
std::string path_display(const std::filesystem::path& path);

// Absolute canonical path with every link resolved (Windows: the extended-length \\?\ form).
std::filesystem::path canonical_path(const std::filesystem::path& path, std::error_code& ec);

// An open file created for the current user only (POSIX mode 0600; Windows: an owner-only ACL).
class PrivateFile {
 public:
  PrivateFile() = default;
  PrivateFile(PrivateFile&& other) noexcept : handle_(other.handle_) { other.handle_ = kInvalid; }
  PrivateFile& operator=(PrivateFile&& other) noexcept;
  ~PrivateFile() { close(); }

  // Creates a new file; fails when the name is taken.
  static PrivateFile create_new(const std::filesystem::path& path, std::error_code& ec);

  std::error_code write_all(std::string_view data);
  // Forces the written bytes to the disk.
  std::error_code sync();
  void close();
  bool is_open() const { return handle_ != kInvalid; }

 private:
  static constexpr std::intptr_t kInvalid = -1;
  explicit PrivateFile(std::intptr_t h) : handle_(h) {}
  std::intptr_t handle_ = kInvalid;
};

// Renames from over to, replacing to in one step.
std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// A directory that only the current user may enter (POSIX: created with mode 0700; Windows: made
// as the system makes it, in the user's own temporary folder). False when it could not be made,
// `ec` saying why (file_exists when the name is taken).
bool create_private_directory(const std::filesystem::path& path, std::error_code& ec);

// Takes from a file whatever its group and everybody else may do with it (POSIX: the mode keeps
// the owner's bits only; a directory keeps its owner's search right). True when it had to:
// the file was open to others. Windows: nothing is changed (files beside the program and in
// the user's temporary folder are governed by their folders' ACLs), always false.
bool make_owner_only(const std::filesystem::path& path, std::error_code& ec);

// One end of a TCP connection: an address (IPv4 in the first four bytes) and its port.
struct TcpEnd {
  bool v6 = false;
  std::array<std::uint8_t, 16> address{};  // network byte order
  std::uint16_t port = 0;
};

// Who owns the socket at the other end of a connection made to this process over the loopback
// interface: this process's user, another user (named for the console), or nobody the system
// lists (the peer is gone, or hides).
struct PeerOwner {
  enum class Kind { this_user, other_user, unplaced };
  Kind kind = Kind::unplaced;
  std::string user;
};

// Whether the system says who owns a TCP socket, asked of one of this process's own listening
// sockets (`listening`: its address and port). Linux reads /proc/net/tcp and /proc/net/tcp6;
// Windows asks GetExtendedTcpTable for the owning processes (Wine lists none).
bool tcp_owners_known(const TcpEnd& listening);

// The owner of the peer's socket of a connection whose ends are `local` (this process's) and
// `peer`. Linux: the uid of the row of /proc/net/tcp(6) whose local end is the peer's end;
// Windows: the user of the token of the process that owns the peer's port.
PeerOwner tcp_peer_owner(const TcpEnd& local, const TcpEnd& peer);

// Lets a listening socket be bound again at once after a restart, without letting any other
// process bind the same address (POSIX: SO_REUSEADDR; Windows: SO_EXCLUSIVEADDRUSE, since
// SO_REUSEADDR there would allow another socket to take the port over).
std::error_code prepare_listening_socket(std::uintptr_t native_socket);

// The local time zone's offset from UTC in seconds at a moment given in seconds since 1970 (UTC),
// daylight saving time included (POSIX: localtime_r; Windows: localtime_s).
long utc_offset_at(std::int64_t unix_seconds);

// Console set-up (Windows: UTF-8 output code page); nothing elsewhere.
void init_console();

// Whether the station opens the browser by default once it listens: on Windows, where it is
// started by a double click, yes; elsewhere, where it is started from a terminal or a service
// manager, no.
bool opens_browser_by_default();

// Starts the program that shows `url` in the user's default browser, and returns once it has
// started (not when it has ended). Windows: ShellExecuteW; POSIX: xdg-open. `opener`, when given,
// is started instead (tests point it at a recorder). Either way `url` is handed over as one
// argument, never through a shell or a command line of text, and the program inherits none of
// this process's sockets or files.
std::error_code open_in_browser(const std::string& url, const std::optional<std::filesystem::path>& opener);

// Whether this process is alone in its console: started by a double click (Windows gives it a
// console window of its own, which goes away with it), not from a command prompt. Always false
// on POSIX, where the terminal outlives the program.
bool owns_console_window();

// Makes the console's other ways to end the program reach it as SIGTERM does on POSIX, so that
// they take the same orderly stop as Ctrl+C: on Windows the console window closing, logoff and
// shutdown (console control events). The system ends the process as soon as its handler returns
// (for a closing window after about 5 s at the most), so the handler holds the system's thread
// and the process ends when the program has returned from main. Nothing to do on POSIX.
void forward_console_close_as_sigterm();

// Makes standard error show ANSI colour sequences where it is a console that can, and says
// whether it can: Windows consoles need virtual-terminal processing switched on, which older ones
// refuse; POSIX terminals always can (whether standard error is a terminal at all is the
// logger's own check).
bool enable_colour_on_stderr();

#ifdef _WIN32
// UTF-8 text as the UTF-16 the Windows API takes (bytes that are not UTF-8 become U+FFFD).
std::wstring widen(std::string_view text);

// One command-line argument quoted so that CommandLineToArgvW and the C runtime read it back as
// it was (Windows passes a program one command line, not a list).
std::wstring quote_argument(const std::wstring& arg);
#endif

}  // namespace kestrion::platform
