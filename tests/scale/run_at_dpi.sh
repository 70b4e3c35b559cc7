#!/usr/bin/env bash
# Runs a test program on a screen of DPI pixels per inch, and tells it so (KELPA_TEST_DPI).
#   run_at_dpi.sh DPI PROGRAM [ARGS...]                  Linux: a private Xvfb whose
#                                                        resource database has Xft.dpi
#   run_at_dpi.sh DPI WINE ARCH --captured PROGRAM ...   Windows: the Wine prefix under
#                                                        $KELPA_WINE_PREFIX_ROOT, made once,
#                                                        with LogPixels = DPI; the display
#                                                        is the one the tests run on
set -uo pipefail
dpi=${1:?usage: run_at_dpi.sh DPI PROGRAM [ARGS...]}
shift
export KELPA_TEST_DPI=$dpi

if [[ $(basename "$1") == wine ]]; then
  wine=$1 arch=$2
  : "${KELPA_WINE_PREFIX_ROOT:?the prefix of this scale must be given}"
  "$wine" "$arch" --prefix || exit 1
  # Where Wine reads the screen's pixels per inch: the user's desktop settings, and the
  # current configuration's font settings that older Wine reads.
  for key in 'HKCU\Control Panel\Desktop' 'HKCC\Software\Fonts'; do
    "$wine" "$arch" --captured reg add "$key" /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null ||
      exit 1
  done
  "$wine" "$arch" --stop # the next process reads the setting afresh
  "$@"
  status=$?
  "$wine" "$arch" --stop
  exit $status
fi

root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/lib.sh"
xvfb_pid=""
trap 'stop_xvfb' EXIT
start_xvfb || exit 1
echo "Xft.dpi: $dpi" | xrdb -nocpp -merge - || exit 1
"$@"
