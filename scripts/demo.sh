#!/usr/bin/env bash
# The demo in one command: builds Brevanto (only when its sources or build
# settings changed) and plays a live session in each mode on the simulated
# table, then the analysis (nox -s demo).
#
#   bash scripts/demo.sh [options]             # in the terminal (options: --help)
#   bash scripts/demo.sh --browser [options]   # on the host's page, in a browser (nox -s browser_demo)
#
# --browser may stand anywhere among the options.
session=demo
options=()
for argument in "$@"; do
  if [ "$argument" = "--browser" ]; then
    session=browser_demo
  else
    options+=("$argument")
  fi
done
# The demos' messages name the command the player typed.
if [ "$session" = browser_demo ]; then
  export BREVANTO_DEMO_COMMAND="scripts/demo.sh --browser"
else
  export BREVANTO_DEMO_COMMAND="scripts/demo.sh"
fi
exec bash "$(dirname "$0")/nox.sh" -s "$session" -- "${options[@]}"
