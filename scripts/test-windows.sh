#!/usr/bin/env bash
# Runs the Windows program and the Windows test programs under Wine, headless.
#   1. End to end: kestrion.exe in administrator mode (pages, a WebSocket reply), credentials
#      created, the switch to public mode, login to the Linux store simulator over HTTPS
#      (store.ca_file), add_item, get_cart, the scan journal beside the exe read back through
#      /history.csv, a manufacturer's GS1 barcode (group separator and all) and an HIBC one
#      read, linked and added, /links.csv, a barcode sheet served under /barcodes/ whose QR
#      images decode, Ctrl+C with status 0.
#   2. Desktop behaviour: the page opened (by a recording stand-in) once, and a second start
#      while a station runs: the one line, status 0, the first station untouched.
#   3. The GoogleTest programs built for Windows (scripts/build-windows.sh with
#      KESTRION_WINDOWS_TESTS=ON), through CTest with Wine as the emulator.
# Needs root: Wine cannot give a non-root user the owner-only credentials file it creates.
# Runs in a private network namespace (the station's ports are fixed) unless already in one.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KESTRION_WINDOWS_BUILD_DIR:-$here/build-windows}"
linux_build="${KESTRION_BUILD_DIR:-$here/build}"

if [[ $(id -u) -ne 0 ]]; then
  echo "test-windows.sh must run as root (Wine's owner-only files)" >&2
  exit 1
fi
if [[ -z "${KESTRION_IN_NETNS:-}" ]]; then
  exec env KESTRION_IN_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
exe="$build/kestrion/src/kestrion.exe"
[[ -x "$wine" ]] || { echo "missing $wine: run scripts/setup.sh" >&2; exit 1; }
[[ -f "$exe" ]] || { echo "missing $exe: run scripts/build-windows.sh" >&2; exit 1; }

# The simulator and the WebSocket client are Linux programs of the Linux build (scripts/build.sh).
ws_send="$linux_build/tools/ws_send"
store_sim="$linux_build/tools/store_sim/store_sim"
[[ -f "$linux_build/build.ninja" ]] || { echo "missing $linux_build: run scripts/build.sh" >&2; exit 1; }
cmake --build "$linux_build" --target ws_send store_sim >/dev/null

export WINEPREFIX="$build/wine"
export WINEDEBUG=-all
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  "$wine" wineboot --init >/dev/null 2>&1
fi

work="$build/smoke"
rm -rf "$work"
mkdir -p "$work/station"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  "$wineserver" -k 2>/dev/null || true
}
trap cleanup EXIT

failures=0
check() {  # check <description> <command...>
  local what="$1"; shift
  if "$@"; then
    echo "ok   $what"
  else
    echo "FAIL $what"
    failures=$((failures + 1))
  fi
}
contains() { [[ "$1" == *"$2"* ]]; }
wait_for() {  # wait_for <file> <text> <count> <seconds>
  local file="$1" text="$2" count="$3" limit="$4" n
  for ((i = 0; i < limit * 10; i++)); do
    n=$(grep -cF -- "$text" "$file" 2>/dev/null || true)
    ((n >= count)) && return 0
    sleep 0.1
  done
  return 1
}
wait_http() {
  for ((i = 0; i < 600; i++)); do
    curl -s -o /dev/null http://127.0.0.1:8000/healthcheck && return 0
    sleep 0.1
  done
  return 1
}
differ() { ! cmp -s "$1" "$2"; }
absent() { ! grep -q "$@"; }
windows_path() { local p="${1//\//\\}"; echo "Z:$p"; }

# No station under Wine opens a real browser: the opener is a recorder that writes the address
# into opened.txt in the station's folder (Wine starts this Unix script for the Windows program,
# in the program's folder).
cat >"$work/browser_stand_in.sh" <<'OPENER'
#!/bin/sh
printf '%s\n' "$@" >>opened.txt
OPENER
chmod +x "$work/browser_stand_in.sh"
export KESTRION_BROWSER_OPENER="$(windows_path "$work/browser_stand_in.sh")"

echo "== end to end: kestrion.exe under Wine"
"$store_sim" --port 0 --tls-dir "$work/tls" --user demo --password demo1234 >"$work/sim.log" 2>&1 &
pids+=($!)
wait_for "$work/sim.log" "store_sim listening on " 1 60 || { cat "$work/sim.log"; exit 1; }
store_url="$(grep -m1 '^store_sim listening on ' "$work/sim.log" | sed 's/^store_sim listening on //')"

cp "$exe" "$work/station/kestrion.exe"
start_station() {
  (
    cd "$work/station"
    exec env "APP_server.http_domain=127.0.0.1:8000" "APP_store.base_url=$store_url" \
      "APP_store.ca_file=$(windows_path "$work/tls/ca.pem")" KESTRION_LOG_STYLE=auto \
      "$wine" kestrion.exe >>"$work/out.txt" 2>>"$work/err.txt"
  ) &
  station=$!
  pids+=("$station")
}
: >"$work/out.txt"
: >"$work/err.txt"
start_station
check "WebSocket service listening" wait_for "$work/err.txt" "listening on http://127.0.0.1:3030" 1 120
check "front end answers" wait_http

page="$(curl -s -o "$work/admin.html" -w '%{http_code}' http://127.0.0.1:8000/)"
check "GET / in administrator mode" [ "$page" = 200 ]
check "GET /healthcheck" [ "$(curl -s http://127.0.0.1:8000/healthcheck)" = OK ]
check "WebSocket reply" [ "$("$ws_send" "hello")" = "Unknown message type" ]

replies="$("$ws_send" --linger 3000 "create_credentials,demo,demo1234")"
check "credentials created" contains "$replies" "Successfully created credentials for user: demo. Credentials stored at: "
check "switch to public mode" contains "$replies" "State changed to Public"
check "credentials file beside the exe" [ -f "$work/station/credentials.json" ]
check "public mode reached" wait_for "$work/out.txt" "Server state: public" 1 60
check "WebSocket service back" wait_for "$work/err.txt" "listening on http://127.0.0.1:3030" 2 120

page="$(curl -s -o "$work/public.html" -w '%{http_code}' http://127.0.0.1:8000/)"
check "GET / in public mode" [ "$page" = 200 ]
check "public page differs from the administrator page" differ "$work/admin.html" "$work/public.html"

# The first login may find the store unreachable (Wine's Schannel now and then fails a TLS
# handshake, "schannel: error 0x00000008"): the station then tries again by itself. Asking for the
# state also asks for a try at once.
store_ready() {
  for ((i = 0; i < 120; i++)); do
    contains "$("$ws_send" "get_status" 2>/dev/null || true)" '"store":"ready"' && return 0
    sleep 1
  done
  return 1
}
check "store ready" store_ready
if grep -q "Store not reachable: " "$work/out.txt"; then
  echo "note: the first store login failed; the station logged in again by itself"
fi
reply="$("$ws_send" "add_item,84-1008EA,EA,2" || true)"
check "add_item through the store (HTTPS, store.ca_file)" [ "$reply" = "Successfully added item: 84-1008EA, unit: EA, qty: 2" ]
reply="$("$ws_send" "get_cart")"
check "get_cart" contains "$reply" "84-1008EA"

# Manufacturers' barcodes: read, linked once (kept in kestrion.db), then added.
box=']d2010952012345678817281231''10LOT7'$'\x1d''21SN1'
reply="$("$ws_send" "scan,$box")"
check "an unknown GS1 barcode is read" contains "$reply" 'Unknown barcode: {"key":"09520123456788","scheme":"gs1"'
check "its lot and serial" contains "$reply" '"lot":"LOT7","serial":"SN1","expiry":"2028-12-31"'
reply="$("$ws_send" "link_barcode,09520123456788,84-1008EA,EA,1")"
check "barcode linked" [ "$reply" = "Linked barcode 09520123456788 to 84-1008EA, unit: EA, qty: 1" ]
replies="$("$ws_send" --linger 2000 "scan,$box")"
check "the linked barcode adds its line" contains "$replies" "Successfully added item: 84-1008EA, unit: EA, qty: 1"
check "after what the barcode said" contains "$replies" 'barcode,{"key":"09520123456788"'
reply="$("$ws_send" 'scan,+A99912345670/$$3281231LOT9Q')"
check "an HIBC barcode is read" contains "$reply" 'Unknown barcode: {"key":"+A99912345670","scheme":"hibc"'
check "/links.csv holds the link" contains "$(curl -s http://127.0.0.1:8000/links.csv)" "09520123456788,84-1008EA,EA,1"

sheet="$("$ws_send" "create_barcodes_from_cart,84-1008EA,EA,2,22-4410BX,BX,1")"
check "barcode sheet generated" contains "$sheet" "barcodes_"
sheet_dir="${sheet%%/*}"
check "sheet page served" [ "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:8000/barcodes/$sheet")" = 200 ]
for i in 0 1; do
  curl -s -o "$work/qr$i.png" "http://127.0.0.1:8000/barcodes/$sheet_dir/qrcode_$i.png"
done
# Each code on the sheet scans as one unit of its line.
check "QR image 0 decodes" [ "$(zbarimg -q --raw "$work/qr0.png" 2>/dev/null)" = "84-1008EA,EA,1" ]
check "QR image 1 decodes" [ "$(zbarimg -q --raw "$work/qr1.png" 2>/dev/null)" = "22-4410BX,BX,1" ]
# The console shows the directory quoted, backslashes doubled.
win_temp="$("$wine" cmd /c echo %TEMP% 2>/dev/null | tr -d '\r')"
temp_line="$(grep -m1 'Temporary directory created: ' "$work/out.txt" || true)"
check "sheet directory in the Windows temporary directory ($win_temp)" \
  contains "$temp_line" "\"${win_temp//\\/\\\\}\\\\$sheet_dir\""
check "sheet directory on disk" [ -n "$(find "$WINEPREFIX/drive_c/users" -maxdepth 5 -type d -name "$sheet_dir")" ]

# The scan journal: kestrion.db beside the exe, read back through the export.
check "journal file beside the exe" [ -f "$work/station/kestrion.db" ]
curl -s -D "$work/history.head" -o "$work/history.csv" "http://127.0.0.1:8000/history.csv"
check "/history.csv is CSV" grep -qi '^Content-Type: text/csv; charset=utf-8' "$work/history.head"
check "/history.csv starts with the byte order mark and the header row" \
  [ "$(head -c 96 "$work/history.csv")" = $'\xEF\xBB\xBFtime,scan,product_code,unit,quantity,state,detail,store_status,duration_ms,lot,expiry,serial\r' ]
check "/history.csv holds the addition, confirmed by the cart" grep -q ',"84-1008EA,EA,2",84-1008EA,EA,2,confirmed,' "$work/history.csv"
check "/history.csv holds the sheet" grep -q ',sheet,"2 lines, total 3; ' "$work/history.csv"
# Who can reach it: a foreign Host name is refused before anything is read; in Public mode the
# account cannot be swapped from outside; Wine names no socket owners, which the station says once.
check "/history.csv for a foreign Host: 421" \
  [ "$(curl -s -o /dev/null -w '%{http_code}' -H 'Host: evil.example:8000' http://127.0.0.1:8000/history.csv)" = 421 ]
replies="$("$ws_send" "create_credentials,intruder,pw")"
check "create_credentials refused in public mode" contains "$replies" "Failed to create credentials: the station already has an account"
check "credentials file unchanged" absent -q intruder "$work/station/credentials.json"
check "no socket owners under Wine, said once" [ "$(grep -cF 'This system does not say which user a connection comes from' "$work/out.txt")" = 1 ]

kill -INT "$station"
status=0
wait "$station" || status=$?
check "Ctrl+C ends with status 0" [ "$status" = 0 ]
check "no password on the console" absent demo1234 "$work/out.txt" "$work/err.txt"

if ((failures)); then
  echo "--- station stdout"; cat "$work/out.txt"
  echo "--- station stderr"; cat "$work/err.txt"
fi

# ---- desktop behaviour: the browser opening and a second start --------------------------------
echo "== desktop: kestrion.exe opens its page, and a second start shows the running station"
# The end-to-end station above ran with the Windows default (station.open_browser on).
check "the page opened once, not again after the switch to public mode" \
  [ "$(cat "$work/station/opened.txt" 2>/dev/null)" = "http://127.0.0.1:8000" ]
desk="$work/desktop"
mkdir -p "$desk/first" "$desk/second"
cp "$exe" "$desk/first/kestrion.exe"
cp "$exe" "$desk/second/kestrion.exe"
(
  cd "$desk/first"
  exec env "APP_server.http_domain=127.0.0.1:8000" "APP_station.open_browser=false" \
    "$wine" kestrion.exe >"$desk/first/out.txt" 2>"$desk/first/err.txt"
) &
first=$!
pids+=("$first")
check "first station listening" wait_for "$desk/first/err.txt" "listening on http://127.0.0.1:3030" 1 120
check "first station's front end answers" wait_http
status=0
(cd "$desk/second" && exec env "APP_server.http_domain=127.0.0.1:8000" "APP_station.open_browser=true" \
  "$wine" kestrion.exe >"$desk/second/out.txt" 2>"$desk/second/err.txt") || status=$?
check "second start ends with status 0" [ "$status" = 0 ]
check "second start prints the one line" [ "$(tr -d '\r' <"$desk/second/out.txt")" = \
  "Kestrion is already running at http://127.0.0.1:8000; opening it in the browser." ]
check "second start opened the running station's page" wait_for "$desk/second/opened.txt" "http://127.0.0.1:8000" 1 30
check "first station still serves pages" [ "$(curl -s http://127.0.0.1:8000/healthcheck)" = OK ]
check "first station still answers on the WebSocket" [ "$("$ws_send" "hello")" = "Unknown message type" ]
check "first station opened nothing" [ ! -e "$desk/first/opened.txt" ]
kill -INT "$first" 2>/dev/null || true
status=0
wait "$first" || status=$?
check "first station ends on Ctrl+C with status 0" [ "$status" = 0 ]
if ((failures)); then
  for f in first/out first/err second/out second/err; do echo "--- $f"; cat "$desk/$f.txt"; done
fi
# ---- end of desktop behaviour ------------------------------------------------------------------

if [[ -f "$build/kestrion/CTestTestfile.cmake" && -d "$build/kestrion/tests" ]]; then
  echo "== GoogleTest programs under Wine"
  # A failed case runs once more: under load Wine now and then fails to start a test program at
  # all (no output, a few milliseconds); a case that fails twice fails the run.
  (cd "$build/kestrion" && ctest --output-on-failure -j 2 --repeat until-pass:2) || failures=$((failures + 1))
fi

if ((failures)); then
  echo "Windows tests: $failures failed" >&2
  exit 1
fi
echo "Windows tests: all passed"
