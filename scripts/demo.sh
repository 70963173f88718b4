#!/usr/bin/env bash
# The demo in one command: builds Brevanto into its own virtual environment and
# plays a live session in each mode on the simulated table, then the analysis.
# Options go to simhost/play.py (e.g. scripts/demo.sh --seed 7 --mode Conservative).
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/python312.sh

VENV="${VENV:-.venv-demo}"
if [ ! -x "$VENV/bin/python" ]; then
  "$PYTHON" -m venv "$VENV"
  "$VENV/bin/python" -m pip install --quiet --upgrade pip
fi
echo "Building Brevanto into $VENV (a minute or two the first time) ..."
"$VENV/bin/python" -m pip install --quiet . matplotlib
# The simulated host stays in simhost/: play.py puts it on sys.path for its own process only.
exec "$VENV/bin/python" simhost/play.py "$@"
