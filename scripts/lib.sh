# Shared steps of the scripts. Build targets: linux, windows (32-bit), windows-x64, sanitize,
# and program (the Linux program without its tests).

build_dir() { echo "$root/build/$1"; }

# The Windows builds, named here once for every script. Each entry: the name that packages
# and KELPA_WINDOWS_TESTS use, the build target, the Wine architecture that runs its
# programs and its mingw-w64 processor (cmake/mingw-PROCESSOR.cmake). What ships comes first.
windows_builds=("x86 windows win32 i686" "x64 windows-x64 win64 x86_64")

# The entry of windows_builds for build target $1; nothing for a target that is not one.
windows_build_of() {
  local entry target
  for entry in "${windows_builds[@]}"; do
    read -r _ target _ <<<"$entry"
    [[ $target == "$1" ]] && echo "$entry"
  done
  return 0
}

# Every build target: the Linux program's, then the Windows builds'.
all_targets() {
  local entry target
  echo linux
  for entry in "${windows_builds[@]}"; do
    read -r _ target _ <<<"$entry"
    echo "$target"
  done
}

configure_and_build() {
  local target=$1 dir processor
  dir=$(build_dir "$target")
  local args=(-S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  read -r _ _ _ processor <<<"$(windows_build_of "$target")"
  [[ -n $processor ]] && args+=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-$processor.cmake")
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

# Ends the Wine processes of every prefix this checkout has made.
stop_wine() {
  local entry arch
  for entry in "${windows_builds[@]}"; do
    read -r _ _ arch _ <<<"$entry"
    "$root/scripts/wine" "$arch" --stop
  done
}

# The paths of what scripts/package makes (the packages, the source release, SHA256SUMS).
# scripts/test makes them once and names their folder in KELPA_PACKAGES for every check,
# empty when that failed; without it they are made here. On a failure prints why.
made_packages() {
  if [[ ! -v KELPA_PACKAGES ]]; then
    scripts/package 2>&1
  elif [[ -z $KELPA_PACKAGES ]]; then
    echo "scripts/test could not make them (its step 'make the packages' says why)"
    return 1
  else
    find "$KELPA_PACKAGES" -maxdepth 1 -type f | LC_ALL=C sort
  fi
}

# Makes the ru_RU.UTF-8 locale in folder $1 (for LOCPATH), where a test needs a Russian
# locale that the system may lack; on a failure prints why.
make_russian_locale() {
  local said
  said=$(mkdir -p "$1" 2>&1 && localedef -i ru_RU -f UTF-8 "$1/ru_RU.UTF-8" 2>&1) || {
    echo "cannot make the ru_RU.UTF-8 locale: $(tail -n2 <<<"$said")"
    return 1
  }
}
