#!/usr/bin/env bash
# Runs the real program against broken templates, settings files, outputs and disks, and
# checks for each: what the user sees, the exit status, that the template and an existing
# output are byte for byte as they were (unless the output was written), and that no
# temporary file is left. Prints the results as a table.
# Usage: fault_matrix.sh linux|win32|win64 PROGRAM [HOLD_FILE_EXE]
set -uo pipefail
kind=$1
program=$2
hold_file=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
: "${DISPLAY:?the fault matrix needs an X display}"

work=$(mktemp -d)
mounted=""
cleanup() {
  kill "${pid:-0}" 2>/dev/null || true
  [[ -n $mounted ]] && umount "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
. "$here/lib.sh"

template=$'<Nick>KELPA_NICK</Nick>\r\n<Ip>KELPA_IP</Ip>\r\n<Lang>KELPA_LANG</Lang>\r\n\xe9\xff end'
old_output='old settings'
rows=()

# sha256 of every regular file below $1, with its path: the state a case must not change.
snapshot() {
  (cd "$1" && find . \( -type f -o -type d -o -type l \) ! -name 'kelpa' ! -name 'kelpa.exe' \
    -print0 | sort -z | xargs -0 -I{} sh -c \
    'if [ -f "{}" ] && [ ! -L "{}" ]; then printf "%s %s\n" "{}" "$(sha256sum <"{}" | cut -c1-16)"; else printf "%s\n" "{}"; fi')
}

# Drives one case in $folder: Enter in the window, Enter on a file-error box if one comes.
# $1 name, $2 expected box (box|none), $3 expected status, $4 the file the program writes
# when it succeeds (relative to $folder), or "" when nothing may change.
drive() {
  local name=$1 want_box=$2 want_status=$3 written=$4
  local before after seen=none status
  before=$(snapshot "$folder")
  start "$folder"
  local id
  if ! id=$(window KELPA); then
    fail "$name: the window did not appear"
    rows+=("| $name | no window | - | - |")
    kill "$pid" 2>/dev/null
    return
  fi
  press "$id" Return
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || break
    local box
    box=$(xdotool search --onlyvisible --name '^File Error$' 2>/dev/null | head -n1)
    if [[ -n $box ]]; then
      seen=box
      press "$box" Return
      break
    fi
    sleep 0.1
  done
  finish
  after=$(snapshot "$folder")
  if [[ -n $written ]]; then
    # Only the written file may differ, and nothing else may appear.
    before=$(grep -v "^\./$written\( \|$\)" <<<"$before")
    after=$(grep -v "^\./$written\( \|$\)" <<<"$after")
  fi
  local intact=yes
  [[ $before == "$after" ]] || intact=no
  [[ $seen == "$want_box" ]] || fail "$name: expected $want_box, saw $seen"
  [[ $status == "$want_status" ]] || fail "$name: exit status $status, expected $want_status"
  if [[ $intact == no ]]; then
    fail "$name: files changed or left behind:"
    diff <(echo "$before") <(echo "$after")
  fi
  local shown="nothing"
  [[ $seen == box ]] && shown="File Error box"
  rows+=("| $name | $shown | $status | $intact |")
}

new_case() {
  folder=$(mktemp -d -p "$work")
}

settings() {
  printf '%s' "$1" >"$folder/kelpa.INI"
}

with_template() {
  printf '%s' "$template" >"$folder/DCPlusPlus.tml"
}

with_old_output() {
  printf '%s' "$old_output" >"$folder/${1:-DCPlusPlus.xml}"
}

echo "== the fault matrix ($kind)"

new_case; with_old_output
drive "template missing" box 2 ""

new_case; mkdir "$folder/DCPlusPlus.tml"; with_old_output
drive "template is a folder" box 2 ""

if [[ $kind == win* && -n $hold_file ]]; then
  new_case; with_template; with_old_output
  (cd "$folder" && exec "${wine_launcher[@]}" "$hold_file" DCPlusPlus.tml "$work/release" >"$work/hold.log" 2>&1) &
  holder=$!
  for _ in $(seq 100); do grep -q holding "$work/hold.log" 2>/dev/null && break; sleep 0.1; done
  drive "template locked by another program" box 2 ""
  touch "$work/release"
  wait "$holder"
fi

new_case; : >"$folder/DCPlusPlus.tml"; with_old_output
drive "template empty" none 1 DCPlusPlus.xml
[[ -f $folder/DCPlusPlus.xml && ! -s $folder/DCPlusPlus.xml ]] ||
  fail "template empty: the output is not an empty file"

new_case; with_template; with_old_output; settings $'[Main]\r\nofile=\r\n'
drive "ofile present but empty" box 2 ""

new_case; with_template; settings $'[Main]\r\nofile=.\\missing\\out.xml\r\n'
drive "output folder missing" box 2 ""

new_case; with_template; with_old_output; chmod a-w "$folder/DCPlusPlus.xml"
drive "output read-only" box 2 ""

new_case; with_template; mkdir "$folder/DCPlusPlus.xml"
drive "output is a folder" box 2 ""

new_case; with_template; settings $'[Main]\r\nofile=DCPlusPlus.tml\r\n'
drive "output is the template, another spelling" box 2 ""

new_case; with_template; ln -s DCPlusPlus.tml "$folder/link.xml"
settings $'[Main]\r\nofile=link.xml\r\n'
drive "output is a symbolic link to the template" box 2 ""

new_case; with_template; ln "$folder/DCPlusPlus.tml" "$folder/hard.xml"
settings $'[Main]\r\nofile=hard.xml\r\n'
drive "output is a hard link to the template" box 2 ""

new_case; mkdir "$folder/full"
if mount -t tmpfs -o size=64k kelpa-full "$folder/full" 2>/dev/null; then
  mounted=$folder/full
  head -c 300000 /dev/zero | tr '\0' 'x' >"$folder/DCPlusPlus.tml"
  with_old_output full/out.xml
  settings $'[Main]\r\nofile=.\\full\\out.xml\r\n'
  drive "disk full" box 2 ""
  umount "$mounted" && mounted=""
else
  rows+=("| disk full | skipped: mounting a tmpfs needs root | - | - |")
fi

new_case; with_template; mkdir "$folder/kelpa.INI"
drive "settings file is a folder" none 1 DCPlusPlus.xml
grep -q '<Lang>.\\russian.xml</Lang>' "$folder/DCPlusPlus.xml" 2>/dev/null ||
  fail "settings file is a folder: the defaults were not used"

new_case; with_template
printf '\xff\xfe' >"$folder/kelpa.INI"
printf '[Main]\r\nofile=.\\utf16.xml\r\nlangfile=lang16\r\n' | iconv -f ASCII -t UTF-16LE >>"$folder/kelpa.INI"
drive "settings file in UTF-16 with a byte-order mark" none 1 utf16.xml
grep -q '<Lang>lang16</Lang>' "$folder/utf16.xml" 2>/dev/null ||
  fail "UTF-16 settings file: its values were not used"

new_case; with_template; with_old_output
settings "[Main]"$'\r\n'"ifile=$(head -c 5000 /dev/zero | tr '\0' 'a')"$'\r\n'
drive "settings file with a 5000-byte ifile" box 2 ""

echo
echo "| case | the user sees | exit status | files intact, none left |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the fault matrix passed"
