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
kind=linux
# From here on fail() counts, as in the other end-to-end tests.
. "$(dirname "$0")/../e2e/lib.sh"
# Only the program this test started, once it has: a bare kill 0 would end the whole group.
trap '[[ -z ${pid:-} ]] || kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT

# A copy of the program in a folder of its own: with no settings file beside it, it reads
# ./DCPlusPlus.tml and writes ./DCPlusPlus.xml there.
printf 'ip=KELPA_IP nick=KELPA_NICK' >"$work/DCPlusPlus.tml"
start "$work"
window=$(window KELPA) || { fail "the window KELPA did not appear"; exit 1; }
press "$window" Return
finish

[[ $status == 1 ]] || fail "exit status $status, expected 1"
[[ -f $work/DCPlusPlus.xml ]] || fail "no output written"
output=$(cat "$work/DCPlusPlus.xml")
echo "output: $output"
[[ $output =~ ^ip=10\.200\.0\.1\ nick=ПоменяйНик\([0-9]{1,4}\)$ ]] ||
    fail "the output does not hold the first address and the default nick"
((failures == 0)) || exit 1
echo "PASS"
