#!/usr/bin/env bash
# The Windows x64 cross build and its checks, written once; nox runs it with
# CMake, Ninja and pybind11 on the PATH (nox -s windows_check, nox -s windows_bundle).
#
#   bash scripts/windows_build.sh check    # one build and its checks; its bundle in dist/
#   bash scripts/windows_build.sh bundle   # two builds, compared byte for byte; the bundle in dist/
#
# A build:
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
# Everything a build makes lies in its folder WORK: the headers, the build,
# the Wine prefix and every temporary file (TMPDIR, where Wine also keeps its
# server's socket); WORK/checks.txt gets the lines of figures that the
# bundle's BUILD.txt lists.  The folders are temporary and removed when the
# script ends, also on a failure or Ctrl+C (check: WINDOWS_WORK=DIR keeps its
# build there).  Installs the Debian packages it needs (mingw-w64, Wine) when
# missing.
set -euo pipefail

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

# A subshell: TMPDIR and the Wine settings stay inside.
windows_build() (
  local work tree
  work="$(mkdir -p "$1" && cd "$1" && pwd)"
  tree="$(cd "${2:-$WINDOWS_TREE}" && pwd)"
  mkdir -p "$work/tmp"
  export TMPDIR="$work/tmp"
  python -c 'import pybind11' 2>/dev/null || {
    echo "windows build: pybind11 is missing; run it through nox (nox -s windows_check)"; return 1; }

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
    -DPython_EXECUTABLE="$(command -v python)" -DBREVANTO_CROSS_PYTHON_INCLUDE="$include" \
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
  python "$WINDOWS_TREE/scripts/windows_bundle.py" zip "$1/build" --checks "$1/checks.txt" \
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

# One build and its bundle.
windows_check() {
  local work
  if [ -n "${WINDOWS_WORK:-}" ]; then
    work="$WINDOWS_WORK"
    # Kept, but without a Wine server left running in it.
    trap 'windows_stop_wine "'"$work"'"' EXIT
  else
    work="$(mktemp -d -t brevanto-windows-XXXXXX)"
    trap 'windows_cleanup "'"$work"'"' EXIT
  fi
  windows_build "$work"
  windows_zip "$work" "$WINDOWS_TREE/dist"
}

# Two builds, once in this tree and once in a copy of it elsewhere, each in a
# folder of its own: both .pyd files and the zip must come out byte for byte
# the same.  Prints the zip's path as its last line.
windows_reproducible_bundle() {
  local work one two module different=()
  work="$(mktemp -d -t brevanto-bundle-XXXXXX)"
  trap 'windows_cleanup "'"$work"'/one"; windows_cleanup "'"$work"'/two"; rm -rf "'"$work"'"' EXIT
  echo "== build 1: this tree, in $work/one"
  windows_build "$work/one"
  one="$(windows_zip "$work/one" "$work/one/dist")"
  # The same files (the tree's own, changes included) in another folder.
  mkdir -p "$work/two/tree"
  (cd "$WINDOWS_TREE" && git ls-files -z --cached --others --exclude-standard |
    tar -c --null --ignore-failed-read -T -) | tar -x -C "$work/two/tree"
  echo "== build 2: a copy of this tree, in $work/two"
  windows_build "$work/two" "$work/two/tree"
  two="$(windows_zip "$work/two" "$work/two/dist")"
  for module in strategy/Brevanto.pyd installer/Add_strategy_Brevanto.pyd; do
    cmp -s "$work/one/build/$module" "$work/two/build/$module" || different+=("$(basename "$module")")
  done
  cmp -s "$one" "$two" || different+=("$(basename "$one")")
  if [ ${#different[@]} -gt 0 ]; then
    echo "reproducible: NO, the two builds differ in ${different[*]}"
    return 1
  fi
  echo "reproducible: Brevanto.pyd, Add_strategy_Brevanto.pyd and the zip byte for byte the same in both builds" \
       "(zip sha256 $(sha256sum "$one" | cut -d' ' -f1))"
  mkdir -p "$WINDOWS_TREE/dist"
  cp "$one" "$WINDOWS_TREE/dist/"
  echo "$WINDOWS_TREE/dist/$(basename "$one")"
}

trap 'exit 130' INT
trap 'exit 143' TERM
case "${1:-}" in
  check) windows_toolchain; windows_check ;;
  bundle) windows_toolchain; windows_reproducible_bundle ;;
  *) echo "usage: bash scripts/windows_build.sh check|bundle" >&2; exit 2 ;;
esac
