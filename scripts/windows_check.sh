#!/usr/bin/env bash
# The Windows x64 build, checked on this Linux machine:
#
#  1. the pure C++ core and its checks cross-compiled with mingw-w64 into one
#     Windows console program (core_checks.exe), run under Wine by ctest: the
#     same checks as on Linux (round2 and py_mod against values Python
#     computed, the two session engines on 3 x 200000 random sessions, the
#     exact chain against known answers);
#  2. both modules cross-compiled into .pyd files against CPython 3.12's
#     headers (with the Windows x64 pyconfig.h of windows/) and pybind11,
#     linked against python312.dll through an import library of the Python
#     symbols they use, every warning an error; each may import only
#     python312.dll, the C runtime and Windows' own DLLs, export only its
#     PyInit_ function, and call no Python function that takes or reads a C
#     runtime object (FILE*, file descriptor, errno).
#
#   bash scripts/windows_check.sh     # WINDOWS_WORK=DIR keeps the build there
#
# Installs the Debian packages it needs (mingw-w64, Wine) when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/python312.sh

packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${missing[*]} ..."
  as_root=()
  [ "$(id -u)" -eq 0 ] || as_root=(sudo)
  # Another install may hold the package lock for a while: wait for it.
  "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq \
    --no-install-recommends "${missing[@]}" >/dev/null
fi
WINE="$(command -v wine64 || echo /usr/lib/wine/wine64)"

WORK="${WINDOWS_WORK:-$(mktemp -d)}"
mkdir -p "$WORK"
WORK="$(cd "$WORK" && pwd)"
VENV="$WORK/venv"
make_venv --keep "$VENV" "pybind11>=3,<4" cmake ninja
export PATH="$VENV/bin:$PATH"

# CPython 3.12's headers, with the Windows x64 pyconfig.h in place of this
# machine's: Python.h includes the pyconfig.h of its own folder first.
INCLUDE="$WORK/python312-include"
rm -rf "$INCLUDE"
cp -r "$(python -c 'import sysconfig; print(sysconfig.get_paths()["include"])')" "$INCLUDE"
cp windows/pyconfig.h "$INCLUDE/pyconfig.h"

export WINEDEBUG=-all WINEPREFIX="$WORK/wine"
BUILD="$WORK/build"
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBREVANTO_WARNINGS_AS_ERRORS=ON -DBREVANTO_CPP_TESTS=ON \
  -DPython_EXECUTABLE="$VENV/bin/python" -DBREVANTO_CROSS_PYTHON_INCLUDE="$INCLUDE" \
  -DBREVANTO_CROSS_PYBIND11_INCLUDE="$(python -c 'import pybind11; print(pybind11.get_include())')" >/dev/null
if ! cmake --build "$BUILD" --clean-first >"$WORK/build.log" 2>&1; then
  grep -E -B2 -A6 'error|warning' "$WORK/build.log" | head -80
  echo "windows build: FAILED (log: $WORK/build.log)"
  exit 1
fi
echo "windows build: Brevanto.pyd, Add_strategy_Brevanto.pyd, core_checks.exe;" \
     "$(grep -c 'warning:' "$WORK/build.log" || true) warnings (every warning is an error)"

# 1. The core's checks under Wine.  The first start sets the Wine prefix up:
#    do it once before ctest runs the checks side by side.
"$WINE" "$BUILD/tests/cpp/core_checks.exe" >/dev/null 2>&1 || true
status=0
ctest --test-dir "$BUILD" -j 4 -V >"$WORK/ctest.log" 2>&1 || status=1
grep -E '^[0-9]+: (money|engines|exact):' "$WORK/ctest.log" | sed 's/^[0-9]*: /windows /'
if [ $status -ne 0 ]; then grep -E -A20 'Failed|\*\*\*' "$WORK/ctest.log" | head -60; fi
tail -n 4 "$WORK/ctest.log" | grep -E 'tests passed|tests failed'

# 2. What the modules import and export.
objdump=x86_64-w64-mingw32-objdump
libpython="$(python -c 'import os, sysconfig; print(os.path.join(sysconfig.get_config_var("LIBDIR"), sysconfig.get_config_var("LDLIBRARY")))')"
for module in "$BUILD/strategy/Brevanto.pyd" "$BUILD/installer/Add_strategy_Brevanto.pyd"; do
  name="$(basename "$module" .pyd)"
  table="$("$objdump" -p "$module")"
  dlls="$(sed -n 's/^\tDLL Name: //p' <<<"$table" | sort | xargs)"
  # Windows' own DLLs and the C runtime (msvcrt for mingw-w64, the UCRT for MSVC).
  foreign="$(sed -n 's/^\tDLL Name: //p' <<<"$table" |
             grep -viE '^(python312|kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|user32|advapi32|shell32|ole32)\.dll$' || true)"
  python_symbols="$(awk '/^\tDLL Name: python312.dll/ {inside = 1; getline; next}
                         inside && NF == 0 {inside = 0} inside {print $NF}' <<<"$table" | sort -u)"
  exports="$(awk '/\[Ordinal\/Name Pointer\] Table/ {inside = 1; next} inside && NF == 0 {exit}
                  inside {print $NF}' <<<"$table" | xargs)"
  unknown=""
  known="not compared with CPython's exports (no shared libpython here)"
  if [ -f "$libpython" ]; then  # python312.dll exports the API that libpython3.12 does
    unknown="$(comm -23 <(echo "$python_symbols") <(nm -D --defined-only "$libpython" | awk '{print $NF}' | sort -u) |
               xargs)"
    known="all exported by CPython 3.12"
  fi
  echo "windows $name.pyd: $(stat -c %s "$module") bytes, imports $dlls" \
       "($(wc -l <<<"$python_symbols") symbols of python312.dll, $known), exports $exports"
  if [ -n "$foreign" ]; then echo "  imports a DLL that a Windows Python does not have: $foreign"; status=1; fi
  if [ "$exports" != "PyInit_$name" ]; then echo "  exports more or other than PyInit_$name"; status=1; fi
  if [ -n "$unknown" ]; then echo "  symbols CPython 3.12 does not export: $unknown"; status=1; fi
  # python312.dll has the UCRT, the module another C runtime: nothing of a C
  # runtime (a FILE*, a file descriptor, errno) may cross between them.
  crossing="$(grep -E '^(PyFile_FromFd$|PyObject_AsFileDescriptor$|PyRun_.*File|PyObject_Print$|PyMarshal_.*File|Py_FdIsInteractive$|PyErr_SetFromErrno|_?Py_fopen|PyOS_Readline$)' \
              <<<"$python_symbols" || true)"
  crossing="$(xargs <<<"$crossing")"
  if [ -n "$crossing" ]; then echo "  hands a C runtime object to python312.dll: $crossing"; status=1; fi
done
exit $status
