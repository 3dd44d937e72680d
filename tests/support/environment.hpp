// Setting and removing environment variables of the test process itself, on both systems.
// Windows keeps two copies (the C runtime's, read by getenv, and the system's, read by
// GetEnvironmentVariableW and handed to child processes): both are changed there.
#pragma once

#include <string>

#ifdef _WIN32
#include "platform/platform.hpp"

#include <stdlib.h>
#include <windows.h>
#else
#include <stdlib.h>
#endif

namespace kestrion::test {

inline void set_env(const std::string& name, const std::string& value) {
#ifdef _WIN32
  // The runtime passes its change on to the system's copy, except that it cannot hold an empty
  // value (it removes the variable instead): the system's copy is set last, so the program under
  // test, which reads that copy, sees the empty value.
  ::_wputenv_s(platform::widen(name).c_str(), platform::widen(value).c_str());
  ::SetEnvironmentVariableW(platform::widen(name).c_str(), platform::widen(value).c_str());
#else
  ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

inline void unset_env(const std::string& name) {
#ifdef _WIN32
  ::SetEnvironmentVariableW(platform::widen(name).c_str(), nullptr);
  ::_wputenv_s(platform::widen(name).c_str(), L"");
#else
  ::unsetenv(name.c_str());
#endif
}

// The variable that points the system temporary directory elsewhere (TMPDIR on POSIX; TMP,
// which GetTempPathW reads first, on Windows).
#ifdef _WIN32
inline constexpr const char* kTempDirVariable = "TMP";
#else
inline constexpr const char* kTempDirVariable = "TMPDIR";
#endif

}  // namespace kestrion::test
