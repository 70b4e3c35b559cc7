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
# Only the program this test started, once it has: a bare kill 0 would end the whole group.
trap '[[ -z ${pid:-} ]] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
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

# An XML output gets the values in the encoding its template declares, whatever the system's
# own: the real client reads each value whole where that encoding holds it, and '?' where not.
echo "== a real client reads the values in the encoding the template declares"
if command -v eiskaltdcpp-daemon >/dev/null; then
  . "$e2e_root/tests/packages/client.sh"
  # The shipped example template (windows-1251), and copies declaring other encodings.
  example=$e2e_root/resources/DCPlusPlus.tml
  declaring() {
    sed "1s/encoding=\"windows-1251\"/encoding=\"$1\"/" "$example" >"$work/declaring-$1.tml"
    echo "$work/declaring-$1.tml"
  }
  # A Russian locale, made in a private folder: under Wine its ANSI code page is windows-1251.
  mkdir -p "$work/locale"
  localedef -i ru_RU -f UTF-8 "$work/locale/ru_RU.UTF-8" >"$work/localedef.log" 2>&1 ||
    fail "cannot make the ru_RU.UTF-8 locale: $(tail -n2 "$work/localedef.log")"

  # run_with TEMPLATE LOCALE NICK [SETTINGS]: the program in a fresh folder `folder` with
  # TEMPLATE in LOCALE, and SETTINGS as its kelpa.INI; NICK typed (the default nick kept when
  # empty), then Enter.
  run_with() {
    folder=$(mktemp -d -p "$work")
    cp "$1" "$folder/DCPlusPlus.tml"
    [[ -n ${4:-} ]] && printf '%s' "$4" >"$folder/kelpa.INI"
    LOCPATH="$work/locale" LC_ALL=$2 start "$folder"
    id=$(window KELPA) || fail "the window did not appear"
    if [[ -n $3 ]]; then
      press "$id" End
      xdotool key --repeat 40 --delay 20 BackSpace
      # Each letter outside the keyboard's map takes a new key mapping: slowly, so none is lost.
      sleep 0.3
      xdotool type --delay 120 "$3"
      sleep 0.3
    fi
    press "$id" Return
  }
  # expect_nick PATTERN: the program ended with 1 and the client reads a nick matching PATTERN.
  expect_nick() {
    finish
    [[ $status == 1 ]] || fail "exit status $status, expected 1"
    if read_nick=$(client_read "$folder/DCPlusPlus.xml" Nick); then
      [[ $read_nick =~ $1 ]] ||
        fail "the client read the nick as [$read_nick], expected [$1]: $(grep Nick "$folder/DCPlusPlus.xml")"
    else
      fail "the client did not read $folder/DCPlusPlus.xml"
    fi
  }

  echo "-- the shipped template (windows-1251) and the default nick"
  run_with "$example" C.UTF-8 ""
  expect_nick '^ПоменяйНик\([0-9]+\)$'
  echo "-- a windows-1251 template and a typed nick with markup"
  run_with "$example" C.UTF-8 'Вася<&>'
  expect_nick '^Вася<&>$'
  echo "-- an ISO-8859-1 template and a Cyrillic nick"
  run_with "$(declaring ISO-8859-1)" C.UTF-8 'Вася'
  expect_nick '^\?\?\?\?$'
  echo "-- a UTF-8 template and a nick with Cyrillic and Latin letters"
  run_with "$(declaring UTF-8)" C.UTF-8 'Жé'
  expect_nick '^Жé$'
  if [[ $kind == win* ]]; then
    echo "-- code page 1251: a windows-1252 template and a typed Café"
    run_with "$(declaring windows-1252)" ru_RU.UTF-8 'Café'
    expect_nick '^Café$'
    echo "-- code page 1251: the shipped template gets the nick in windows-1251 as before"
    run_with "$example" ru_RU.UTF-8 'Вася<&>'
    expect_nick '^Вася<&>$'
    ip=$(sed -n 's|.*<ExternalIp type="string">\(.*\)</ExternalIp>.*|\1|p' "$folder/DCPlusPlus.xml")
    LC_ALL=C sed -e 's/KELPA_NICK/\xc2\xe0\xf1\xff\&lt;\&amp;\&gt;/' -e 's/KELPA_LANG/.\\russian.xml/' \
      -e "s/KELPA_IP/$ip/" "$example" >"$work/expected.xml"
    cmp -s "$work/expected.xml" "$folder/DCPlusPlus.xml" ||
      fail "the shipped template's output differs: $(diff "$work/expected.xml" "$folder/DCPlusPlus.xml")"
    echo "-- code page 1251: an output that is not XML gets the nick in the code page, verbatim"
    run_with "$(declaring windows-1252)" ru_RU.UTF-8 'Вася<&>' $'[Main]\r\nofile=.\\settings.txt\r\n'
    finish
    [[ $status == 1 ]] || fail "exit status $status, expected 1"
    LC_ALL=C grep -qF $'<Nick type="string">\xc2\xe0\xf1\xff<&></Nick>' "$folder/settings.txt" ||
      fail "the nick is not in windows-1251 verbatim: $(grep Nick "$folder/settings.txt")"
  fi
  echo "-- a template declaring an encoding the program cannot write, and a Cyrillic nick"
  run_with "$(declaring EBCDIC-FOO)" C.UTF-8 'Вася'
  box=$(window "File Error") || fail "the file-error box did not appear"
  press "$box" Return
  finish
  [[ $status == 2 ]] || fail "exit status $status, expected 2"
  [[ -e $folder/DCPlusPlus.xml ]] && fail "an output was written in an encoding it does not declare"
  if [[ $kind == linux ]]; then
    [[ $(cat "$work/stderr") == 'kelpa: the template declares an encoding this program cannot write: EBCDIC-FOO' ]] ||
      fail "the cause on standard error: $(cat "$work/stderr")"
  fi
else
  echo "not tried: eiskaltdcpp-daemon is not installed"
fi

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all end-to-end checks passed"
