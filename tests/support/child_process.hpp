// A child process for process-level tests: environment, working directory, output captured to
// files, Ctrl+C (SIGINT), and waiting with a time limit. POSIX: posix_spawn and signals;
// Windows: CreateProcessW and console control events.
#pragma once

#include "platform/platform.hpp"
#include "support/environment.hpp"

#include <chrono>
#include <csignal>
#include <cwchar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace kestrion::test {

class ChildProcess {
 public:
  struct Options {
    std::filesystem::path program;  // a path: on Windows it need not be text
    std::vector<std::string> args;
    std::map<std::string, std::string> set_env;   // added or replaced
    std::vector<std::string> unset_env;
    std::filesystem::path working_dir;            // empty: inherit
    std::filesystem::path output_dir;             // where stdout.txt / stderr.txt go
    // Standard input: a pipe that write_input() feeds (kept open until the child ends) instead
    // of an empty input. On Windows the child then also gets a console of its own, windowless,
    // as a double-clicked program has one.
    bool input_pipe = false;
  };

  explicit ChildProcess(Options o) : options_(std::move(o)) {
    std::filesystem::create_directories(options_.output_dir);
    out_path_ = options_.output_dir / "stdout.txt";
    err_path_ = options_.output_dir / "stderr.txt";

    std::map<std::string, std::string> env = current_environment();
    // A station started by a test never opens a real browser unless the test asks for it.
    env["APP_station.open_browser"] = "false";
    for (const auto& name : options_.unset_env) env.erase(name);
    for (const auto& [k, v] : options_.set_env) env[k] = v;
    start(env);
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  ~ChildProcess() {
    if (!status_) kill_and_reap();
    close_handles();
  }

  // Sends `sig`. Windows has no signals: SIGINT becomes a console Ctrl+C, SIGTERM the event of
  // the console window closing (delivered as the system delivers it), any other ends the
  // process at once.
  void signal(int sig);

  // Writes to the child's standard input (Options::input_pipe).
  void write_input(const std::string& text);

  // Exit status, or 128+signal; nothing if still running after `limit`.
  std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!poll_exit()) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
  }

  std::string out() const { return read(out_path_); }
  std::string err() const { return read(err_path_); }

  // Waits until stdout contains `text` (or the process ends, or the limit passes).
  bool wait_for_output(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (out().find(text) != std::string::npos) return true;
      if (poll_exit()) return out().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Polls one output stream until `text` shows `times` times; false when the process ended or
  // the limit passed first.
  bool wait_for(bool error_stream, const std::string& text, std::size_t times, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const bool ended = wait(std::chrono::milliseconds(0)).has_value();
      if (count(error_stream ? err() : out(), text) >= times) return true;
      if (ended || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  long pid() const { return static_cast<long>(pid_); }

 private:
  static std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
#ifdef _WIN32
    // A Windows program's console streams end lines with "\r\n"; the tests compare lines.
    std::string text = s.str();
    std::string lines;
    lines.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
      lines.push_back(text[i]);
    }
    return lines;
#else
    return s.str();
#endif
  }

  static std::map<std::string, std::string> current_environment();
  void start(const std::map<std::string, std::string>& env);
  bool poll_exit();  // true once the exit status is known
  void kill_and_reap();
  void close_handles();

  Options options_;
  std::filesystem::path out_path_, err_path_;
#ifdef _WIN32
  DWORD pid_ = 0;
  HANDLE process_ = nullptr;
  HANDLE input_ = nullptr;
#else
  pid_t pid_ = -1;
  int input_ = -1;
#endif
  std::optional<int> status_;
};

// A fresh empty directory under the system temporary directory, removed with the object.
class TempDir {
 public:
  TempDir() {
    const auto parent = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
      auto candidate = parent / ("kestrion-test-" + std::to_string(random() % 1000000000000ULL));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) {
        path_ = candidate;
        return;
      }
    }
    throw std::runtime_error("cannot create a temporary directory");
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

#ifdef _WIN32

namespace child_process_detail {
using platform::widen;
inline std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}
using platform::quote_argument;  // platform/platform.hpp
// Whether this process has a console window (a headless run under Wine has none). Asked once:
// signal() attaches to children's consoles for a moment.
inline bool has_console() {
  static const bool has = ::GetConsoleWindow() != nullptr;
  return has;
}
inline HANDLE open_inheritable(const std::filesystem::path& path, bool write) {
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  return ::CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace child_process_detail

inline std::map<std::string, std::string> ChildProcess::current_environment() {
  std::map<std::string, std::string> env;
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* e = block; e && *e; e += std::wcslen(e) + 1) {
    std::wstring_view kv(e);
    auto eq = kv.find(L'=', 1);  // "=C:=C:\\dir" entries start with '='
    if (eq != std::wstring_view::npos)
      env[child_process_detail::narrow(kv.substr(0, eq))] = child_process_detail::narrow(kv.substr(eq + 1));
  }
  if (block) ::FreeEnvironmentStringsW(block);
  return env;
}

inline void ChildProcess::start(const std::map<std::string, std::string>& env) {
  using namespace child_process_detail;
  std::wstring block;
  for (const auto& [k, v] : env) block += widen(k) + L"=" + widen(v) + L'\0';
  block.push_back(L'\0');

  std::wstring command = quote_argument(options_.program.wstring());
  for (const auto& a : options_.args) command += L" " + quote_argument(widen(a));

  HANDLE in = INVALID_HANDLE_VALUE;
  if (options_.input_pipe) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    if (!::CreatePipe(&in, &input_, &sa, 0)) throw std::runtime_error("cannot make a pipe");
    ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
  } else {
    in = open_inheritable(L"NUL", false);
  }
  HANDLE out = open_inheritable(out_path_, true);
  HANDLE err = open_inheritable(err_path_, true);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  std::wstring dir = options_.working_dir.empty() ? std::wstring() : options_.working_dir.wstring();
  // Without a console here (a headless run), the child gets one of its own, without a window,
  // for signal() to send a Ctrl+C through; otherwise it shares this process's console.
  const DWORD console = child_process_detail::has_console() && !options_.input_pipe ? 0 : CREATE_NO_WINDOW;
  BOOL ok = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | console,
                             block.data(), dir.empty() ? nullptr : dir.c_str(), &si, &pi);
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  if (!ok) throw std::runtime_error("cannot start " + narrow(options_.program.native()));
  ::CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  pid_ = pi.dwProcessId;
}

inline bool ChildProcess::poll_exit() {
  if (status_) return true;
  if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  status_ = static_cast<int>(code);
  return true;
}

inline void ChildProcess::signal(int sig) {
  if (sig == SIGINT) {
    // A Ctrl+C goes to every process of a console; this process lets it pass by with a handler
    // of its own (handlers are not inherited, the "ignore Ctrl+C" flag would be).
    static const bool shielded = ::SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
    (void)shielded;
    if (child_process_detail::has_console()) {
      if (::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) return;
    } else {
      // The child has a console of its own: join it for the moment the event takes.
      // (A windowless console that this process may have, as Wine gives one, is let go first.)
      ::FreeConsole();
      const bool sent = ::AttachConsole(pid_) && ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      ::FreeConsole();
      if (sent) return;
    }
  }
  if (sig == SIGTERM) {
    // The system tells a console process that its window is closing by starting a thread in it
    // at CtrlRoutine (kernelbase, at the same address in every process) with the event.
    auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    HANDLE thread = routine ? ::CreateRemoteThread(process_, nullptr, 0, routine,
                                                   reinterpret_cast<void*>(static_cast<INT_PTR>(CTRL_CLOSE_EVENT)), 0,
                                                   nullptr)
                            : nullptr;
    if (thread) {
      ::CloseHandle(thread);
      return;
    }
  }
  ::TerminateProcess(process_, 128 + sig);
}

inline void ChildProcess::write_input(const std::string& text) {
  DWORD written = 0;
  ::WriteFile(input_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

inline void ChildProcess::kill_and_reap() {
  if (!process_) return;
  ::TerminateProcess(process_, 128 + 9);
  ::WaitForSingleObject(process_, INFINITE);
}

inline void ChildProcess::close_handles() {
  if (process_) ::CloseHandle(process_);
  process_ = nullptr;
  if (input_) ::CloseHandle(input_);
  input_ = nullptr;
}

#else

inline std::map<std::string, std::string> ChildProcess::current_environment() {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

inline void ChildProcess::start(const std::map<std::string, std::string>& env) {
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_strings{options_.program.string()};
  argv_strings.insert(argv_strings.end(), options_.args.begin(), options_.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int input_end = -1;
  if (options_.input_pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
    input_end = ends[0];
    input_ = ends[1];
    posix_spawn_file_actions_adddup2(&actions, input_end, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!options_.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, options_.working_dir.c_str());
  int rc = posix_spawn(&pid_, options_.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (input_end >= 0) ::close(input_end);
  if (rc != 0) throw std::runtime_error("cannot start " + options_.program.string());
}

inline void ChildProcess::write_input(const std::string& text) {
  if (::write(input_, text.data(), text.size()) < 0) throw std::runtime_error("cannot write to the child's input");
}

inline bool ChildProcess::poll_exit() {
  if (status_) return true;
  int st = 0;
  if (::waitpid(pid_, &st, WNOHANG) != pid_) return false;
  status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return true;
}

inline void ChildProcess::signal(int sig) { ::kill(pid_, sig); }

inline void ChildProcess::kill_and_reap() {
  ::kill(pid_, SIGKILL);
  int st = 0;
  ::waitpid(pid_, &st, 0);
}

inline void ChildProcess::close_handles() {
  if (input_ >= 0) ::close(input_);
  input_ = -1;
}

#endif

}  // namespace kestrion::test
