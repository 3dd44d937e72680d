#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer into build-fuzz/ and runs each one in turn.
#   tests/fuzz/run.sh [seconds per target] [target...]      (default: 30 s, every target)
# Each target starts from its committed seeds (tests/fuzz/corpus/<target>) plus what earlier runs
# found (build-fuzz/corpus/<target>). A crash, leak, timeout or out-of-memory stops the run with
# the failing input saved in build-fuzz/artifacts/. FUZZ_RUNS=N stops each target after N inputs;
# FUZZ_TIMEOUT=S allows one input S seconds (default 10), for a run that shares a busy machine at
# low priority, where an input can wait seconds for a core.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-30}"
shift || true
build="${KESTRION_FUZZ_BUILD_DIR:-$root/build-fuzz}"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}"

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
CC=clang-14 CXX=clang++-14 cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1" "${launcher[@]}" >/dev/null
cmake --build "$build" -j "${KESTRION_JOBS:-$(nproc)}"

targets=("$@")
if ((${#targets[@]} == 0)); then
  mapfile -t targets < <(find "$build" -maxdepth 1 -type f -name 'fuzz_*' -perm -u+x -printf '%f\n' | sort)
fi

mkdir -p "$build/artifacts"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
runs=()
if [[ -n "${FUZZ_RUNS:-}" ]]; then runs=(-runs="$FUZZ_RUNS"); fi
printf '%-22s %12s %10s %8s\n' target executions per_s seconds
for t in "${targets[@]}"; do
  work="$build/corpus/$t"
  mkdir -p "$work"
  log="$build/$t.log"
  # libFuzzer grows inputs only slowly past the largest seed; a cart page is tens of kilobytes
  # (one item is about 700 bytes), so that target may try any length up to -max_len at once.
  extra=()
  if [[ "$t" == fuzz_cart_page ]]; then extra=(-len_control=0); fi
  start=$(date +%s)
  if ! "$build/$t" "$work" "$here/corpus/$t" -max_total_time="$seconds" "${runs[@]}" "${extra[@]}" -timeout="${FUZZ_TIMEOUT:-10}" \
      -rss_limit_mb=2048 -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/artifacts/$t-" \
      >"$log" 2>&1; then
    echo "FAILED: $t (log: $log)" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  took=$(($(date +%s) - start))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  per_s=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  printf '%-22s %12s %10s %8s\n' "$t" "${execs:-?}" "${per_s:-?}" "$took"
done
