#!/usr/bin/env bash
# Builds both modules and runs every test: the C++ checks of the core, then the
# whole pytest suite (nox -s tests; options go to pytest).  A second run with
# nothing changed reuses the venv and the wheel.
exec bash "$(dirname "$0")/nox.sh" -s tests -- "$@"
