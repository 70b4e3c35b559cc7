#!/usr/bin/env bash
# Linux: the program without a display, and with its display going away under the window.
# Each ends with status 0 (never the 1 of "settings written"), one line on standard error,
# and no output file.
# Usage: startup_test.sh PROGRAM
set -uo pipefail
program=$1
work=$(mktemp -d)
server=""
# Only what this test started, once it has: a bare kill 0 would end the whole group.
trap 'for p in ${pid:-} $server; do kill "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
kind=linux
. "$(cd "$(dirname "$0")" && pwd)/lib.sh"

printf 'nick=KELPA_NICK\r\n' >"$work/DCPlusPlus.tml"
cp "$program" "$work/kelpa"

# Checks case $2: exit status $1, one line on standard error that matches $3, no output.
check() {
  local status=$1 name=$2 pattern=$3
  [[ $status == 0 ]] || fail "$name: exit status $status, expected 0"
  local lines
  lines=$(wc -l <"$work/stderr")
  [[ $lines == 1 ]] || fail "$name: $lines lines on standard error, expected 1"
  grep -q "^kelpa: .*$pattern" "$work/stderr" || fail "$name: standard error: $(cat "$work/stderr")"
  [[ -e $work/DCPlusPlus.xml ]] && fail "$name: an output was written"
}

echo "== no display at all, and a display that is not there"
(cd "$work" && env -u DISPLAY ./kelpa 2>"$work/stderr")
check $? "DISPLAY unset" "DISPLAY is not set"
(cd "$work" && DISPLAY=:4711 ./kelpa 2>"$work/stderr")
check $? "DISPLAY=:4711" '":4711"'

echo "== the display goes away while the window is open"
fdfile=$work/display
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [[ -s $fdfile ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$fdfile")"
(cd "$work" && exec ./kelpa 2>"$work/stderr") &
pid=$!
window KELPA >/dev/null || fail "the window did not appear"
kill "$server"
finish
check "$status" "display lost" "connection to the display was lost"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all start-up checks passed"
