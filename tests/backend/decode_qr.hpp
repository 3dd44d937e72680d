// Decodes a PNG file's QR code with zbarimg, an independent decoder.
#pragma once

#include "support/child_process.hpp"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kestrion::test {

#ifdef _WIN32
// Under Wine, Debian's zbarimg runs as a Unix program: Wine starts a Unix executable named by its
// path and hands it the arguments unchanged, but neither the standard handles nor the exit status;
// a shell around it takes Unix paths, writes the text to a file and the status after it. On
// Windows itself, zbarimg.exe is taken from PATH.
inline std::optional<std::string> zbar_decode(const std::filesystem::path& png) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  const auto unix_file_name = reinterpret_cast<UnixFileName>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  TempDir output;
  ChildProcess::Options options;
  options.output_dir = output.path();
  if (!unix_file_name) {
    options.program = "zbarimg.exe";
    options.args = {"-q", "--raw", png.string()};
    ChildProcess zbarimg(options);
    if (zbarimg.wait() != 0) return std::nullopt;
    std::string out = zbarimg.out();
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  const auto unix_path = [&](const std::filesystem::path& path) {
    char* name = unix_file_name(path.c_str());
    std::string text = name ? name : "";
    ::HeapFree(::GetProcessHeap(), 0, name);
    return text;
  };
  const auto result = output.path() / "zbarimg.txt";
  std::ofstream(result).close();  // exists, so that Wine can name it
  options.program = "Z:\\bin\\sh";
  options.args = {"-c", "/usr/bin/zbarimg -q --raw \"$1\" >\"$2\" 2>/dev/null; echo \"exit=$?\" >>\"$2\"", "sh",
                  unix_path(png), unix_path(result)};
  ChildProcess shell(options);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string out;
  for (;;) {
    std::ifstream in(result, std::ios::binary);
    out.assign(std::istreambuf_iterator<char>(in), {});
    if (out.find("exit=") != std::string::npos) break;
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto status = out.rfind("exit=");
  if (out.compare(status, std::string::npos, "exit=0\n") != 0) return std::nullopt;
  out.resize(status);
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
#else
// The decoded text (without zbarimg's trailing line break), or nothing when it found no code.
inline std::optional<std::string> zbar_decode(const std::filesystem::path& png) {
  // zbarimg prints D-Bus noise on stderr on some machines; only stdout matters.
  std::string command = "zbarimg -q --raw '" + png.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  std::array<char, 4096> chunk{};
  while (auto n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  int status = ::pclose(pipe);
  if (status != 0) return std::nullopt;
  if (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
#endif

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kestrion::test
