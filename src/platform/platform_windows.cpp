// Windows side of the platform layer, on the documented Win32 calls.
#include "platform/platform.hpp"

#include <winsock2.h>
#include <windows.h>
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>

#include <io.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <memory>
#include <thread>
#include <vector>

namespace kestrion::platform {
namespace {

std::error_code last_error() { return std::error_code(static_cast<int>(::GetLastError()), std::system_category()); }

std::optional<std::string> narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
  if (n <= 0) return std::nullopt;  // unpaired surrogates: not Unicode text
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Console window closing, logoff, shutdown: the orderly stop, as SIGTERM. Ctrl+C and Ctrl+Break
// go on to the C runtime's handler, which raises SIGINT and SIGBREAK.
BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      std::raise(SIGTERM);
      // Returning would let the system end the process now, in the middle of the stop; the
      // process ends when main returns (or the system's time limit passes).
      for (;;) ::Sleep(INFINITE);
    default:
      return FALSE;
  }
}

// A hidden top-level window that hears of the session ending; its thread runs the window's
// messages for the whole run.
LRESULT CALLBACK end_session_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_QUERYENDSESSION) return TRUE;
  if (message == WM_ENDSESSION && wparam) {
    // The system ends the process once this returns: as for a closing console window.
    std::raise(SIGTERM);
    for (;;) ::Sleep(INFINITE);
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

void end_session_window() {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = end_session_proc;
  window_class.hInstance = ::GetModuleHandleW(nullptr);
  window_class.lpszClassName = L"KestrionEndSession";
  if (!::RegisterClassW(&window_class)) return;
  HWND window = ::CreateWindowExW(0, window_class.lpszClassName, L"Kestrion", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                  nullptr, window_class.hInstance, nullptr);
  if (!window) return;
  MSG message;
  while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
}

}  // namespace

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::optional<std::filesystem::path> executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    if (buffer.size() >= 32768) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const int n = ::_write(fd, data.data(), static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30)));
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::filesystem::path> temp_directory() {
  wchar_t buffer[MAX_PATH + 1];
  // GetTempPath2W (Windows 11, Server 2022) where the system offers it, else GetTempPathW.
  using GetTempPath2WFn = DWORD(WINAPI*)(DWORD, LPWSTR);
  auto kernel = ::GetModuleHandleW(L"kernel32.dll");
  auto fn = kernel ? reinterpret_cast<GetTempPath2WFn>(reinterpret_cast<void*>(::GetProcAddress(kernel, "GetTempPath2W")))
                   : nullptr;
  DWORD n = fn ? fn(MAX_PATH + 1, buffer) : ::GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH) return std::nullopt;
  return std::filesystem::path(std::wstring(buffer, n));
}

std::optional<std::string> environment_variable(const char* name) {
  std::wstring wname = widen(name);
  DWORD n = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), n);
  value.resize(n);
  return narrow(value);
}

std::vector<std::pair<std::string, std::string>> environment_variables() {
  std::vector<std::pair<std::string, std::string>> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return out;
  // A block of NUL-terminated "name=value" entries ended by an empty one. Entries such as
  // "=C:=C:\dir" (the per-drive directories) start with '=', which belongs to the name.
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    std::wstring_view text(entry);
    std::size_t eq = text.find(L'=', 1);
    if (eq == std::wstring_view::npos) continue;
    auto name = narrow(text.substr(0, eq));
    auto value = narrow(text.substr(eq + 1));
    if (name && value) out.emplace_back(std::move(*name), std::move(*value));
  }
  ::FreeEnvironmentStringsW(block);
  return out;
}

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(widen(text)); }

std::optional<std::string> path_to_utf8(const std::filesystem::path& path) { return narrow(path.native()); }

std::string path_display(const std::filesystem::path& path) {
  const std::wstring& w = path.native();
  if (w.empty()) return {};
  // Without WC_ERR_INVALID_CHARS an unpaired surrogate becomes U+FFFD.
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::filesystem::path canonical_path(const std::filesystem::path& path, std::error_code& ec) {
  HANDLE h = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    ec = last_error();
    return {};
  }
  std::vector<wchar_t> buffer(MAX_PATH);
  DWORD n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  if (n >= buffer.size()) {
    buffer.resize(n + 1);
    n = ::GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  }
  if (n == 0) ec = last_error();
  ::CloseHandle(h);
  if (n == 0) return {};
  ec.clear();
  // GetFinalPathNameByHandleW gives the extended-length form (\\?\C:\...).
  return std::filesystem::path(std::wstring(buffer.data(), n));
}

PrivateFile& PrivateFile::operator=(PrivateFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = kInvalid;
  }
  return *this;
}

PrivateFile PrivateFile::create_new(const std::filesystem::path& path, std::error_code& ec) {
  // A protected DACL that grants the file's owner full access and nobody else anything.
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &sd, nullptr)) {
    ec = last_error();
    return PrivateFile();
  }
  SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &sa, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ::LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) {
    ec = last_error();
    return PrivateFile();
  }
  ec.clear();
  return PrivateFile(reinterpret_cast<std::intptr_t>(h));
}

std::error_code PrivateFile::write_all(std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!::WriteFile(as_handle(handle_), data.data(), chunk, &written, nullptr)) return last_error();
    data.remove_prefix(written);
  }
  return {};
}

std::error_code PrivateFile::sync() {
  if (!::FlushFileBuffers(as_handle(handle_))) return last_error();
  return {};
}

void PrivateFile::close() {
  if (handle_ != kInvalid) {
    ::CloseHandle(as_handle(handle_));
    handle_ = kInvalid;
  }
}

std::error_code replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return last_error();
  return {};
}

std::error_code prepare_listening_socket(std::uintptr_t native_socket) {
  BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(native_socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return std::error_code(::WSAGetLastError(), std::system_category());
  return {};
}

void init_console() {
  // The program writes UTF-8; the console shows it as such only with this code page. It fails
  // harmlessly when the output is not a console (a pipe or a file gets the bytes unchanged).
  ::SetConsoleOutputCP(CP_UTF8);
}

bool opens_browser_by_default() { return true; }

std::error_code open_in_browser(const std::string& url, const std::optional<std::filesystem::path>& opener) {
  const std::wstring wide_url = widen(url);
  if (opener) {
    std::wstring command = quote_argument(opener->native()) + L" " + quote_argument(wide_url);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // No handle is inherited: the opener must not keep the station's sockets open.
    if (!::CreateProcessW(opener->c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
      return last_error();
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return {};
  }
  // The shell asks for COM on the calling thread; the URL is opened by its registered handler
  // (the default browser), never run as a program.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = wide_url.c_str();
  info.nShow = SW_SHOWNORMAL;
  std::error_code ec;
  if (!::ShellExecuteExW(&info)) ec = last_error();
  if (SUCCEEDED(com)) ::CoUninitialize();
  return ec;
}

bool owns_console_window() {
  // A console started for this program alone lists one process; a command prompt's console
  // lists the prompt as well.
  DWORD processes[2];
  return ::GetConsoleProcessList(processes, 2) == 1;
}

void forward_console_close_as_sigterm() {
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
  // A process that has user32 loaded (the shell's browser opening brings it) gets no logoff or
  // shutdown console events; the end of the session comes to its top-level windows instead.
  std::thread(end_session_window).detach();
}

bool enable_colour_on_stderr() {
  HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == nullptr || err == INVALID_HANDLE_VALUE || !::GetConsoleMode(err, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

long utc_offset_at(std::int64_t unix_seconds) {
  const __time64_t t = unix_seconds;
  std::tm local{};
  if (_localtime64_s(&local, &t) != 0) return 0;
  // The local calendar fields read back as if they were UTC, minus the moment itself.
  const __time64_t as_utc = _mkgmtime64(&local);
  if (as_utc == -1) return 0;
  return static_cast<long>(as_utc - t);
}

std::wstring quote_argument(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') backslashes = backslashes * 2 + 1;
    out.append(backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}


}  // namespace kestrion::platform
