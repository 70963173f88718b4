#!/usr/bin/env bash
# The long reliability runs, with their figures on standard output:
# 10**5 calls of every entry point (reference counts, traced and resident
# memory), 1000 concurrent-writer runs, a bigger sample of injected faults in
# the long sessions, 5000 examples per property, and long fuzzing.
#
#   bash scripts/long_checks.sh [seconds of fuzzing per target, default 600]
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/python312.sh

VENV="${VENV:-.venv}"
make_venv "$VENV" ".[test]"

BREVANTO_MEMORY_CALLS=100000 BREVANTO_WRITER_RUNS=1000 BREVANTO_FAULT_SAMPLES=400 \
BREVANTO_FUZZ_EXAMPLES=5000 BREVANTO_HANG_SECONDS=3600 \
  "$VENV/bin/python" -m pytest -q -s -p no:cacheprovider \
    tests/test_reliability_memory.py tests/test_reliability_interrupts.py \
    tests/test_reliability_faults.py tests/test_reliability_properties.py \
    tests/test_reliability_hostile.py tests/test_reliability_reentry.py \
  | grep -E '^(memory|concurrent writer|fault injection|hostile)|passed|failed'

bash scripts/fuzz.sh "${1:-600}"
