#!/usr/bin/env bash
# The whole program in a network namespace of its own, where one end of a veth pair carries
# two known addresses: the first is preselected and written to the output on Enter.
# Usage: netns_addresses.sh PATH-TO-KELPA   (needs root, unshare, ip, xdotool and $DISPLAY)
# Only addresses are read; the veth pair stays down and lives and dies with the namespace.
set -u

program=${1:?usage: $0 PATH-TO-KELPA}
skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*"
    exit 1
}

if [[ ${KELPA_NETNS_INSIDE:-} != 1 ]]; then
    [[ $(id -u) == 0 ]] || skip "needs root for a network namespace"
    for tool in unshare ip xdotool; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    [[ -n ${DISPLAY:-} ]] || skip "no X display"
    unshare --net true 2>/dev/null || skip "unshare --net is not permitted here"
    [[ -x $program ]] || fail "no program at $program"
    KELPA_NETNS_INSIDE=1 exec unshare --net -- "$0" "$@"
fi

# Inside the fresh namespace from here on.
ip link set lo up || fail "cannot bring up the loopback"
ip link add kelpa0 type veth peer name kelpa1 2>/dev/null || skip "no veth support"
ip addr add 10.200.0.1/24 dev kelpa0 || fail "cannot add the first address"
ip addr add 10.200.0.2/24 dev kelpa0 || fail "cannot add the second address"

work=$(mktemp -d)
pid=
cleanup() {
    [[ -n $pid ]] && kill "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

# A copy of the program, so that no settings file beside the build's one is read: the
# defaults read ./DCPlusPlus.tml and write ./DCPlusPlus.xml in the current folder.
cp "$program" "$work/kelpa"
printf 'ip=KELPA_IP nick=KELPA_NICK' >"$work/DCPlusPlus.tml"

cd "$work" || fail "cannot enter $work"
LC_ALL=C.UTF-8 ./kelpa &
pid=$!

window=$(timeout 60 xdotool search --sync --onlyvisible --name '^KELPA$' | head -n1)
[[ -n $window ]] || fail "the window KELPA did not appear"
# No window manager on the test display: focus the window ourselves before the key press.
xdotool windowfocus --sync "$window" || fail "cannot focus the window"
sleep 0.3
xdotool key --clearmodifiers Return

for _ in $(seq 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null && fail "the program is still running after Enter"
wait "$pid"
status=$?
pid=

[[ $status == 1 ]] || fail "exit status $status, expected 1"
[[ -f DCPlusPlus.xml ]] || fail "no output written"
output=$(cat DCPlusPlus.xml)
echo "output: $output"
[[ $output =~ ^ip=10\.200\.0\.1\ nick=ПоменяйНик\([0-9]{1,4}\)$ ]] ||
    fail "the output does not hold the first address and the default nick"
echo "PASS"
