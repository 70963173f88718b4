#!/usr/bin/env bash
# The Windows x64 build, checked on this Linux machine (scripts/windows_build.sh
# says what is built and checked), and its bundle for players:
# dist/brevanto-<version>-cp312-win_amd64-mingw.zip.
#
#   bash scripts/windows_check.sh     # WINDOWS_WORK=DIR keeps the build there
#
# Without WINDOWS_WORK the build lies in a temporary folder that is removed
# when the script ends, also on a failure or Ctrl+C: nothing stays behind but
# the bundle.  Installs the Debian packages it needs (mingw-w64, Wine) when
# missing.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/python312.sh
source scripts/windows_build.sh

windows_toolchain
if [ -n "${WINDOWS_WORK:-}" ]; then
  WORK="$WINDOWS_WORK"
  # Kept, but without a Wine server left running in it.
  trap 'windows_stop_wine "$WORK"' EXIT
else
  WORK="$(mktemp -d -t brevanto-windows-XXXXXX)"
  trap 'windows_cleanup "$WORK"' EXIT
fi
trap 'exit 130' INT
trap 'exit 143' TERM

windows_build "$WORK"
windows_zip "$WORK" "$PWD/dist"
