#!/usr/bin/env bash
# Coverage-guided fuzzing (atheris) of the settings file, both roundings, the
# simulator's arguments and the text-editing functions, each against its
# plain-Python rules (tests/fuzz/reference.py).
#
#   bash scripts/fuzz.sh            # short run: 20000 inputs or 60 s per target
#   bash scripts/fuzz.sh 600        # long run: 600 seconds per target
#
# The modules are the ones installed into the fuzzing venv; the corpus grows
# in a scratch folder seeded from tests/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/python312.sh

VENV="${FUZZ_VENV:-.venv-fuzz}"
WORK="${FUZZ_WORK:-$(mktemp -d)}"
make_venv "$VENV" . atheris
# The short run stops after 20000 inputs or 60 seconds per target, whichever
# comes first: some simulator inputs play long sessions in the reference.
if [ $# -ge 1 ]; then LIMIT=(-max_total_time="$1"); else LIMIT=(-atheris_runs=20000 -max_total_time=60); fi

status=0
for target in rounding settings text simulator; do
  mkdir -p "$WORK/$target"
  log="$WORK/$target.log"
  if ! PYTHONPATH=tests/support:simhost "$VENV/bin/python" tests/fuzz/fuzz_targets.py "$target" "${LIMIT[@]}" -print_final_stats=1 -artifact_prefix="$WORK/$target-" \
       "$WORK/$target" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz $target: FAILED (see $log)"; tail -30 "$log"; status=1; continue
  fi
  runs=$( (grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$log" || grep -Eo 'Done [0-9]+ in' "$log") |
         grep -Eo '[0-9]+' | tail -1)
  files=$(find "$WORK/$target" -type f | wc -l)
  echo "fuzz $target: $runs executions, corpus $files inputs, 0 differences, 0 crashes"
done
exit $status
