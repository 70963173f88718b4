#!/usr/bin/env bash
# Runs nox (noxfile.py: one session a job) with the given arguments, e.g.
#
#   bash scripts/nox.sh -s lint
#   bash scripts/nox.sh -s windows_bundle
#
# nox itself lives in a tools venv, .venv-tools, made with Python 3.12 on the
# first run (PYTHON=/path/to/python3.12 names the interpreter; the sessions
# then use it too).
set -euo pipefail
cd "$(dirname "$0")/.."

given="${PYTHON:-}"
PYTHON="$given"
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

TOOLS="${BREVANTO_TOOLS_VENV:-.venv-tools}"
if ! "$TOOLS/bin/python" -c 'import nox' 2>/dev/null; then
  echo "== nox: installing it into $TOOLS (once)"
  "$PYTHON" -m venv --clear "$TOOLS"
  "$TOOLS/bin/python" -m pip install --quiet --upgrade pip "nox>=2025.2"
fi
options=()
if [ -n "$given" ]; then options+=(--force-python "$given"); fi
if [ -n "${BREVANTO_NOX_ENVDIR:-}" ]; then options+=(--envdir "$BREVANTO_NOX_ENVDIR"); fi
exec "$TOOLS/bin/python" -m nox "${options[@]}" "$@"
