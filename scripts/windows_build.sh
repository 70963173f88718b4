# Sourced by windows_check.sh and windows_bundle.sh (after python312.sh): the
# Windows x64 cross build and its checks, written once.
#
#   windows_toolchain           installs mingw-w64 and Wine when they are missing
#   windows_build WORK [TREE]   cross-builds TREE (default: this tree) in the folder
#                               WORK and checks it, see below
#   windows_zip WORK DIR        the player's bundle of that build, written into DIR;
#                               prints the zip's path
#   windows_cleanup WORK        stops WORK's Wine server and removes WORK
#
# windows_build:
#  1. the pure C++ core and its checks cross-compiled with mingw-w64 into one
#     Windows console program (core_checks.exe), run under Wine by ctest: the
#     same checks as on Linux (round2 and py_mod against values Python
#     computed, the two session engines on 3 x 200000 random sessions, the
#     exact chain against known answers);
#  2. both modules cross-compiled into .pyd files against CPython 3.12's
#     headers (with the Windows x64 pyconfig.h of windows/) and pybind11,
#     linked against python312.dll through an import library of the Python
#     symbols they use, every warning an error; scripts/windows_bundle.py then
#     reads what each imports and exports (see there).
# Everything it makes lies in WORK: the venv with CMake, Ninja and pybind11,
# the headers, the build, the Wine prefix and every temporary file (TMPDIR,
# where Wine also keeps its server's socket).  WORK/checks.txt gets the lines
# of figures that the bundle's BUILD.txt lists.

WINDOWS_TREE="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64)
# What else of the toolchain makes the bytes: the headers and import libraries of Windows.
WINDOWS_VERSIONED=("${WINDOWS_PACKAGES[@]}" mingw-w64-x86-64-dev)

windows_toolchain() {
  local package missing=() as_root=()
  for package in "${WINDOWS_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "Installing ${missing[*]} ..."
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  # Another install may hold the package lock for a while: wait for it.
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
}

# The toolchain's exact versions, for BUILD.txt.
windows_toolchain_versions() {
  dpkg-query -W -f='${Package} ${Version}\n' "${WINDOWS_VERSIONED[@]}" | paste -sd ';' | sed 's/;/; /g'
}

# Debian's and Ubuntu's packages put them in /usr/lib/wine, not on PATH.
windows_wine() { command -v wine64 || echo /usr/lib/wine/wine64; }
windows_wineserver() {
  command -v wineserver || command -v wineserver64 ||
    { [ -x /usr/lib/wine/wineserver ] && echo /usr/lib/wine/wineserver; } || echo /usr/lib/wine/wineserver64
}

# A subshell: the venv's PATH, TMPDIR and the Wine settings stay inside.
windows_build() (
  local work tree
  work="$(mkdir -p "$1" && cd "$1" && pwd)"
  tree="$(cd "${2:-$WINDOWS_TREE}" && pwd)"
  mkdir -p "$work/tmp"
  export TMPDIR="$work/tmp"
  make_venv --keep "$work/venv" "pybind11>=3,<4" cmake ninja
  export PATH="$work/venv/bin:$PATH"

  # CPython 3.12's headers, with the Windows x64 pyconfig.h in place of this
  # machine's: Python.h includes the pyconfig.h of its own folder first.
  local include="$work/python312-include"
  rm -rf "$include"
  cp -r "$(python -c 'import sysconfig; print(sysconfig.get_paths()["include"])')" "$include"
  cp "$tree/windows/pyconfig.h" "$include/pyconfig.h"

  export WINEDEBUG=-all WINEPREFIX="$work/wine"
  local build="$work/build"
  cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$tree/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBREVANTO_WARNINGS_AS_ERRORS=ON -DBREVANTO_CPP_TESTS=ON \
    -DPython_EXECUTABLE="$work/venv/bin/python" -DBREVANTO_CROSS_PYTHON_INCLUDE="$include" \
    -DBREVANTO_CROSS_PYBIND11_INCLUDE="$(python -c 'import pybind11; print(pybind11.get_include())')" >/dev/null
  if ! cmake --build "$build" --clean-first -j 4 >"$work/build.log" 2>&1; then
    grep -E -B2 -A6 'error|warning' "$work/build.log" | head -80
    echo "windows build: FAILED (log: $work/build.log)"
    return 1
  fi
  echo "windows build: Brevanto.pyd, Add_strategy_Brevanto.pyd, core_checks.exe;" \
       "$(grep -c 'warning:' "$work/build.log" || true) warnings (every warning is an error)" | tee "$work/checks.txt"

  # The first start sets the Wine prefix up: do it once before ctest runs the
  # checks side by side.
  "$(windows_wine)" "$build/tests/cpp/core_checks.exe" >/dev/null 2>&1 || true
  local status=0
  ctest --test-dir "$build" -j 4 -V >"$work/ctest.log" 2>&1 || status=1
  if [ $status -ne 0 ]; then grep -E -A20 'Failed|\*\*\*' "$work/ctest.log" | head -60; fi
  # The core's figures from the log, then what the modules import and export.
  python "$WINDOWS_TREE/scripts/windows_bundle.py" check "$build" --ctest-log "$work/ctest.log" |
    tee -a "$work/checks.txt" || status=1
  return $status
)

windows_zip() {
  "$1/venv/bin/python" "$WINDOWS_TREE/scripts/windows_bundle.py" zip "$1/build" --checks "$1/checks.txt" \
    --toolchain "$(windows_toolchain_versions)" --out-dir "$2"
}

windows_cleanup() {
  [ -d "$1" ] || return 0
  windows_stop_wine "$1"
  rm -rf "$1"
}

# The Wine server outlives the last program for a few seconds, with its
# socket in WORK/tmp (where wineserver -k looks for it, or it makes another).
windows_stop_wine() {
  [ -d "$1/wine" ] || return 0
  TMPDIR="$1/tmp" WINEPREFIX="$1/wine" "$(windows_wineserver)" -k 2>/dev/null || true
}
