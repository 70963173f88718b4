"""The planned (whole-cent) session engine against the step-by-step double
engine, in C++: the same outcome, the same final balance and the same number
of draws for random sessions and random spins, inside and beyond the range
the plan covers."""

from __future__ import annotations

import os
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


@pytest.fixture(scope="module")
def engine_check(tmp_path_factory):
    compiler = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
    if compiler is None:
        pytest.skip("no C++ compiler to build the engine check")
    exe = tmp_path_factory.mktemp("engines") / "engine_check"
    subprocess.run(
        [compiler, "-std=c++17", "-O2", "-ffp-contract=off", "-Wall", "-Wextra", "-Wpedantic", "-Wshadow", "-Wconversion",
         "-Wno-sign-conversion", "-Werror", "-I", os.path.join(ROOT, "strategy"), "-I", os.path.join(ROOT, "bench"),
         os.path.join(ROOT, "bench", "engine_check.cpp"),
         os.path.join(ROOT, "strategy", "simulation", "session_core.cpp"), "-o", str(exe)],
        check=True,
    )
    return exe


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_planned_engine_is_bit_identical_to_the_reference(engine_check, seed):
    run = subprocess.run([str(engine_check), "200000", str(seed)], capture_output=True, text=True)
    summary = run.stdout.splitlines()[0].split()
    figures = dict(zip(summary[::2], map(int, summary[1::2])))
    assert run.returncode == 0, run.stdout
    assert figures["mismatches"] == 0
    # both engines were exercised
    assert 0 < figures["planned"] < figures["cases"]
