"""The planned (whole-cent) session engine against the step-by-step double
engine, in C++: the same outcome, the same final balance and the same number
of draws for random sessions and random spins, inside and beyond the range
the plan covers."""

from __future__ import annotations

import subprocess

import pytest

@pytest.fixture(scope="module")
def engine_check(cpp_program):
    return cpp_program("engine_check", ["bench/engine_check.cpp", "strategy/simulation/session_core.cpp"],
                       ["strategy", "bench"])


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_planned_engine_is_bit_identical_to_the_reference(engine_check, seed):
    run = subprocess.run([str(engine_check), "200000", str(seed)], capture_output=True, text=True)
    summary = run.stdout.splitlines()[0].split()
    figures = dict(zip(summary[::2], map(int, summary[1::2])))
    assert run.returncode == 0, run.stdout
    assert figures["mismatches"] == 0
    # both engines were exercised
    assert 0 < figures["planned"] < figures["cases"]
