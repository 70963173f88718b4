#!/usr/bin/env bash
# The style and the type stubs: ruff (lint and format) for the Python,
# clang-format for the C++, and mypy's stubtest holding the stubs against the
# built modules.  Changes nothing; `bash scripts/lint.sh --fix` applies both
# formatters and ruff's safe fixes instead of checking.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/python312.sh

VENV="${LINT_VENV:-.venv-lint}"
make_venv --keep "$VENV" ruff==0.17.8 clang-format==23.1.5 mypy==1.19.1
cpp_files=$(git ls-files '*.cpp' '*.hpp' '*.h')

if [ "${1:-}" = "--fix" ]; then
  "$VENV/bin/ruff" check --fix .
  "$VENV/bin/ruff" format .
  # shellcheck disable=SC2086
  "$VENV/bin/clang-format" -i $cpp_files
  exit 0
fi

"$VENV/bin/ruff" check .
"$VENV/bin/ruff" format --check .
# shellcheck disable=SC2086
"$VENV/bin/clang-format" --dry-run --Werror $cpp_files

# The stubs (read from the source folders: mypy finds no single-module stubs
# in site-packages) against what the installed modules really hold; the host
# stand-ins make `import Brevanto` possible, the allowlist names the stubs'
# own helper types.
"$VENV/bin/python" -m pip install --quiet .
PYTHONPATH=tests/support:simhost MYPYPATH=strategy:installer:tests/support \
  "$VENV/bin/python" -m mypy.stubtest Brevanto Add_strategy_Brevanto --allowlist tests/stubtest-allowlist.txt
echo "lint: ruff, clang-format and stubtest clean"
