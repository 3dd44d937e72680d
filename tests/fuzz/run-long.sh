#!/usr/bin/env bash
# The long fuzz run: each target until it has run FUZZ_RUNS inputs (default 10 million) or for
# the given seconds (default 2 hours), whichever comes first. Same build and corpora as run.sh.
#   tests/fuzz/run-long.sh [seconds per target] [target...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
seconds="${1:-7200}"
shift || true
FUZZ_RUNS="${FUZZ_RUNS:-10000000}" exec "$here/run.sh" "$seconds" "$@"
