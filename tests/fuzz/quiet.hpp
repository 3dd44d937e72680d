// Parsers print progress lines ("Product code: ..."); a fuzzer run does not want millions of them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace kestrion::fuzz {

inline void silence_stdout() {
  int null = ::open("/dev/null", O_WRONLY);
  if (null >= 0) ::dup2(null, 1);
}

// A fuzzer's finding: abort so that libFuzzer saves the input.
inline void check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace kestrion::fuzz
