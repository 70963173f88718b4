#!/usr/bin/env bash
# Builds the wheel of both extension modules, installs it into a fresh virtual
# environment and runs every test: the C++ checks of the pure core (ctest),
# then the pytest suite.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/python312.sh
source scripts/browser_packages.sh

VENV="${VENV:-.venv}"
make_venv "$VENV"
"$VENV/bin/python" -m pip wheel --quiet --no-deps --wheel-dir "$VENV/wheel" .
wheel=("$VENV"/wheel/brevanto-*.whl)
"$VENV/bin/python" -m pip install --quiet "${wheel[0]}[test]" cmake ninja
export BREVANTO_WHEEL="$PWD/${wheel[0]}"  # for the packaging tests

# Money rounding against Python's own round and %, the planned session engine
# against the reference one, the exact chain against known answers.
CHECKS="$VENV/cpp-checks"
export PATH="$PWD/$VENV/bin:$PATH"  # the venv's cmake, ctest and ninja
cmake -S . -B "$CHECKS" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBREVANTO_MODULES=OFF -DBREVANTO_CPP_TESTS=ON \
  -DBREVANTO_WARNINGS_AS_ERRORS=ON -DPython_EXECUTABLE="$PWD/$VENV/bin/python" >/dev/null
cmake --build "$CHECKS" >/dev/null
ctest --test-dir "$CHECKS" --output-on-failure -j 4

# The modules under test are the installed ones; nothing in the tree shadows them.
"$VENV/bin/python" -m pytest -q "$@"
