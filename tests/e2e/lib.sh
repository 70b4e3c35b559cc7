# Shared steps of the end-to-end tests: start the program as a user would, find its
# windows, press keys in them, wait for it to end.
# Needs: kind (linux, or win32/win64 for a Windows build run under that Wine), program,
# work (a scratch folder).

e2e_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

# A Windows build's programs run under the project's Wine launcher.
wine_launcher=("$e2e_root/scripts/wine" "$kind")

# Starts a fresh copy of the program in folder $1, so that the settings file beside it is
# the one the test puts there (or none). On Linux its standard error goes to $work/stderr,
# and with $2 a numeric user id it runs as that user (the caller must be root).
start() {
  local folder=$1 user=${2:-}
  if [[ $kind == win* ]]; then
    cp "$program" "$folder/kelpa.exe"
    (cd "$folder" && exec "${wine_launcher[@]}" kelpa.exe >>"$work/wine.log" 2>&1) &
  else
    cp "$program" "$folder/kelpa"
    local as_user=()
    [[ -n $user ]] && as_user=(setpriv --reuid="$user" --regid="$user" --clear-groups)
    # A case may set file_size_limit (ulimit -f, in KiB) for the program alone.
    # A case may also set without_proc=1: the program then runs where /proc is not mounted.
    local no_proc=()
    [[ -n ${without_proc:-} ]] &&
      no_proc=(unshare --mount --propagation private sh -c 'umount -l /proc && exec "$@"' sh)
    (cd "$folder" && ulimit -f "${file_size_limit:-unlimited}" &&
      exec "${no_proc[@]}" "${as_user[@]}" ./kelpa 2>"$work/stderr") &
  fi
  pid=$!
}

# A Windows build's program gets a case's file_size_limit once its window is up: from its start
# the limit would also bind the Wine server that the program may start, which writes the
# prefix's registry (megabytes) when it ends. Wine runs the program in the process it started.
limit_file_size() {
  [[ $kind == win* && -n ${file_size_limit:-} ]] || return 0
  prlimit --pid "$pid" --fsize="$((file_size_limit * 1024))"
}

# Prints the id of the visible window titled $1, waiting for it up to 60 s.
window() {
  local id
  for _ in $(seq 600); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1 || true)
    [[ -n $id ]] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}

# Waits up to 5 minutes for the program to end and sets `status` to its exit status
# ("timeout" if it hangs): a run that flushes a big file can take a minute on a machine whose
# disk other work keeps busy. Runs in the shell that started the program: only that shell
# can collect the status.
finish() {
  status=timeout
  for _ in $(seq 3000); do
    if ! kill -0 "$pid" 2>/dev/null; then
      if wait "$pid"; then status=0; else status=$?; fi
      return 0
    fi
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
}

# Presses Enter in the program's window $1, and on the File Error box if one comes while
# the program runs; sets `box` to yes or no.
confirm_and_answer_box() {
  press "$1" Return
  box=no
  local error
  for _ in $(seq 3000); do
    kill -0 "$pid" 2>/dev/null || break
    error=$(xdotool search --onlyvisible --name '^File Error$' 2>/dev/null | head -n1)
    if [[ -n $error ]]; then
      box=yes
      press "$error" Return
      return
    fi
    sleep 0.1
  done
}

# Focuses window $1 and presses the keys that follow.
press() {
  xdotool windowfocus --sync "$1"
  sleep 0.3
  xdotool key --clearmodifiers "${@:2}"
}

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
