#!/usr/bin/env bash
# Builds both extension modules into a fresh virtual environment and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

PYTHON="${PYTHON:-}"
if [ -z "$PYTHON" ]; then
  for candidate in python3.12 python3 python; do
    if command -v "$candidate" >/dev/null 2>&1 &&
       "$candidate" -c 'import sys; sys.exit(sys.version_info[:2] != (3, 12))' 2>/dev/null; then
      PYTHON="$candidate"; break
    fi
  done
fi
if [ -z "$PYTHON" ]; then
  echo "Python 3.12 is needed (set PYTHON=/path/to/python3.12)" >&2
  exit 1
fi

VENV="${VENV:-.venv}"
"$PYTHON" -m venv --clear "$VENV"
"$VENV/bin/python" -m pip install --quiet --upgrade pip
"$VENV/bin/python" -m pip install --quiet ".[test]"
# Run from the tests folder's parent but against the installed modules only.
"$VENV/bin/python" -m pytest -q "$@"
