#!/usr/bin/env bash
# Linux: the program without a display, without fonts, short of memory or file handles, and
# with its display going away under the window. Each ends with status 0 (never the 1 of
# "settings written"), a line on standard error that says why, and no output file. And a run
# that shows the window and the File Error box leaves nothing in the home folder.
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

# The same for a start-up where libraries may add lines of their own before the program's:
# the last one is the program's.
check_last() {
  local status=$1 name=$2 pattern=$3
  [[ $status == 0 ]] || fail "$name: exit status $status, expected 0"
  tail -n1 "$work/stderr" | grep -q "^kelpa: .*$pattern" ||
    fail "$name: standard error: $(cat "$work/stderr")"
  [[ -e $work/DCPlusPlus.xml ]] && fail "$name: an output was written"
}

fdfile=$work/display
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [[ -s $fdfile ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$fdfile")"

echo "== no font to draw with"
# A fontconfig configuration that names no font folder, and too few file handles to read
# any: the display is there, but no box can be drawn without a font. FLTK says so in its own
# words first, then gives up; the program's line comes last.
printf '<?xml version="1.0"?>\n<fontconfig></fontconfig>\n' >"$work/no-fonts.conf"
(cd "$work" && FONTCONFIG_FILE=$work/no-fonts.conf ./kelpa 2>"$work/stderr")
check_last $? "no fonts" "No font can be opened"
# Four handles: standard input, output and error and the display's connection. Whatever the
# test itself was handed is closed first.
close_inherited() {
  local self=$BASHPID fd
  for fd in $(ls "/proc/$self/fd"); do
    ((fd > 2)) && eval "exec $fd>&-"
  done
}
(cd "$work" && exec 2>"$work/stderr" && close_inherited && ulimit -n 4 && exec ./kelpa)
check_last $? "ulimit -n 4" "No font can be opened"

echo "== short of memory at each step of the start"
# Where the limit falls decides which step fails: the loader (127, before the program runs),
# the fonts (the program's own check, or the toolkit's exit after its own message), or none
# (the window opens, and the run is ended here). No limit may give status 1.
failed_for_fonts=0
for limit in $(seq 14000 500 20000); do
  (cd "$work" && ulimit -v "$limit" && exec timeout 2 ./kelpa 2>"$work/stderr")
  status=$?
  case $status in
    0)
      check_last 0 "ulimit -v $limit" "font"
      failed_for_fonts=$((failed_for_fonts + 1))
      ;;
    124 | 127) ;;
    *) fail "ulimit -v $limit: exit status $status: $(cat "$work/stderr")" ;;
  esac
done
echo "a font failure at $failed_for_fonts of the limits"

echo "== the window and the File Error box leave nothing in the home folder"
# A folder without the template: Next gives the File Error box.
empty=$work/empty
mkdir "$empty" "$work/home" "$work/config"
cp "$program" "$empty/kelpa"
(cd "$empty" && exec env -u XDG_STATE_HOME -u XDG_CACHE_HOME -u XDG_DATA_HOME \
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" ./kelpa 2>"$work/stderr") &
pid=$!
if id=$(window KELPA); then
  confirm_and_answer_box "$id"
  [[ $box == yes ]] || fail "no File Error box came"
else
  fail "the window did not appear"
fi
finish
[[ $status == 2 ]] || fail "the File Error run: exit status $status, expected 2"
left=$(cd "$work" && find home config -mindepth 1)
[[ -z $left ]] || fail "left behind: $left"

echo "== the display goes away while the window is open"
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
