# Sourced by the scripts: PYTHON, a Python 3.12 interpreter (or the one given), and
# make_venv, the one way the scripts make a virtual environment.
PYTHON="${PYTHON:-}"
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

# make_venv [--keep] DIR [PIP ARGUMENTS...]: the one way the scripts make a
# virtual environment: a fresh one in DIR (emptied first; --keep uses one that
# is already there), pip upgraded, then the given packages installed.
make_venv() {
  local keep=0
  if [ "${1:-}" = "--keep" ]; then keep=1; shift; fi
  local dir=$1; shift
  if [ $keep = 0 ] || [ ! -x "$dir/bin/python" ]; then
    "$PYTHON" -m venv --clear "$dir"
    "$dir/bin/python" -m pip install --quiet --upgrade pip
  fi
  if [ $# -gt 0 ]; then "$dir/bin/python" -m pip install --quiet "$@"; fi
}
