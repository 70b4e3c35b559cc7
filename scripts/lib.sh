# Shared steps of the scripts. Build targets: linux, windows (32-bit), windows-x64, sanitize,
# and program (the Linux program without its tests).

build_dir() { echo "$root/build/$1"; }

configure_and_build() {
  local target=$1 dir
  dir=$(build_dir "$target")
  local args=(-S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  case $target in
    windows) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake") ;;
    windows-x64) args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake") ;;
  esac
  [[ $target == sanitize ]] && args+=(-DKELPA_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  # The Linux program alone, without the tests' packages (scripts/run).
  [[ $target == program ]] && args+=(-DKELPA_TESTS=OFF)
  [[ -f $dir/CMakeCache.txt ]] || cmake "${args[@]}" >/dev/null
  cmake --build "$dir" -j"$(nproc)" "${@:2}"
}

# A private X server, so that GUI tests never touch the user's display.
start_xvfb() {
  local fdfile
  fdfile=$(mktemp)
  # -noreset: without it the server resets whenever its last client leaves, and a program
  # that starts in that moment cannot connect.
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$fdfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $fdfile ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  local number
  number=$(head -n1 "$fdfile")
  rm -f "$fdfile"
  if [[ -z $number ]]; then
    echo "Xvfb did not start (is the xvfb package installed?)" >&2
    return 1
  fi
  export DISPLAY=":$number"
}

stop_xvfb() {
  [[ -n ${xvfb_pid:-} ]] && kill "$xvfb_pid" 2>/dev/null || true
}

# The Wine architecture whose programs a Windows build holds.
wine_arch() { [[ $1 == windows-x64 ]] && echo win64 || echo win32; }

# Ends the Wine processes of every prefix this checkout has made.
stop_wine() {
  "$root/scripts/wine" win32 --stop
  "$root/scripts/wine" win64 --stop
}
