#!/usr/bin/env bash
# Drives the whole program on the X display like a user: a refused close request, a typed
# nick with markup characters and Enter (written XML-safe into an XML output, verbatim into
# another); then a missing template, the file-error box and Enter on it.
# Usage: program_test.sh linux|win32|win64 PROGRAM
set -euo pipefail
kind=$1
program=$2
here=$(cd "$(dirname "$0")" && pwd)
: "${DISPLAY:?the end-to-end test needs an X display}"

work=$(mktemp -d)
trap 'kill "${pid:-0}" 2>/dev/null || true; rm -rf "$work"' EXIT
cc -o "$work/wm_close" "$here/wm_close.c" -lX11
. "$here/lib.sh"

# Markup characters in the nick: an XML output must still parse.
nick=$'V<a&s"y\'a>'
# Replaces the nick in window $1 with $nick, presses Enter and waits for the program's end.
type_nick_and_enter() {
  press "$1" End
  xdotool key --repeat 40 --delay 20 BackSpace
  xdotool type --delay 50 "$nick"
  sleep 0.3
  xdotool key Return
  finish
}

echo "== writes the settings from the fields"
folder=$(mktemp -d -p "$work")
printf 'nick=KELPA_NICK\r\nlang=KELPA_LANG\r\nip=KELPA_IP\r\n' >"$folder/DCPlusPlus.tml"
start "$folder"
id=$(window KELPA) || fail "the window did not appear"
"$work/wm_close" "$id"
# Judged by the window, watched for 5 s: a program that lets the close through takes the
# window down soon (under Wine on a busy host, more than a second), and ends some time later.
for _ in $(seq 50); do
  shown=$(xdotool search --onlyvisible --name '^KELPA$' 2>/dev/null || true)
  grep -qx "$id" <<<"$shown" || break
  sleep 0.1
done
grep -qx "$id" <<<"$shown" || fail "a close request before Next closed the window"
kill -0 "$pid" 2>/dev/null || fail "a close request before Next ended the program"
[[ -e $folder/DCPlusPlus.xml ]] && fail "a refused close wrote the output"
type_nick_and_enter "$id"
[[ $status == 1 ]] || fail "exit status $status, expected 1"
output=$(cat "$folder/DCPlusPlus.xml" 2>/dev/null || true)
grep -qF $'nick=V&lt;a&amp;s&quot;y&apos;a&gt;\r' <<<"$output" ||
  fail "nick not written XML-safe: $output"
grep -qF $'lang=.\\russian.xml\r' <<<"$output" || fail "language file not written: $output"
grep -q 'KELPA_' <<<"$output" && fail "a placeholder is left: $output"

echo "== an output that is not XML gets the nick verbatim"
folder=$(mktemp -d -p "$work")
printf 'nick=KELPA_NICK\r\n' >"$folder/DCPlusPlus.tml"
printf '[Main]\r\nofile=.\\settings.txt\r\n' >"$folder/kelpa.INI"
start "$folder"
id=$(window KELPA) || fail "the window did not appear"
type_nick_and_enter "$id"
[[ $status == 1 ]] || fail "exit status $status, expected 1"
output=$(cat "$folder/settings.txt" 2>/dev/null || true)
[[ $output == "nick=$nick"$'\r' ]] || fail "nick not written verbatim: $output"

echo "== a missing template shows the file-error box and keeps the old output"
folder=$(mktemp -d -p "$work")
printf 'old settings' >"$folder/DCPlusPlus.xml"
start "$folder"
id=$(window KELPA) || fail "the window did not appear"
press "$id" Return
box=$(window "File Error") || fail "the file-error box did not appear"
press "$box" Return
finish
[[ $status == 2 ]] || fail "exit status $status, expected 2"
[[ $(cat "$folder/DCPlusPlus.xml") == "old settings" ]] || fail "the old output was changed"

# Code page 1252 under Wine (and UTF-8 file names); a UTF-8 locale on Linux.
echo "== in a folder named Клиент the settings beside the program are read and the output written"
folder="$work/Клиент"
mkdir "$folder"
printf 'nick=KELPA_NICK\r\n' >"$folder/in.tml"
printf '[Main]\r\nifile=.\\in.tml\r\nofile=.\\out.txt\r\n' >"$folder/kelpa.INI"
LC_ALL=C.UTF-8 start "$folder"
id=$(window KELPA) || fail "the window did not appear"
type_nick_and_enter "$id"
[[ $status == 1 ]] || fail "exit status $status, expected 1"
output=$(cat "$folder/out.txt" 2>/dev/null || true)
[[ $output == "nick=$nick"$'\r' ]] || fail "the settings' output was not written: $output"

# The real client reads a numeric character reference (&#1055;) as nothing at all, so what the
# code page lacks stays '?' in an XML output too: under code page 1252 the client reads the
# default nick as ten '?' and the number, on Linux in UTF-8 whole.
echo "== the default nick reaches a real client as the program wrote it"
if command -v eiskaltdcpp-daemon >/dev/null; then
  . "$e2e_root/tests/packages/client.sh"
  folder=$(mktemp -d -p "$work")
  if [[ $kind == win* ]]; then
    cp "$e2e_root/resources/DCPlusPlus.tml" "$folder/"
  else
    iconv -f CP1251 -t UTF-8 "$e2e_root/resources/DCPlusPlus.tml" |
      sed 's/encoding="windows-1251"/encoding="UTF-8"/' >"$folder/DCPlusPlus.tml"
  fi
  LC_ALL=C.UTF-8 start "$folder"
  id=$(window KELPA) || fail "the window did not appear"
  press "$id" Return
  finish
  [[ $status == 1 ]] || fail "exit status $status, expected 1"
  if read_nick=$(client_read "$folder/DCPlusPlus.xml" Nick); then
    expected='^ПоменяйНик\([0-9]+\)$'
    [[ $kind == win* ]] && expected='^\?{10}\([0-9]+\)$'
    [[ $read_nick =~ $expected ]] ||
      fail "the client read the default nick as [$read_nick]: $(grep Nick "$folder/DCPlusPlus.xml")"
  else
    fail "the client did not read $folder/DCPlusPlus.xml"
  fi
else
  echo "not tried: eiskaltdcpp-daemon is not installed"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all end-to-end checks passed"
