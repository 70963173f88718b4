"""The tooling: noxfile.py's reuse of a build, the browser packages that never
abort a run, and the README's demo command refusing a bad option before
anything is built."""

from __future__ import annotations

import importlib.util
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
_spec = importlib.util.spec_from_file_location("noxfile", ROOT / "noxfile.py")
noxfile = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(noxfile)


def copy_of_the_build_inputs(folder: Path) -> Path:
    for name in noxfile.BUILD_INPUTS:
        source = ROOT / name
        if source.is_dir():
            shutil.copytree(source, folder / name, ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy2(source, folder / name)
    return folder


def test_the_build_is_keyed_by_the_sources_the_settings_and_the_python(tmp_path):
    tree = copy_of_the_build_inputs(tmp_path)
    key = noxfile.fingerprint("3.12.1", root=tree)
    assert noxfile.fingerprint("3.12.1", root=tree) == key  # nothing changed: the same wheel
    (tree / "strategy" / "__pycache__").mkdir()
    (tree / "strategy" / "__pycache__" / "x.pyc").write_bytes(b"not a source")
    assert noxfile.fingerprint("3.12.1", root=tree) == key
    assert noxfile.fingerprint("3.12.2", root=tree) != key
    assert noxfile.fingerprint("3.12.1", "BREVANTO_SENDER_ADDRESS=me@example.com", root=tree) != key
    source = tree / "strategy" / "session" / "frame.cpp"
    source.write_text(source.read_text() + "\n")
    assert noxfile.fingerprint("3.12.1", root=tree) != key


@pytest.mark.parametrize(
    "given, installed, settings",
    [
        (None, "", {}),  # nothing built yet: the build's default
        (None, noxfile.DEFAULT_SENDER, {}),  # the default, as built with no setting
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
    assert not (envdir / "wheels").exists()  # nothing was built
