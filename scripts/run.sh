#!/usr/bin/env bash
# Sets everything up, builds, and runs the station.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
exec "${KESTRION_BUILD_DIR:-$here/build}/src/kestrion"
