"""scripts/demo.sh: options answered before any build, a build only when something changed, build settings kept."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import textwrap

import pytest

# demo.sh and the stand-in interpreter below are POSIX shell scripts, and the
# virtual environment they expect has bin/python.
pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="scripts/demo.sh is a POSIX shell script")

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEFAULT_SENDER = "brevanto-results@example.invalid"


def demo(*args, cwd=ROOT, venv, env=None):
    return subprocess.run(
        ["bash", os.path.join(cwd, "scripts", "demo.sh"), *args],
        cwd=cwd,
        capture_output=True,
        text=True,
        env={**os.environ, "PYTHON": sys.executable, "VENV": str(venv), **(env or {})},
    )


@pytest.mark.parametrize(
    "args, code, said",
    [
        (["--balance", "0"], 2, "play.py: --balance 0: the starting balance must be a positive amount of money"),
        (["--browser", "--realtime", "0"], 2, "browser_demo.py: --realtime 0: the speed is a positive number"),
        (["--mode", "Conservative", "--base-unit", "0.125"], 2, "play.py: --base-unit 0.125: the table's chips"),
        (["--help"], 0, "--base-unit AMOUNT   value of one betting unit; a bet is 20 units (default:"),
        (["--browser", "--help"], 0, "--realtime SPEED"),
    ],
)
def test_help_and_bad_options_answer_before_anything_is_built(tmp_path, args, code, said):
    venv = tmp_path / "venv"
    done = demo(*args, venv=venv)
    assert done.returncode == code
    assert said in done.stdout + done.stderr
    assert not venv.exists()  # nothing was built


STUB_PYTHON = (
    textwrap.dedent("""\
    #!/usr/bin/env bash
    # The demo environment's interpreter, as far as demo.sh asks it things: it
    # "builds" by noting the sender address it was asked for.
    state="$(dirname "$0")/../state"
    case "$1" in
      simhost/build_info.py) cat "$state/sender" 2>/dev/null ;;
      -c) case "$2" in *sys.version*) echo "3.12 (stand-in)" ;; *) [ -f "$state/sender" ] ;; esac ;;
      -m) sender="%s"
          for arg in "$@"; do
            case "$arg" in cmake.define.BREVANTO_SENDER_ADDRESS=*) sender="${arg#*=}" ;; esac
          done
          echo "$sender" >"$state/sender"; echo "$sender" >>"$state/builds" ;;
      *) echo "$*" >>"$state/plays" ;;
    esac
    """)
    % DEFAULT_SENDER
)


def test_a_build_only_when_sources_or_settings_change_and_a_custom_sender_is_kept(tmp_path):
    tree = tmp_path / "tree"
    for part in ("scripts", "simhost", "strategy", "installer"):
        shutil.copytree(os.path.join(ROOT, part), tree / part, ignore=shutil.ignore_patterns("__pycache__"))
    for part in ("CMakeLists.txt", "pyproject.toml"):
        shutil.copy2(os.path.join(ROOT, part), tree / part)
    venv = tmp_path / "venv"
    (venv / "bin").mkdir(parents=True)
    (venv / "state").mkdir()
    (venv / "bin" / "python").write_text(STUB_PYTHON)
    (venv / "bin" / "python").chmod(0o755)

    def run(env=None):
        done = demo("--seed", "3", cwd=tree, venv=venv, env=env)
        assert done.returncode == 0, done.stderr
        return done.stdout

    def builds():
        path = venv / "state" / "builds"
        return path.read_text().split() if path.exists() else []

    run()
    assert builds() == [DEFAULT_SENDER]
    assert "is up to date" in run() and builds() == [DEFAULT_SENDER]
    # Rebuilt by hand with a sender of one's own: the demo's next build keeps it.
    (venv / "state" / "sender").write_text("results@me.example\n")
    said = run()
    assert "Keeping the sender address results@me.example" in said
    assert builds() == [DEFAULT_SENDER, "results@me.example"]
    assert "is up to date" in run()
    run({"BREVANTO_SENDER_ADDRESS": "other@me.example"})
    assert builds()[-1] == "other@me.example"
    with open(tree / "strategy" / "session" / "frame.cpp", "a") as source:
        source.write("\n")
    run()
    assert builds() == [DEFAULT_SENDER, "results@me.example", "other@me.example", "other@me.example"]
    plays = (venv / "state" / "plays").read_text().splitlines()
    assert plays == ["simhost/play.py --seed 3"] * 6
