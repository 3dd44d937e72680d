#!/usr/bin/env bash
# Sets everything up, builds, and runs the station.
#
# Without a real store (the default) it first starts the store simulator over HTTPS on port 9443 as a
# demo store, points the station at it, and stops it again when the station ends (Ctrl+C ends both).
# With KESTRION_REAL_STORE=1 it runs the station only, with the store of config.<ext> / APP_ variables.
#
# Environment: KESTRION_BUILD_DIR (default build/), KESTRION_REAL_STORE, STORE_SIM_PORT (default 9443),
# STORE_SIM_USER / STORE_SIM_PASSWORD (the demo account, default demo / demo1234),
# STORE_SIM_UNKNOWN_CODES (refuse, the default: the demo store adds only what its catalogue sells;
# add: any code and unit).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
build="${KESTRION_BUILD_DIR:-$here/build}"
station="$build/src/kestrion"

# The station reads config.<ext> from its working directory: the repository root.
cd "$here"

if [[ "${KESTRION_REAL_STORE:-0}" == "1" ]]; then
  exec "$station"
fi

sim="$build/tools/store_sim/store_sim"
tls_dir="$build/store-sim-tls"
sim_log="$build/store-sim.log"
port="${STORE_SIM_PORT:-9443}"
user="${STORE_SIM_USER:-demo}"
password="${STORE_SIM_PASSWORD:-demo1234}"
unknown_codes="${STORE_SIM_UNKNOWN_CODES:-refuse}"

# The account goes to the simulator through its environment, not its command line (visible to ps).
STORE_SIM_USER="$user" STORE_SIM_PASSWORD="$password" \
  "$sim" --port "$port" --tls-dir "$tls_dir" --unknown-codes "$unknown_codes" --verbose >"$sim_log" 2>&1 &
sim_pid=$!
stop_sim() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
}
trap stop_sim EXIT

# Wait for the simulator's listening line (generating the certificate can take a moment).
for ((i = 0; i < 600; i++)); do
  if grep -q '^store_sim listening on ' "$sim_log" 2>/dev/null; then break; fi
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    echo "The store simulator did not start:" >&2
    cat "$sim_log" >&2
    exit 1
  fi
  sleep 0.1
done
store_url="$(grep -m1 '^store_sim listening on ' "$sim_log" | sed 's/^store_sim listening on //')" || true
if [[ -z "$store_url" ]]; then
  echo "The store simulator did not report listening; see $sim_log" >&2
  exit 1
fi

if [[ "$unknown_codes" == "add" ]]; then
  catalogue_note=" The demo store adds any code and unit (STORE_SIM_UNKNOWN_CODES=add)."
else
  catalogue_note=" The demo store sells only its catalogue (docs/store.md), as the real store does:
 another code, or a unit the product is not sold in, is not added to the cart."
fi

cat <<BANNER
------------------------------------------------------------------
 Demo store (store simulator) at $store_url
   requests are logged to $sim_log
 Open http://localhost:8000 in the browser.
 On the administrator page enter the store account:
   user name: $user
   password:  $password
 Try scanning: 84-1008EA,EA,2   22-4410BX,BX,1   30-5012BX,CS,1
$catalogue_note
 Ctrl+C stops the station and the demo store.
------------------------------------------------------------------
BANNER

set +e
env "APP_store.base_url=$store_url" "APP_store.ca_file=$tls_dir/ca.pem" "$station"
status=$?
set -e
exit "$status"
