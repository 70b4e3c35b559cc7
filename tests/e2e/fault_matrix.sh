#!/usr/bin/env bash
# Runs the real program against broken templates, settings files, outputs and disks, and
# checks for each: what the user sees, the exit status, that the template and an existing
# output are byte for byte as they were (unless the output was written), that no temporary
# file is left, and on Linux the cause the program prints on standard error. Prints the
# results as a table.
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
  # Only the program this test started, once it has: a bare kill 0 would end the whole group.
  [[ -z ${pid:-} ]] || kill "$pid" 2>/dev/null || true
  [[ -n $mounted ]] && umount "$mounted" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
. "$here/lib.sh"
# The state folder of the running user (journals and locks), away from the real home.
export XDG_STATE_HOME=$work/state
# The locks' runtime folder is the same one here.
export XDG_RUNTIME_DIR=$work/state
mkdir -p "$XDG_STATE_HOME"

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
# $1 name, $2 expected box (box|none), $3 expected status, $4 the files the program writes
# when it succeeds (relative to $folder, several joined by \|), or "" when nothing may
# change, $5 the cause the Linux build must print ("kelpa: cannot ..."), or "" for none;
# $6 the numeric user to run the program as (Linux), or nothing.
drive() {
  local name=$1 want_box=$2 want_status=$3 written=$4 want_cause=$5 user=${6:-}
  local before after seen=none status
  before=$(snapshot "$folder")
  rm -f "$work/stderr"
  start "$folder" "$user"
  local id
  if ! id=$(window KELPA); then
    fail "$name: the window did not appear"
    rows+=("| $name | no window | - | - | - |")
    kill "$pid" 2>/dev/null
    return
  fi
  limit_file_size
  local box
  confirm_and_answer_box "$id"
  [[ $box == yes ]] && seen=box
  finish
  after=$(snapshot "$folder")
  if [[ -n $written ]]; then
    # Only the written file may differ, and nothing else may appear.
    before=$(grep -v "^\./\($written\)\( \|$\)" <<<"$before")
    after=$(grep -v "^\./\($written\)\( \|$\)" <<<"$after")
  fi
  local intact=yes
  [[ $before == "$after" ]] || intact=no
  [[ $seen == "$want_box" ]] || fail "$name: expected $want_box, saw $seen"
  [[ $status == "$want_status" ]] || fail "$name: exit status $status, expected $want_status"
  if [[ $intact == no ]]; then
    fail "$name: files changed or left behind:"
    diff <(echo "$before") <(echo "$after")
  fi
  local cause="-"
  if [[ $kind == linux ]]; then
    cause=$(grep '^kelpa: ' "$work/stderr" 2>/dev/null || true)
    [[ $cause == "$want_cause" ]] ||
      fail "$name: standard error said '$cause', expected '$want_cause'"
    cause=${cause:-nothing}
    ((${#cause} > 120)) && cause="${cause:0:60}…${cause: -30}"
    cause=${cause//|/\\|}
  fi
  local shown="nothing"
  [[ $seen == box ]] && shown="File Error box"
  rows+=("| $name | $shown | $status | $intact | $cause |")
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
drive "template missing" box 2 "" \
  "kelpa: cannot open the template: ./DCPlusPlus.tml: No such file or directory"

new_case; mkdir "$folder/DCPlusPlus.tml"; with_old_output
drive "template is a folder" box 2 "" \
  "kelpa: cannot open the template: ./DCPlusPlus.tml: Is a directory"

new_case; mkfifo "$folder/DCPlusPlus.tml"; with_old_output
drive "template is a pipe" box 2 "" \
  "kelpa: cannot open the template: ./DCPlusPlus.tml: not a regular file"

# What Notepad's "Unicode" makes: read byte by byte it would end at its first NUL.
new_case; printf '\xff\xfe<\0a\0>\0K\0' >"$folder/DCPlusPlus.tml"; with_old_output
drive "template in UTF-16 with a byte-order mark" box 2 "" \
  "kelpa: cannot read the template: ./DCPlusPlus.tml: the template is UTF-16 text; save it as UTF-8 or in the system's code page"

if [[ $kind == linux ]]; then
  new_case; ln -s /dev/urandom "$folder/DCPlusPlus.tml"; with_old_output
  drive "template is a device (a link to /dev/urandom)" box 2 "" \
    "kelpa: cannot open the template: ./DCPlusPlus.tml: not a regular file"

  # The cause stays one line whatever bytes its path holds.
  new_case; with_template; ln -s $'gone\nfolder\xff/out.xml' "$folder/DCPlusPlus.xml"
  drive "an output whose path holds a line break and a byte outside UTF-8" box 2 "" \
    "kelpa: cannot create a temporary file: ./gone\\nfolder\\xff: No such file or directory"

  # Where /proc is missing (a container, a chroot), the settings are still found and an
  # existing output is still replaced.
  if unshare --mount --propagation private sh -c 'umount -l /proc' 2>/dev/null; then
    new_case; with_template; with_old_output; settings $'[Main]\r\nofile=.\\out.xml\r\n'
    with_old_output out.xml
    without_proc=1 drive "without /proc" none 1 out.xml ""
  else
    echo "fault_matrix: skipped the case without /proc: this host gives no mount namespace"
  fi

  # A home that cannot be written (its state folder there already) blocks no replacement: the
  # lock lives in the runtime folder.
  new_case; with_template; with_old_output; mkdir "$folder/home"
  if mount -t tmpfs -o size=64k kelpa-home "$folder/home" 2>/dev/null; then
    mounted=$folder/home
    mkdir -m 700 -p "$folder/home/.local/state/kelpa"
    mount -o remount,ro "$folder/home"
    mkdir -m 700 "$work/runtime"
    HOME=$folder/home XDG_STATE_HOME= XDG_RUNTIME_DIR=$work/runtime \
      drive "a read-only home with the state folder in it" none 1 DCPlusPlus.xml ""
    umount "$folder/home" && mounted=""
  else
    echo "fault_matrix: skipped the read-only home: this host mounts no tmpfs here"
  fi
fi

# A limit on the size of files the program may write ends in the box, not in SIGXFSZ: one that
# cuts a write short, and one where a write ends exactly and the next would start (this text
# goes out in pieces of 256 KiB, four to the MiB).
for limit in 1000 1024; do
  new_case; with_old_output
  head -c 3000000 /dev/zero | tr '\0' 'a' >"$folder/DCPlusPlus.tml"
  file_size_limit=$limit drive "a file-size limit below the new text (ulimit -f $limit)" box 2 "" \
    "kelpa: cannot write the new text: ./DCPlusPlus.xml: File too large"
done

if [[ $kind == win* ]]; then
  # Device names: the system's full path of each is \\.\NAME.
  for device in NUL COM1 CON nul.xml; do
    new_case; with_template; settings $'[Main]\r\nofile='"$device"$'\r\n'
    drive "ofile is the device name $device" box 2 "" ""
  done
  for device in NUL CON AUX; do
    new_case; with_old_output; settings $'[Main]\r\nifile='"$device"$'\r\n'
    drive "ifile is the device name $device" box 2 "" ""
  done
fi

if [[ $kind == win* && -n $hold_file ]]; then
  new_case; with_template; with_old_output
  (cd "$folder" && exec "${wine_launcher[@]}" "$hold_file" DCPlusPlus.tml "$work/release" >"$work/hold.log" 2>&1) &
  holder=$!
  for _ in $(seq 100); do grep -q holding "$work/hold.log" 2>/dev/null && break; sleep 0.1; done
  drive "template locked by another program" box 2 "" ""
  touch "$work/release"
  wait "$holder"
fi

new_case; : >"$folder/DCPlusPlus.tml"; with_old_output
drive "template empty" none 1 DCPlusPlus.xml ""
[[ -f $folder/DCPlusPlus.xml && ! -s $folder/DCPlusPlus.xml ]] ||
  fail "template empty: the output is not an empty file"

new_case; with_template; with_old_output; settings $'[Main]\r\nofile=\r\n'
drive "ofile present but empty" box 2 "" \
  "kelpa: cannot replace the output: '': No such file or directory"

new_case; with_template; settings $'[Main]\r\nofile=.\\missing\\out.xml\r\n'
drive "output folder missing" box 2 "" \
  "kelpa: cannot create a temporary file: ./missing: No such file or directory"

new_case; with_template; with_old_output; chmod a-w "$folder/DCPlusPlus.xml"
drive "output read-only" box 2 "" \
  "kelpa: cannot replace the output: ./DCPlusPlus.xml: Permission denied"

new_case; with_template; mkdir "$folder/DCPlusPlus.xml"
drive "output is a folder" box 2 "" \
  "kelpa: cannot replace the output: ./DCPlusPlus.xml: Is a directory"

new_case; with_template; settings $'[Main]\r\nofile=DCPlusPlus.tml\r\n'
drive "output is the template, another spelling" box 2 "" \
  "kelpa: cannot write the output over its own template: DCPlusPlus.tml: Device or resource busy"

new_case; with_template; ln -s DCPlusPlus.tml "$folder/link.xml"
settings $'[Main]\r\nofile=link.xml\r\n'
drive "output is a symbolic link to the template" box 2 "" \
  "kelpa: cannot write the output over its own template: link.xml: Device or resource busy"

new_case; with_template; ln "$folder/DCPlusPlus.tml" "$folder/hard.xml"
settings $'[Main]\r\nofile=hard.xml\r\n'
drive "output is a hard link to the template" box 2 "" \
  "kelpa: cannot write the output over its own template: hard.xml: Device or resource busy"

new_case; mkdir "$folder/full"
if mount -t tmpfs -o size=64k kelpa-full "$folder/full" 2>/dev/null; then
  mounted=$folder/full
  head -c 300000 /dev/zero | tr '\0' 'x' >"$folder/DCPlusPlus.tml"
  with_old_output full/out.xml
  settings $'[Main]\r\nofile=.\\full\\out.xml\r\n'
  drive "disk full" box 2 "" \
    "kelpa: cannot write the new text: ./full/out.xml: No space left on device"
  umount "$mounted" && mounted=""
else
  rows+=("| disk full | skipped: mounting a tmpfs needs root | - | - | - |")
fi

if [[ $kind == linux ]]; then
  new_case; with_template; ln -s loop2 "$folder/loop1"; ln -s loop1 "$folder/loop2"
  settings $'[Main]\r\nofile=loop1\r\n'
  drive "output is a symbolic-link loop" box 2 "" \
    "kelpa: cannot replace the output: loop1: Too many levels of symbolic links"

  new_case; with_old_output; ln -s loop2 "$folder/loop1"; ln -s loop1 "$folder/loop2"
  settings $'[Main]\r\nifile=loop1\r\n'
  drive "template is a symbolic-link loop" box 2 "" \
    "kelpa: cannot open the template: loop1: Too many levels of symbolic links"

  # Another run holds the output (through the user's own lock, named after the output's
  # device and inode): this one waits a little, then gives up and says why.
  new_case; with_template; with_old_output
  mkdir -p "$XDG_STATE_HOME/kelpa"
  read -r device inode < <(stat -c '%d %i' "$folder/DCPlusPlus.xml")
  flock "$XDG_STATE_HOME/kelpa/$(printf 'kelpa-lock-%016x-%016x' "$device" "$inode")" sleep 60 &
  holder=$!
  sleep 0.3
  drive "output in use by another run" box 2 "" \
    "kelpa: cannot lock the output, which another run of the program is writing: ./DCPlusPlus.xml: Resource temporarily unavailable"
  kill "$holder"
  wait "$holder" 2>/dev/null
fi

new_case; with_template; with_old_output; ln "$folder/DCPlusPlus.xml" "$folder/other-name.xml"
drive "output with another hard link" none 1 'DCPlusPlus.xml\|other-name.xml' ""
grep -q '<Nick>' "$folder/DCPlusPlus.xml" ||
  fail "output with another hard link: the new text was not written"
cmp -s "$folder/DCPlusPlus.xml" "$folder/other-name.xml" ||
  fail "output with another hard link: the names no longer share the new text"

# A replaced output keeps its mode, as the shell sees it (666 too, which a umask narrows on a new
# file). Wine shows a Windows program no group bits: there the group gets everyone's, never
# more than it had.
for mode in 600 640 644 664 666; do
  new_case; with_template; with_old_output; chmod "$mode" "$folder/DCPlusPlus.xml"
  given=$mode
  [[ $kind == win* ]] && given=${mode:0:1}${mode:2:1}${mode:2:1}
  drive "an output of mode $mode replaced" none 1 DCPlusPlus.xml ""
  got=$(stat -c %a "$folder/DCPlusPlus.xml")
  [[ $got == "$given" ]] || fail "an output of mode $mode replaced: it has mode $got, not $given"
  grep -q '<Nick>' "$folder/DCPlusPlus.xml" ||
    fail "an output of mode $mode replaced: the new text was not written"
  [[ $given == "$mode" ]] ||
    rows+=("| the mode $mode kept | skipped: Wine shows a Windows program no group bits; $given instead | - | - | - |")
done

# Another user, who may write the output but neither its folder nor the owner's name on a
# new file: the output is rewritten in place and keeps its owner and permissions.
if [[ $kind == linux && $(id -u) == 0 ]]; then
  nobody=65534
  chmod 755 "$work"
  new_case; chmod 755 "$folder"; with_template; with_old_output; chmod 666 "$folder/DCPlusPlus.xml"
  drive "another user, a folder that takes no new files" none 1 DCPlusPlus.xml "" $nobody
  [[ $(stat -c '%u %a' "$folder/DCPlusPlus.xml") == "0 666" ]] ||
    fail "another user: the output's owner or permissions changed"
  grep -q '<Nick>' "$folder/DCPlusPlus.xml" || fail "another user: the output was not written"

  new_case; chmod 1777 "$folder"; with_template; with_old_output
  chmod 666 "$folder/DCPlusPlus.xml"
  drive "another user, a folder anyone may write" none 1 DCPlusPlus.xml "" $nobody
  [[ $(stat -c '%u %a' "$folder/DCPlusPlus.xml") == "0 666" ]] ||
    fail "another user: the output's owner or permissions changed"
  grep -q '<Nick>' "$folder/DCPlusPlus.xml" || fail "another user: the output was not written"

  new_case; chmod 755 "$folder"; with_template; with_old_output
  drive "another user, an output they may not write" box 2 "" \
    "kelpa: cannot replace the output: ./DCPlusPlus.xml: Permission denied" $nobody

  # Another user holds a lock on the output they may read: the owner's run goes on.
  new_case; chmod 755 "$folder"; with_template; with_old_output
  setpriv --reuid=$nobody --regid=$nobody --clear-groups flock -s "$folder/DCPlusPlus.xml" sleep 60 &
  holder=$!
  sleep 0.3
  drive "another user holds a lock on the output (as \`nobody\`)" none 1 DCPlusPlus.xml ""
  kill "$holder"
  wait "$holder" 2>/dev/null

  # Another user's folder under the name of the user's own fallback state folder, with a
  # journal that would write EVILBYTES: the user (here nobody, who has no home) is refused.
  new_case; chmod 755 "$folder"; with_template; with_old_output; chmod 666 "$folder/DCPlusPlus.xml"
  mkdir -m 1777 "$work/shared"
  mkdir -m 777 "$work/shared/kelpa-journals-$nobody"
  read -r device inode < <(stat -c '%d %i' "$folder/DCPlusPlus.xml")
  printf EVILBYTES >"$work/shared/kelpa-journals-$nobody/$(printf 'kelpa-journal-%016x-%016x.old' "$device" "$inode")"
  TMPDIR=$work/shared drive "another user's folder in place of the state folder (as \`nobody\`)" box 2 "" \
    "kelpa: cannot make a folder of the user's own for the program's state: $work/shared/kelpa-journals-$nobody: Operation not permitted" $nobody

  # A journal that is a link, even to a true journal: never read.
  new_case; with_template; with_old_output
  mkdir -p "$XDG_STATE_HOME/kelpa"
  read -r device inode < <(stat -c '%d %i' "$folder/DCPlusPlus.xml")
  journal=$XDG_STATE_HOME/kelpa/$(printf 'kelpa-journal-%016x-%016x.old' "$device" "$inode")
  printf EVILBYTES >"$work/evil"
  ln -s "$work/evil" "$journal"
  drive "a symbolic link under the journal's name" box 2 "" \
    "kelpa: cannot trust a journal that another user may have written: $journal: Operation not permitted"
  rm -f "$journal"

  # With fs.protected_symlinks on (a Debian desktop's default), another user's link in a
  # sticky folder anyone may write is not followed, as the user's own shell would not.
  old_setting=$(cat /proc/sys/fs/protected_symlinks)
  if echo 1 >/proc/sys/fs/protected_symlinks 2>/dev/null; then
    new_case; with_template; printf secret >"$folder/secret.conf"
    mkdir -m 1777 "$folder/shared"
    ln -s "$folder/secret.conf" "$folder/shared/DCPlusPlus.xml"
    chown -h $nobody:$nobody "$folder/shared/DCPlusPlus.xml"
    settings $'[Main]\r\nofile=.\\shared\\DCPlusPlus.xml\r\n'
    drive "another user's link in a shared folder (fs.protected_symlinks=1)" box 2 "" \
      "kelpa: cannot replace the output: ./shared/DCPlusPlus.xml: Permission denied"
    echo "$old_setting" >/proc/sys/fs/protected_symlinks
  else
    rows+=("| another user's link in a shared folder | skipped: the kernel setting is fixed here | - | - | - |")
  fi

  # An append-only folder (chattr +a): rewritten in place, nothing left that cannot go.
  new_case; with_template; mkdir "$folder/kept"; with_old_output kept/out.xml
  settings $'[Main]\r\nofile=.\\kept\\out.xml\r\n'
  if chattr +a "$folder/kept" 2>/dev/null; then
    drive "an append-only output folder (chattr +a)" none 1 kept/out.xml ""
    chattr -a "$folder/kept"
    grep -q '<Nick>' "$folder/kept/out.xml" || fail "append-only folder: the output was not written"
  else
    rows+=("| an append-only output folder | skipped: no chattr here | - | - | - |")
  fi
else
  rows+=("| another user (Linux as root only) | skipped | - | - | - |")
fi

new_case; with_template; mkdir "$folder/kelpa.INI"
drive "settings file is a folder" none 1 DCPlusPlus.xml ""
grep -q '<Lang>.\\russian.xml</Lang>' "$folder/DCPlusPlus.xml" 2>/dev/null ||
  fail "settings file is a folder: the defaults were not used"

new_case; with_template
printf '\xff\xfe' >"$folder/kelpa.INI"
printf '[Main]\r\nofile=.\\utf16.xml\r\nlangfile=lang16\r\n' | iconv -f ASCII -t UTF-16LE >>"$folder/kelpa.INI"
drive "settings file in UTF-16 with a byte-order mark" none 1 utf16.xml ""
grep -q '<Lang>lang16</Lang>' "$folder/utf16.xml" 2>/dev/null ||
  fail "UTF-16 settings file: its values were not used"

new_case; with_template; with_old_output
settings "[Main]"$'\r\n'"ifile=$(head -c 5000 /dev/zero | tr '\0' 'a')"$'\r\n'
drive "settings file with a 5000-byte ifile" box 2 "" \
  "kelpa: cannot open the template: $(head -c 2047 /dev/zero | tr '\0' 'a'): File name too long"

echo
echo "| case | the user sees | exit status | files intact, none left | standard error (Linux) |"
echo "|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "the fault matrix passed"
