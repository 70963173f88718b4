#!/usr/bin/env bash
# Builds both modules and the C++ checks of the core with AddressSanitizer and
# UndefinedBehaviorSanitizer (and the debug check that no function returns with
# a Python error pending) into their own build folder, and runs the checks and
# the whole test suite against them.
#
# PYTHONMALLOC=malloc sends Python's own objects through malloc, so the
# sanitizer also sees a freed list item or a lost reference, not only the
# modules' C++ memory.  Leak detection stays off: even `python -c pass` reports
# some 80 KB in 1500 allocations that the interpreter never frees (interned
# strings, static types, caches); leaks of the modules are measured by
# tests/test_reliability_memory.py.  A report is written to $SANITIZE_LOGS and
# shown here, since the process it stops cannot print its own.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/python312.sh
source scripts/browser_packages.sh

VENV="${SANITIZE_VENV:-.venv-sanitize}"
BUILD="${SANITIZE_BUILD:-$VENV/build}"
LOGS="${SANITIZE_LOGS:-$VENV/reports}"
make_venv "$VENV" "pybind11>=3,<4" cmake ninja pytest hypothesis matplotlib selenium
export PATH="$PWD/$VENV/bin:$PATH"  # the venv's cmake and ninja
cmake -S . -B "$BUILD" -G Ninja -DBREVANTO_SANITIZE=ON -DBREVANTO_CPP_TESTS=ON -DBREVANTO_DEBUG_CHECKS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$PWD/$VENV/bin/python" -Dpybind11_DIR="$("$VENV/bin/python" -m pybind11 --cmakedir)" >/dev/null
cmake --build "$BUILD"
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir "$BUILD" --output-on-failure -j 4
BUILD="$(cd "$BUILD" && pwd)"  # absolute: some tests start interpreters in other folders
mkdir -p "$LOGS"
LOGS="$(cd "$LOGS" && pwd)"

status=0
LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)" \
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:log_path=$LOGS/asan" \
UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$LOGS/ubsan" \
PYTHONMALLOC=malloc \
BREVANTO_SANITIZED=1 BREVANTO_MEMORY_CALLS=300 BREVANTO_HANG_SECONDS=900 \
BREVANTO_INSTALLER_MODULE="$BUILD/installer" \
PYTHONPATH="$BUILD/strategy:$BUILD/installer" \
  "$VENV/bin/python" -m pytest -q -p no:cacheprovider tests/ "$@" || status=$?
for report in "$LOGS"/*; do
  [ -e "$report" ] || continue
  echo "sanitizer report $report:"; cat "$report"; status=1
done
exit $status
