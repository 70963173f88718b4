#!/usr/bin/env bash
# The demo in one command: builds Brevanto into its own virtual environment and
# plays a live session in each mode on the simulated table, then the analysis.
#
#   bash scripts/demo.sh [options]             # in the terminal (options: --help)
#   bash scripts/demo.sh --browser [options]   # on the host's page, in a browser
#
# The options are checked before anything is built.  Brevanto is rebuilt only
# when its sources or its build settings changed.  BREVANTO_SENDER_ADDRESS=...
# builds with that sender address for the result e-mails; without it, the
# address of the Brevanto already built is kept.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/python312.sh

program=simhost/play.py
if [ "${1:-}" = "--browser" ]; then
  program=simhost/browser_demo.py
  shift
fi

# --help and a bad option answer at once: the options need only Python.
for arg in "$@"; do
  case "$arg" in
    -h | --help) exec "$PYTHON" "$program" --help ;;
  esac
done
"$PYTHON" "$program" --check-only "$@"

VENV="${VENV:-.venv-demo}"
make_venv --keep "$VENV"

built_sender() { "$VENV/bin/python" simhost/build_info.py 2>/dev/null || true; }
fingerprint() {
  {
    "$VENV/bin/python" -c 'import sys; print(sys.version)'
    echo "sender: $1"
    find strategy installer -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum
    sha256sum CMakeLists.txt pyproject.toml
  } | sha256sum | cut -d' ' -f1
}

installed="$(built_sender)"
sender="${BREVANTO_SENDER_ADDRESS:-$installed}"
default_sender="$(sed -n 's/^set(BREVANTO_SENDER_ADDRESS "\([^"]*\)".*/\1/p' CMakeLists.txt)"
if [ -z "${BREVANTO_SENDER_ADDRESS:-}" ] && [ -n "$installed" ] && [ "$installed" != "$default_sender" ]; then
  echo "Keeping the sender address $installed of the Brevanto in $VENV (set BREVANTO_SENDER_ADDRESS to change it)."
fi

stamp="$VENV/brevanto-build.sha256"
if [ -n "$installed" ] && [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(fingerprint "$sender")" ] &&
   "$VENV/bin/python" -c 'import matplotlib' 2>/dev/null; then
  echo "Brevanto in $VENV is up to date."
else
  echo "Building Brevanto into $VENV (a minute or two the first time) ..."
  settings=()
  if [ -n "$sender" ]; then settings=(-C "cmake.define.BREVANTO_SENDER_ADDRESS=$sender"); fi
  "$VENV/bin/python" -m pip install --quiet . matplotlib "${settings[@]}"
  fingerprint "$(built_sender)" >"$stamp"
fi
# The simulated host stays in simhost/: the program puts it on sys.path for its own process only.
exec "$VENV/bin/python" "$program" "$@"
