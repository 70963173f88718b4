#!/usr/bin/env bash
# The demo in one command: builds Brevanto (only when its sources or build
# settings changed) and plays a live session in each mode on the simulated
# table, then the analysis (nox -s demo).
#
#   bash scripts/demo.sh [options]             # in the terminal (options: --help)
#   bash scripts/demo.sh --browser [options]   # on the host's page, in a browser (nox -s browser_demo)
session=demo
if [ "${1:-}" = "--browser" ]; then
  session=browser_demo
  shift
fi
exec bash "$(dirname "$0")/nox.sh" -s "$session" -- "$@"
