#!/usr/bin/env bash
# Linux: every way a run ends, on the real program. Protections of a replaced output and of a
# new one, signals and kill -9 during a big generation, a rewrite in place killed and rolled
# back, two runs on one output, standard error closed or a broken pipe, the display lost
# under the File Error box, and the memory that expanding values take.
# Usage: run_end_test.sh PROGRAM
set -uo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
: "${DISPLAY:?the test needs an X display}"
kind=linux
work=$(mktemp -d)
server=""
pid=""
first=""
cleanup() {
  local p
  for p in $pid $first $server; do
    kill -CONT "$p" 2>/dev/null
    kill -9 "$p" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT
. "$here/lib.sh"
export XDG_STATE_HOME=$work/state
# The locks' runtime folder is the same one here.
export XDG_RUNTIME_DIR=$work/state

# A fresh folder with the program in it.
new_case() {
  folder=$(mktemp -d -p "$work")
  cp "$program" "$folder/kelpa"
}

# Starts the program in $folder with standard error to $work/stderr, or as $1 says.
launch() {
  local redirect=${1:-2>"$work/stderr"}
  (cd "$folder" && eval "exec ./kelpa $redirect") &
  pid=$!
}

# Presses Enter in the program's window, and on the File Error box when it comes; sets
# `box` to yes or no and `status` to the exit status.
enter_and_finish() {
  local id
  id=$(window KELPA) || { fail "$1: the window did not appear"; return; }
  confirm_and_answer_box "$id"
  finish
}

# Waits until program $1 holds an unnamed file in $folder: it is writing the new text.
# Then the output is locked too.
wait_for_generation() {
  for _ in $(seq 3000); do
    if ls -l "/proc/$1/fd" 2>/dev/null | grep -q -- "-> $folder/#.* (deleted)"; then
      return 0
    fi
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.01
  done
  return 1
}

# Every name in $folder but the program, one line each.
names() {
  (cd "$folder" && find . -mindepth 1 ! -name kelpa | sort)
}

# A template of $1 MiB whose lines all begin with $2.
big_template() {
  yes "$2 <Nick>KELPA_NICK</Nick><Ip>KELPA_IP</Ip>" | head -c "$(($1 << 20))" >"$folder/DCPlusPlus.tml"
}

echo "== a replaced output keeps its ACL and extended attributes"
new_case
printf 'nick=KELPA_NICK\r\n' >"$folder/DCPlusPlus.tml"
printf 'old' >"$folder/DCPlusPlus.xml"
chmod 640 "$folder/DCPlusPlus.xml"
if setfacl -m u:1000:rw- "$folder/DCPlusPlus.xml" && setfattr -n user.note -v kept "$folder/DCPlusPlus.xml"; then
  acl=$(getfacl -n "$folder/DCPlusPlus.xml" 2>/dev/null)
  launch; enter_and_finish "ACL kept"
  [[ $status == 1 ]] || fail "ACL kept: exit status $status"
  grep -q '^nick=' "$folder/DCPlusPlus.xml" || fail "ACL kept: the output was not written"
  [[ $(getfacl -n "$folder/DCPlusPlus.xml" 2>/dev/null) == "$acl" ]] ||
    fail "ACL kept: the ACL changed: $(getfacl -n "$folder/DCPlusPlus.xml")"
  [[ $(getfattr --only-values -n user.note "$folder/DCPlusPlus.xml" 2>/dev/null) == kept ]] ||
    fail "ACL kept: the user.note attribute was lost"
else
  echo "skipped: this filesystem takes no ACL or user attribute"
fi

echo "== a new output under a default ACL gets what the shell gives"
new_case
printf 'nick=KELPA_NICK\r\n' >"$folder/DCPlusPlus.tml"
mkdir "$folder/shared"
if setfacl -d -m u::rwx,u:1000:rw-,g::r-x,m::rwx,o::r-x "$folder/shared"; then
  printf '[Main]\r\nofile=.\\shared\\new.xml\r\n' >"$folder/kelpa.INI"
  sh -c "echo > '$folder/shared/shell.xml'"
  launch; enter_and_finish "default ACL"
  [[ $status == 1 ]] || fail "default ACL: exit status $status"
  shell=$(getfacl -n "$folder/shared/shell.xml" 2>/dev/null | grep -v '^# file')
  made=$(getfacl -n "$folder/shared/new.xml" 2>/dev/null | grep -v '^# file')
  [[ $made == "$shell" ]] || fail "default ACL: the output got $made, the shell $shell"
else
  echo "skipped: this filesystem takes no default ACL"
fi

echo "== TERM and HUP during a 200 MiB generation leave the template and the old output"
for signal in TERM HUP; do
  new_case
  big_template 200 A
  printf 'old settings' >"$folder/DCPlusPlus.xml"
  before=$(cd "$folder" && sha256sum DCPlusPlus.tml DCPlusPlus.xml)
  launch
  id=$(window KELPA) || fail "$signal: the window did not appear"
  press "$id" Return
  if wait_for_generation "$pid"; then
    kill -"$signal" "$pid"
    finish
    [[ $status == $((128 + $(kill -l "$signal"))) ]] || fail "$signal: exit status $status"
    [[ $(names) == $'./DCPlusPlus.tml\n./DCPlusPlus.xml' ]] || fail "$signal: left behind: $(names)"
    [[ $(cd "$folder" && sha256sum DCPlusPlus.tml DCPlusPlus.xml) == "$before" ]] ||
      fail "$signal: the template or the old output changed"
  else
    fail "$signal: the generation was not seen"
    finish
  fi
done

echo "== kill -9 during the generation, then one more run: no stray file"
new_case
big_template 200 A
printf 'old settings' >"$folder/DCPlusPlus.xml"
launch
id=$(window KELPA) || fail "kill -9: the window did not appear"
press "$id" Return
wait_for_generation "$pid" || fail "kill -9: the generation was not seen"
kill -9 "$pid"
finish
[[ $(names) == $'./DCPlusPlus.tml\n./DCPlusPlus.xml' ]] || fail "kill -9: left behind: $(names)"
# A leftover of a run killed with a name given (where the filesystem has no unnamed files).
printf 'x' >"$folder/.kelpa-AbCdEf123456"
printf 'small KELPA_NICK' >"$folder/DCPlusPlus.tml"
launch; enter_and_finish "after kill -9"
[[ $status == 1 ]] || fail "after kill -9: exit status $status"
[[ $(names) == $'./DCPlusPlus.tml\n./DCPlusPlus.xml' ]] || fail "after kill -9: left behind: $(names)"

echo "== a rewrite in place killed part-way is rolled back by the next run"
rolled=no
for attempt in 1 2 3; do
  new_case
  big_template 200 A
  yes 'old line' | head -c $((100 << 20)) >"$folder/DCPlusPlus.xml"
  ln "$folder/DCPlusPlus.xml" "$folder/other.xml"
  old=$(sha256sum <"$folder/DCPlusPlus.xml")
  rm -rf "$XDG_STATE_HOME"
  launch
  id=$(window KELPA) || fail "rollback: the window did not appear"
  press "$id" Return
  # The journal takes its name just before the output is written over.
  for _ in $(seq 3000); do
    compgen -G "$XDG_STATE_HOME/kelpa/kelpa-journal-*" >/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.005
  done
  kill -9 "$pid" 2>/dev/null
  finish
  compgen -G "$XDG_STATE_HOME/kelpa/kelpa-journal-*" >/dev/null || continue
  # The next run rolls back first, before it finds its template missing, so the
  # rolled-back output is what stays.
  printf '[Main]\r\nifile=missing.tml\r\n' >"$folder/kelpa.INI"
  launch; enter_and_finish "rollback"
  [[ $box == yes && $status == 2 ]] || fail "rollback: box $box, exit status $status"
  [[ $(sha256sum <"$folder/DCPlusPlus.xml") == "$old" ]] || fail "rollback: the old output is not back"
  compgen -G "$XDG_STATE_HOME/kelpa/*" >/dev/null && fail "rollback: the journal stayed"
  grep -q "^kelpa: cannot open the template: missing.tml: No such file" "$work/stderr" ||
    fail "rollback: standard error: $(cat "$work/stderr")"
  rolled=yes
  break
done
[[ $rolled == yes ]] || fail "rollback: no kill landed during the rewrite in three tries"

echo "== two runs on one hard-linked output: one whole text"
new_case
big_template 100 A
printf 'old settings' >"$folder/DCPlusPlus.xml"
ln "$folder/DCPlusPlus.xml" "$folder/other.xml"
first_folder=$folder
launch
first=$pid
first_window=$(window KELPA) || fail "two runs: the first window did not appear"
press "$first_window" Return
wait_for_generation "$first" || fail "two runs: the first generation was not seen"
kill -STOP "$first"
new_case
printf 'B KELPA_NICK\n' >"$folder/DCPlusPlus.tml"
printf '[Main]\r\nofile=%s/other.xml\r\n' "$first_folder" >"$folder/kelpa.INI"
launch
for _ in $(seq 600); do
  second_window=$(xdotool search --onlyvisible --name '^KELPA$' 2>/dev/null | grep -vx "$first_window" | head -n1)
  [[ -n $second_window ]] && break
  sleep 0.1
done
press "$second_window" Return
box=no
for _ in $(seq 3000); do
  error=$(xdotool search --onlyvisible --name '^File Error$' 2>/dev/null | head -n1)
  [[ -n $error ]] && { box=yes; press "$error" Return; break; }
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
finish
[[ $box == yes && $status == 2 ]] || fail "two runs: the second saw box $box, exit status $status"
grep -q "^kelpa: cannot lock the output, which another run of the program is writing: $first_folder/other.xml: " "$work/stderr" ||
  fail "two runs: the second said: $(cat "$work/stderr")"
kill -CONT "$first"
pid=$first
finish
[[ $status == 1 ]] || fail "two runs: the first ended with $status"
folder=$first_folder
[[ $(grep -c -v '^A ' "$folder/DCPlusPlus.xml") == 0 && $(wc -l <"$folder/DCPlusPlus.xml") == $(wc -l <"$folder/DCPlusPlus.tml") ]] ||
  fail "two runs: the output is not the first run's whole text"
rm -f "$folder"/DCPlusPlus.* "$folder/other.xml"

echo "== standard error closed, or a pipe nobody reads: the box and status 2"
new_case
launch '2>&-'
enter_and_finish "2>&-"
[[ $box == yes && $status == 2 ]] || fail "2>&-: box $box, exit status $status"
exec {gone}> >(true)
sleep 0.3
launch "2>&$gone >/dev/null"
exec {gone}>&-
enter_and_finish "broken pipe"
[[ $box == yes && $status == 2 ]] || fail "broken pipe: box $box, exit status $status"

echo "== the display lost under the File Error box: status 2"
new_case
fdfile=$work/display
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do [[ -s $fdfile ]] && break; sleep 0.1; done
(
  failures=0 # this case's own, added to the others' below
  export DISPLAY=":$(head -n1 "$fdfile")"
  launch
  id=$(window KELPA) || fail "display lost: the window did not appear"
  press "$id" Return
  for _ in $(seq 3000); do
    xdotool search --onlyvisible --name '^File Error$' >/dev/null 2>&1 && break
    sleep 0.1
  done
  kill "$server"
  finish
  [[ $status == 2 ]] || fail "display lost under the box: exit status $status"
  exit "$failures"
)
failures=$((failures + $?))
server=""

echo "== values that grow the text a thousandfold stay under 64 MiB"
new_case
yes KELPA_LANG | tr -d '\n' | head -c $((1 << 20)) >"$folder/DCPlusPlus.tml"
printf '[Main]\r\nlangfile=%s\r\n' "$(head -c 2047 /dev/zero | tr '\0' '&')" >"$folder/kelpa.INI"
(cd "$folder" && exec /usr/bin/time -f '%M' -o "$work/peak" ./kelpa 2>"$work/stderr") &
pid=$!
enter_and_finish "memory"
[[ $status == 1 ]] || fail "memory: exit status $status"
# Every whole placeholder grows to 10235 bytes; the cut one at the end stays as it is.
[[ $(stat -c %s "$folder/DCPlusPlus.xml") == $(((1 << 20) / 10 * 2047 * 5 + (1 << 20) % 10)) ]] ||
  fail "memory: the output has $(stat -c %s "$folder/DCPlusPlus.xml") bytes"
peak=$(tail -n1 "$work/peak")
echo "peak resident memory: $peak KiB"
((peak < 65536)) || fail "memory: peak $peak KiB"
rm -f "$folder/DCPlusPlus.xml"

if ((failures > 0)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "every way a run ends passed"
