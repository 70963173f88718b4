#!/usr/bin/env bash
# Builds both extension modules into a fresh virtual environment and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/python312.sh
source scripts/browser_packages.sh

VENV="${VENV:-.venv}"
"$PYTHON" -m venv --clear "$VENV"
"$VENV/bin/python" -m pip install --quiet --upgrade pip
"$VENV/bin/python" -m pip install --quiet ".[test]"
# The modules under test are the installed ones; nothing in the tree shadows them.
"$VENV/bin/python" -m pytest -q "$@"
