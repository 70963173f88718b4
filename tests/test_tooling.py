"""The tooling: noxfile.py's incremental build, the browser packages that never
abort a run, and the README's demo command refusing a bad option before
anything is built."""

from __future__ import annotations

import importlib.util
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
_spec = importlib.util.spec_from_file_location("noxfile", ROOT / "noxfile.py")
noxfile = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(noxfile)


def built(tree: Path, *settings: str) -> list[str]:
    """Builds the wheel of `tree` as the sessions do, in its kept folder; the
    objects that were compiled, by their source files."""
    build, wheels = tree / ".nox-build", tree / ".nox-wheel"
    shutil.rmtree(wheels, ignore_errors=True)
    command = noxfile.wheel_command(build, wheels, dict(s.split("=", 1) for s in settings), source=tree)
    done = subprocess.run([sys.executable, *command[1:]], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert done.returncode == 0, done.stdout[-3000:]
    assert len(list(wheels.glob("brevanto-*.whl"))) == 1
    return sorted(re.findall(r"Building CXX object \S*?([\w.]+)\.cpp\.o", done.stdout))


@pytest.mark.slow
@pytest.mark.skipif(sys.platform == "win32", reason="read from Ninja's account of what it compiled")
@pytest.mark.skipif(bool(os.environ.get("BREVANTO_SANITIZED")), reason="the sanitizer run checks the modules")
def test_a_rebuild_compiles_only_what_an_edit_touched(tmp_path):
    pytest.importorskip("scikit_build_core", reason="the build packages of pyproject's build extra")
    tree = tmp_path / "tree"
    shutil.copytree(ROOT, tree, ignore=shutil.ignore_patterns(".git", ".nox", ".venv*", "out", "dist", "__pycache__"))
    sources = [*tree.glob("strategy/**/*.cpp"), *tree.glob("installer/*.cpp")]
    assert built(tree) == sorted(source.stem for source in sources)  # the first build compiles everything
    assert built(tree) == []  # nothing changed: nothing compiled
    (frame,) = tree.rglob("frame.cpp")
    frame.write_text(frame.read_text() + "\n// an edit\n")
    assert built(tree) == ["frame"]
    # A new sender address is a definition of the strategy module's sources alone.
    compiled = built(tree, "BREVANTO_SENDER_ADDRESS=me@example.com")
    assert "frame" in compiled and not {"lanes", "exact_chain", "Add_strategy_Brevanto"} & set(compiled)


@pytest.mark.parametrize(
    "given, installed, settings",
    [
        (None, "", {}),  # nothing built yet: the build's default
        (None, "me@example.com", {"BREVANTO_SENDER_ADDRESS": "me@example.com"}),  # built by hand: kept
        ("other@example.com", "me@example.com", {"BREVANTO_SENDER_ADDRESS": "other@example.com"}),
    ],
)
def test_the_demo_keeps_the_sender_address_it_was_built_with(given, installed, settings):
    assert noxfile.sender_settings(given, installed) == settings


class Session:
    """What browser_packages asks of a nox session."""

    def __init__(self) -> None:
        self.lines: list[str] = []

    def log(self, line: str) -> None:
        self.lines.append(line)

    def error(self, why: str):
        raise RuntimeError(why)


@pytest.fixture
def without_browser(monkeypatch, tmp_path):
    """No chromium, and an apt-get that fails as a locked or unreachable one does."""
    monkeypatch.setattr(noxfile, "LINUX", True)
    monkeypatch.setattr(noxfile, "BROWSER", (str(tmp_path / "chromium"), str(tmp_path / "chromedriver")))
    apt_get = tmp_path / "bin" / "apt-get"
    apt_get.parent.mkdir()
    apt_get.write_text("#!/bin/sh\necho 'E: Could not get lock /var/lib/dpkg/lock-frontend' >&2\nexit 100\n")
    apt_get.chmod(0o755)
    monkeypatch.setenv("PATH", f"{apt_get.parent}{os.pathsep}{os.environ['PATH']}")
    monkeypatch.setattr(noxfile.os, "geteuid", lambda: 0, raising=False)


@pytest.mark.skipif(sys.platform == "win32", reason="Debian's packages")
def test_browser_packages_that_cannot_be_had_skip_the_browser_tests(without_browser, monkeypatch):
    monkeypatch.delenv("BREVANTO_BROWSER_TESTS", raising=False)
    session = Session()
    noxfile.browser_packages(session)
    assert session.lines[-1].startswith("== browser tests: skipped, `apt-get")
    assert session.lines[-1].endswith("failed: E: Could not get lock /var/lib/dpkg/lock-frontend")


@pytest.mark.skipif(sys.platform == "win32", reason="Debian's packages")
def test_required_browser_tests_fail_the_run_with_the_reason(without_browser, monkeypatch):
    monkeypatch.setenv("BREVANTO_BROWSER_TESTS", "required")
    with pytest.raises(RuntimeError, match=r"required \(BREVANTO_BROWSER_TESTS=required\), but `apt-get"):
        noxfile.browser_packages(Session())


NOT_A_SPEED = "--realtime 0: the speed is a positive number"


@pytest.mark.skipif(sys.platform == "win32", reason="scripts/demo.sh is a POSIX shell script")
@pytest.mark.parametrize(
    "args, code, said",
    [
        (
            ["--balance", "0"],
            2,
            "scripts/demo.sh: --balance 0: the starting balance must be a positive amount of money",
        ),
        (["--browser", "--realtime", "0"], 2, f"scripts/demo.sh --browser: {NOT_A_SPEED}"),
        # --browser may follow other options
        (["--realtime", "0", "--browser"], 2, f"scripts/demo.sh --browser: {NOT_A_SPEED}"),
        (["--help"], 0, "--base-unit AMOUNT   value of one betting unit; a bet is 20 units (default:"),
        (["--help"], 0, "in a browser: bash scripts/demo.sh --browser [options]."),
        (["--port", "0", "--browser", "--help"], 0, "usage: scripts/demo.sh --browser [-h]"),
    ],
)
def test_the_demo_answers_help_and_bad_options_before_anything_is_built(tmp_path, args, code, said):
    envdir = tmp_path / "nox"
    done = subprocess.run(
        ["bash", str(ROOT / "scripts" / "demo.sh"), *args],
        capture_output=True,
        text=True,
        env={
            **os.environ,
            "PYTHON": sys.executable,
            # nox from this interpreter (the test extra has it), the sessions' venvs apart
            "BREVANTO_TOOLS_VENV": str(Path(sys.executable).parent.parent),
            "BREVANTO_NOX_ENVDIR": str(envdir),
        },
    )
    assert done.returncode == code, done.stdout + done.stderr
    assert said in done.stdout + done.stderr
    assert not list(envdir.glob("*/build"))  # nothing was built
