"""The native route on every SIMD build the machine has.

Brevanto chooses its SIMD build (the generator, the spin gathering and the
session lanes) once, at load: the best the processor and the operating system
support, or a lower one that BREVANTO_SIMD names.  Each level runs here in a
process of its own.  Every level that the processor has, by its features as
the operating system lists them (tests/support/processor_levels.py), must run
when named, and unset the best of them; and each must give what plain Python
gives: the same percentages and the same generator state afterwards, for many
seeds and parameter sets, and the same choice of base unit.
"""

from __future__ import annotations

import json
import os
import random
import subprocess
import sys
from pathlib import Path

import pytest

import plain_session
import processor_levels

SUPPORT = Path(__file__).parent / "support"
LEVELS = ["sse2", "avx2", "avx512"]

# (base_unit, initial_balance, goal, max_loss): sessions of 1 to some 900
# spins, in lanes of 6 to 15 rows, and one the lanes cannot hold.
PARAMETER_SETS = [
    (0.1, 100, 10, 50),
    (0.2, 100, 10, 50),
    (1, 100, 10, 50),
    (2, 100, 10, 50),
    (0.125, 100, 5, 20),
    (0.07, 33.33, 2.5, 12.6),
    (0.05, 200, 30, 100),
    (0.01, 100, 10, 50),
    (0.01, 1000, 100, 500),
    (0.01, 10_000, 50, 10_000),  # more levels than the lanes hold
]
SEEDS = [(0, 0), (7, 1), (2024, 623), (99, 5000), (123456789, 311)]  # seed, outputs drawn before
CASES = [(args, seed, drawn) for args in PARAMETER_SETS for seed, drawn in SEEDS]
CHIPS = [0.1, 0.2, 0.5, 1, 2, 5]

# In the process of one level: its name, then for every case the native
# route's percentage, whether it left the generator state that the per-call
# route (a random.Random subclass instance as the module's random) leaves,
# and a digest of that state; then the optimal base unit natively.
SCRIPT = """
import json, random, sys
import hostfake
host = hostfake.HostFake()
host.script("get_base_units", CHIPS)
hostfake.install(host)
import Brevanto

class Plain(random.Random):
    pass

def seeded(generator, seed, drawn):
    generator.seed(seed)
    if drawn:
        generator.getrandbits(32 * drawn)
    return generator

cases = []
for args, seed, drawn in CASES:
    seeded(random, seed, drawn)
    native = Brevanto.Brevanto_Percentage(*args, True)
    native_state = random.getstate()
    own = Brevanto.random
    Brevanto.random = seeded(Plain(), seed, drawn)
    per_call = Brevanto.Brevanto_Percentage(*args, True)
    per_call_state = Brevanto.random.getstate()
    Brevanto.random = own
    cases.append([native, per_call, native_state == per_call_state, hash(native_state)])
random.seed(20261222)
optimal = Brevanto.Brevanto_Optimal_Base_Unit("Casino", "Table", "EUR", 100, 10, 50)
print(json.dumps({"level": Brevanto.simd_level, "cases": cases, "optimal": list(optimal),
                  "state": hash(random.getstate())}))
"""


LEVEL_ONLY = """
import json, warnings, hostfake
hostfake.install(hostfake.HostFake())
with warnings.catch_warnings(record=True) as warned:
    warnings.simplefilter("always")
    import Brevanto
print(json.dumps({"level": Brevanto.simd_level,
                  "warnings": [(w.category.__name__, str(w.message)) for w in warned]}))
"""


def run_level(requested: str | None, script: str = SCRIPT) -> dict:
    """The script's answer from a process with BREVANTO_SIMD set to `requested` (None: unset)."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(SUPPORT), *sys.path]))
    env.pop("BREVANTO_SIMD", None)
    if requested is not None:
        env["BREVANTO_SIMD"] = requested
    code = f"CHIPS = {CHIPS!r}\nCASES = {CASES!r}\n{script}"
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


# The levels this processor runs, read from its features as the operating
# system lists them (None where they cannot be read), not from the module.
PROCESSOR = processor_levels.processor_levels()


def expected_level(requested: str | None) -> str | None:
    """The level a process with BREVANTO_SIMD=`requested` must run (None: not known here)."""
    if requested == "sse2" or PROCESSOR == ["sse2"]:
        return "sse2"  # every x86-64 has it, and the portable build is named so
    if PROCESSOR is None:
        return None
    return requested if requested in PROCESSOR else PROCESSOR[-1]


@pytest.fixture(scope="module")
def best_level() -> str:
    return run_level(None, LEVEL_ONLY)["level"]


@pytest.mark.parametrize("requested", [None, *LEVELS], ids=["unset", *LEVELS])
def test_each_level_runs_where_the_processor_has_it(requested, best_level):
    """A level the processor has must run, not read as one above the machine's."""
    level = run_level(requested, LEVEL_ONLY)["level"] if requested else best_level
    expected = expected_level(requested)
    if expected is None:
        # Without the processor's features: a level runs, or leaves the best.
        assert level in (requested, best_level)
        pytest.skip(f"the processor's features cannot be read here ({sys.platform})")
    assert level == expected


@pytest.fixture(scope="module")
def results(best_level) -> dict:
    """Every level the machine has, run once."""
    runs = {}
    for level in LEVELS:
        run = run_level(level)
        expected = expected_level(level)
        if expected is not None:
            assert run["level"] == expected, f"BREVANTO_SIMD={level} ran {run['level']}"
        if run["level"] == level:
            runs[level] = run
        else:  # a level above the machine's leaves the best it has
            assert run["level"] == best_level
    assert best_level in runs
    return runs


def test_every_level_draws_as_one_call_per_draw(results):
    for level, run in results.items():
        for case, (native, per_call, same_state, _) in zip(CASES, run["cases"], strict=True):
            assert (native, same_state) == (per_call, True), (level, case)


def test_every_level_gives_the_same_results(results):
    outcomes = {level: (run["cases"], run["optimal"], run["state"]) for level, run in results.items()}
    assert len(set(map(json.dumps, outcomes.values()))) == 1, sorted(outcomes)


def test_the_native_route_equals_plain_python(results):
    # Plain Python is slow: two of the cases.
    for index in (0, 5 * len(SEEDS) + 3):
        args, seed, drawn = CASES[index]
        random.seed(seed)
        if drawn:
            random.getrandbits(32 * drawn)
        expected = plain_session.success_percentage(*args)
        for level, run in results.items():
            assert run["cases"][index][0] == expected, (level, args, seed)
    random.seed(20261222)
    chosen = plain_session.optimal_base_unit(CHIPS, 100, 10, 50)
    assert all(tuple(run["optimal"]) == chosen for run in results.values())


# "\udcff" is how the byte 0xff, which no UTF-8 text holds, arrives in os.environ.
@pytest.mark.parametrize("word", ["", "AVX2", "avx-512", "neon", "sse2 ", "\udcff", "avx2\udcff"])
def test_a_word_that_names_no_level_is_warned_of_and_leaves_the_best(word, best_level):
    run = run_level(word, LEVEL_ONLY)
    assert run["level"] == best_level
    assert run["warnings"] == [
        [
            "RuntimeWarning",
            f"BREVANTO_SIMD={word!r} names no SIMD level: the accepted words are 'sse2', 'avx2' and 'avx512'; "
            f"the best level of this machine, {best_level!r}, runs",
        ]
    ]


@pytest.mark.parametrize("level", LEVELS)
def test_a_level_named_is_chosen_without_a_warning(level, best_level):
    run = run_level(level, LEVEL_ONLY)
    assert run["level"] == (level if LEVELS.index(level) <= LEVELS.index(best_level) else best_level)
    assert run["warnings"] == []
