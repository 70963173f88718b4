#!/usr/bin/env bash
# Builds both modules with AddressSanitizer and UndefinedBehaviorSanitizer into
# their own build folder and runs the whole test suite against them.
# Leak detection stays off: the interpreter itself keeps memory until exit;
# leaks of the modules are measured by tests/test_reliability_memory.py.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/python312.sh
source scripts/browser_packages.sh

VENV="${SANITIZE_VENV:-.venv-sanitize}"
BUILD="${SANITIZE_BUILD:-$VENV/build}"
rm -rf "$VENV"
"$PYTHON" -m venv "$VENV"
"$VENV/bin/python" -m pip install --quiet --upgrade pip
"$VENV/bin/python" -m pip install --quiet "pybind11>=3,<4" cmake ninja pytest hypothesis matplotlib selenium
export PATH="$PWD/$VENV/bin:$PATH"  # the venv's cmake and ninja
cmake -S . -B "$BUILD" -G Ninja -DBREVANTO_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$VENV/bin/python" -Dpybind11_DIR="$("$VENV/bin/python" -m pybind11 --cmakedir)" >/dev/null
cmake --build "$BUILD"
BUILD="$(cd "$BUILD" && pwd)"  # absolute: some tests start interpreters in other folders

LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
BREVANTO_SANITIZED=1 BREVANTO_MEMORY_CALLS=300 BREVANTO_HANG_SECONDS=900 \
BREVANTO_INSTALLER_MODULE="$BUILD/installer" \
PYTHONPATH="$BUILD/strategy:$BUILD/installer" \
  "$VENV/bin/python" -m pytest -q -p no:cacheprovider tests/ "$@"
