"""The wheel and the configuration that builds it.

The modules are compiled for CPython 3.12's own ABI (not the limited API), so
the wheel must carry the version-specific tags cp312-cp312: a wheel tagged
cp312-abi3 is taken by pip for Python 3.13 too, where neither module imports.
"""

from __future__ import annotations

import inspect
import os
import pydoc
import subprocess
import sys
import tomllib
import zipfile
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
WHEEL = os.environ.get("BREVANTO_WHEEL")
needs_wheel = pytest.mark.skipif(not WHEEL, reason="BREVANTO_WHEEL names the built wheel (scripts/test.sh sets it)")


@needs_wheel
def test_wheel_is_tagged_for_cpython_312_alone():
    wheel = Path(WHEEL)
    _, _, python_tag, abi_tag, platform_tag = wheel.stem.split("-")
    assert (python_tag, abi_tag) == ("cp312", "cp312")
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        metadata = next(name for name in names if name.endswith(".dist-info/WHEEL"))
        tags = [
            line.split(": ", 1)[1] for line in archive.read(metadata).decode().splitlines() if line.startswith("Tag: ")
        ]
    assert tags == [f"cp312-cp312-{platform_tag}"]
    modules = sorted(name.split(".", 1)[0] for name in names if name.endswith((".so", ".pyd")))
    assert modules == ["Add_strategy_Brevanto", "Brevanto"]


@needs_wheel
@pytest.mark.parametrize("python_version, taken", [("3.12", True), ("3.13", False)])
def test_pip_takes_the_wheel_for_python_312_only(tmp_path, python_version, taken):
    run = subprocess.run(
        [
            sys.executable,
            "-m",
            "pip",
            "install",
            "--dry-run",
            "--no-deps",
            "--no-index",
            "--only-binary=:all:",
            "--python-version",
            python_version,
            "--target",
            str(tmp_path / "target"),
            "--find-links",
            str(Path(WHEEL).parent),
            "brevanto",
        ],
        capture_output=True,
        text=True,
    )
    assert (run.returncode == 0) == taken, run.stdout + run.stderr
    if not taken:
        assert "No matching distribution found for brevanto" in run.stderr


def test_wheel_workflow_builds_and_tests_the_wheels_of_both_platforms():
    yaml = pytest.importorskip("yaml")
    workflow = yaml.safe_load((ROOT / ".github" / "workflows" / "wheels.yml").read_text())
    jobs = workflow["jobs"]
    wheels = jobs["build_wheels"]
    assert set(wheels["strategy"]["matrix"]["os"]) == {"windows-latest", "ubuntu-latest"}
    assert any(step.get("uses", "").startswith("pypa/cibuildwheel@") for step in wheels["steps"])
    assert set(jobs["core_checks"]["strategy"]["matrix"]["os"]) == {"windows-latest", "ubuntu-latest"}

    project = tomllib.loads((ROOT / "pyproject.toml").read_text())
    cibuildwheel = project["tool"]["cibuildwheel"]
    assert sorted(cibuildwheel["build"]) == ["cp312-manylinux_x86_64", "cp312-win_amd64"]
    # The wheels are tested with the project's own test requirements.
    assert cibuildwheel["test-extras"] == ["test"] and "test" in project["project"]["optional-dependencies"]
    assert "test-requires" not in cibuildwheel
    assert "py-api" not in project["tool"]["scikit-build"].get("wheel", {})


# What help() and inspect.signature() show of every function of Brevanto.
BREVANTO_SIGNATURES = {
    "round_to_next_multiple_of_0_4": "(number)",
    "round_to_next_multiple_of_0_04": "(number)",
    "read_data_from_file": "(file_path)",
    "process_pause_mins": "(data)",
    "Brevanto_Strategy": "(casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, "
    "version, liveStats)",
    "Brevanto_Simulator": "(base_unit, initial_balance, goal, max_loss)",
    "Brevanto_Percentage": "(base_unit, initial_balance, goal, max_loss, quiet)",
    "Brevanto_Optimal_Base_Unit": "(casino, table, currency, initial_balance, goal, max_loss)",
}


@pytest.mark.parametrize("name, parameters", BREVANTO_SIGNATURES.items())
def test_help_shows_each_function_with_its_parameters_and_doc(name, parameters):
    import Brevanto

    function = getattr(Brevanto, name)
    assert str(inspect.signature(function)) == parameters
    page = pydoc.render_doc(function, renderer=pydoc.plaintext)
    assert page.splitlines()[2] == name + parameters  # no "method of ... instance", no types
    assert function.__doc__ and " ".join(function.__doc__.split()) in " ".join(page.split())
    assert function.__module__ == "Brevanto"


def test_the_live_session_explains_its_settings():
    import Brevanto

    doc = Brevanto.Brevanto_Strategy.__doc__
    for parameter in ("number is 0", "to_addr is", "liveStats, when true"):
        assert parameter in doc
