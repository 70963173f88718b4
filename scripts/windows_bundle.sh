#!/usr/bin/env bash
# The bundle a Windows player takes, dist/brevanto-<version>-cp312-win_amd64-mingw.zip
# (see scripts/windows_bundle.py), proven reproducible: the Windows x64 cross
# build and its checks (scripts/windows_build.sh) run twice, once in this tree
# and once in a copy of it elsewhere, each in a folder of its own, and both
# .pyd files and the zip must come out byte for byte the same.  Prints the
# zip's path as its last line.
#
#   bash scripts/windows_bundle.sh
#
# The two builds lie in a temporary folder that is removed when the script
# ends, also on a failure or Ctrl+C.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/python312.sh
source scripts/windows_build.sh

windows_toolchain
WORK="$(mktemp -d -t brevanto-bundle-XXXXXX)"
trap 'windows_cleanup "$WORK/one"; windows_cleanup "$WORK/two"; rm -rf "$WORK"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

echo "== build 1: this tree, in $WORK/one"
windows_build "$WORK/one"
one="$(windows_zip "$WORK/one" "$WORK/one/dist")"

# The same files (the tree's own, changes included) in another folder.
mkdir -p "$WORK/two/tree"
git ls-files -z --cached --others --exclude-standard | tar -c --null --ignore-failed-read -T - | tar -x -C "$WORK/two/tree"
echo "== build 2: a copy of this tree, in $WORK/two"
windows_build "$WORK/two" "$WORK/two/tree"
two="$(windows_zip "$WORK/two" "$WORK/two/dist")"

different=()
for module in strategy/Brevanto.pyd installer/Add_strategy_Brevanto.pyd; do
  cmp -s "$WORK/one/build/$module" "$WORK/two/build/$module" || different+=("$(basename "$module")")
done
cmp -s "$one" "$two" || different+=("$(basename "$one")")
if [ ${#different[@]} -gt 0 ]; then
  echo "reproducible: NO, the two builds differ in ${different[*]}"
  exit 1
fi
echo "reproducible: Brevanto.pyd, Add_strategy_Brevanto.pyd and the zip byte for byte the same in both builds" \
     "(zip sha256 $(sha256sum "$one" | cut -d' ' -f1))"

mkdir -p dist
cp "$one" dist/
echo "$PWD/dist/$(basename "$one")"
