#!/usr/bin/env bash
# Builds the test suite with sanitizers and runs it:
#   asan  AddressSanitizer + UndefinedBehaviorSanitizer + LeakSanitizer, into build-asan/
#   tsan  ThreadSanitizer, into build-tsan/ (the suites without a browser)
# Every report ends the process that made it, so the test that caused it fails.
# Extra arguments go to ctest (for example -R store).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-}"
shift || true
case "$mode" in
  asan) sanitize=address,undefined ;;
  tsan) sanitize=thread ;;
  *) echo "usage: $0 asan|tsan [ctest arguments]" >&2; exit 2 ;;
esac
build="${KESTRION_SANITIZE_BUILD_DIR:-$here/build-$mode}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$here}"
# Units that use a precompiled header are cached only with these: the header is compiled afresh in
# each build folder, and its macros are those of the units.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"

"$here/scripts/setup.sh"
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# -O1 keeps the build quick and the stack traces readable.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1" \
  -DBUILD_TESTING=ON -DKESTRION_BENCH=OFF -DKESTRION_SANITIZE="$sanitize" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${KESTRION_JOBS:-$(nproc)}"

supp="$here/tests/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=0:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"

# The load test's 100 connections send 100 requests each here instead of 500.
export KESTRION_LOAD_REQUESTS="${KESTRION_LOAD_REQUESTS:-100}"
exclude=()
if [[ "$mode" == asan ]]; then
  # The sanitizer's quarantine keeps freed memory resident, so the idle-connection case's check
  # that a second round does not grow the resident memory cannot hold here. The descriptor
  # exhaustion case cannot run under UBSan: its vptr check tests whether memory is readable by
  # writing it into a pipe, so with no descriptor left every virtual call looks like one on an
  # invalid object ("object has invalid vptr", "memory cannot be printed") and the station is
  # halted. Both run in the ordinary suite.
  exclude=(-E '^Load[.]ThousandIdleConnectionsOnEachPortLeaveTheStationResponsive$|^Faults[.]RunningOutOfDescriptorsLeavesBothPortsServing$')
fi
if [[ "$mode" == tsan ]]; then
  # Under ThreadSanitizer the station runs many times slower: the browser tests' page timeouts
  # and the load tests' request counts are not made for that. Both run under asan.
  exclude=(-E '^browser_|^Load\.')
fi
cd "$build"
ctest --output-on-failure -j "$(nproc)" --timeout 900 "${exclude[@]}" "$@"
