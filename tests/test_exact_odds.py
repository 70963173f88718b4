"""The exact analysis entry points: Brevanto_Exact_Percentage,
Brevanto_Session_Odds and Brevanto_Exact_Optimal_Base_Unit.

The exact figures are checked three ways: against an enumeration of every
spin sequence (tiny sessions), against the state distribution stepped spin by
spin until no mass is left (tiny sessions whose balance can come back to where
it was, which an enumeration cannot exhaust), and against simulated sessions of
Brevanto_Simulator.  The enumeration and the distribution follow the steps of
the simulated session in plain Python (plain_session.SimulatedSession).
"""

from __future__ import annotations

import _thread
import ast
import contextlib
import io
import json
import math
import os
import random
import re
import subprocess
import sys
import threading
import time
from fractions import Fraction
from pathlib import Path

import pytest

import Brevanto
from hostfake import Raise
from plain_session import CORNERS, SPLIT, STREETS, WINNING_NUMBERS, SimulatedSession
from signals import SignalTimer

HOST_IDS = ("Casino", "Table", "EUR")

# -- the session's outcomes in Python ------------------------------------------

# (return units or None for a losing number, how many numbers give it); the other ten lose.
LOSING_COUNT = 37 - len(WINNING_NUMBERS)
OUTCOMES = ((None, LOSING_COUNT), (36, len(SPLIT)), (24, len(STREETS)), (27, len(CORNERS)))


def enumerate_sequences(args, max_depth):
    """Every spin sequence (numbers grouped by their outcome) to its end,
    with exact probabilities: (success, loss limit, expected spins, expected
    final balance)."""
    session = SimulatedSession(*args)
    totals = {"success": Fraction(0), "loss": Fraction(0), "spins": Fraction(0), "balance": 0.0}

    def play(state, weight, depth):
        staked = session.stake(state)
        if staked is None:
            totals["success" if session.goal_reached(state[0]) else "loss"] += weight
            totals["spins"] += weight * depth
            totals["balance"] += float(weight) * state[0]
            return
        assert depth < max_depth, "a sequence is longer than the enumeration's depth"
        for units, count in OUTCOMES:
            play(session.settle(staked, units), weight * Fraction(count, 37), depth + 1)

    play(session.start, Fraction(1), 0)
    return float(totals["success"]), float(totals["loss"]), float(totals["spins"]), totals["balance"]


def step_distribution(args, leftover=1e-15, max_spins=100_000):
    """The distribution over states stepped one spin at a time until less
    than `leftover` of the mass is still playing: (success, loss limit,
    expected spins, expected final balance)."""
    session = SimulatedSession(*args)
    playing = {session.start: 1.0}
    success = loss = spins = balance_sum = 0.0
    for spin in range(max_spins):
        following: dict = {}
        for state, mass in playing.items():
            staked = session.stake(state)
            if staked is None:
                if session.goal_reached(state[0]):
                    success += mass
                else:
                    loss += mass
                spins += mass * spin
                balance_sum += mass * state[0]
                continue
            for units, count in OUTCOMES:
                after = session.settle(staked, units)
                following[after] = following.get(after, 0.0) + mass * count / 37
        playing = following
        if sum(playing.values()) < leftover:
            return success, loss, spins, balance_sum
    raise AssertionError("the distribution did not drain")


def simulated_successes(args, sessions, seed):
    """Successful sessions of Brevanto_Simulator, run through Brevanto_Percentage
    (10000 native runs of the module's own simulator per call)."""
    random.seed(seed)
    calls = sessions // 10000
    return sum(round(Brevanto.Brevanto_Percentage(*args, True) * 100) for _ in range(calls))


def odds(args, **kwargs):
    return Brevanto.Brevanto_Session_Odds(*args, **kwargs)


# -- exactness against the Python session ---------------------------------------

ENUMERATED = [
    pytest.param((1, 100, 5, 60), id="unit-1"),
    pytest.param((0.1, 100, 1, 6), id="two-decimals"),
    pytest.param((0.25, 20, 3, 15), id="quarter-unit"),
    pytest.param((0.3, 50, 2.5, 18), id="odd-unit"),
    pytest.param((0.125, 10, 0.5, 2.4), id="three-decimals"),
    pytest.param((0.015, 10, 0.1, 0.6), id="three-decimals-small"),
    pytest.param((0.1, 100, 2, 2), id="loss-limit-20-units"),
    pytest.param((0.05, 10, 0.5, 3), id="small-unit"),
    pytest.param((1, -50, 5, 60), id="negative-balance"),
    pytest.param((0.1, 100.004, 1.006, 6.0049), id="unrounded-amounts"),
]

# Balances that come back to where they were: a return to last_balance
# (losses, then street, street, corner), a win that equals the stake (0.025
# is staked as 0.03 and a street returns 24 x 0.025 = 0.6), and a unit whose
# every win returns less than its stake.
RETURNING = [
    pytest.param((1, 100, 5, 140), id="return-to-last-balance"),
    pytest.param((0.125, 10, 0.5, 7.2), id="three-decimals-returning"),
    pytest.param((0.025, 10, 0.3, 2), id="win-equals-stake"),
    pytest.param((0.025, 10, 1.5, 4), id="win-equals-stake-deeper"),
    pytest.param((0.005, 1, 0.1, 1), id="wins-below-stake"),
    pytest.param((0.0055, 1, 0.05, 0.6), id="wins-at-or-below-stake"),
]


class TestExactness:
    @pytest.mark.parametrize("args", ENUMERATED)
    def test_equals_enumeration_of_every_sequence(self, args):
        success, loss, spins, balance = enumerate_sequences(args, max_depth=24)
        got = odds(args)
        assert got["success_probability"] == pytest.approx(success, rel=1e-12, abs=1e-15)
        assert got["loss_limit_probability"] == pytest.approx(loss, rel=1e-12, abs=1e-15)
        assert got["expected_spins"] == pytest.approx(spins, rel=1e-12)
        assert got["expected_final_balance"] == pytest.approx(balance, rel=1e-12)
        assert Brevanto.Brevanto_Exact_Percentage(*args) == pytest.approx(100 * success, rel=1e-12, abs=1e-13)

    @pytest.mark.parametrize("args", RETURNING)
    def test_equals_the_drained_distribution(self, args):
        success, loss, spins, balance = step_distribution(args)
        got = odds(args)
        assert got["success_probability"] == pytest.approx(success, rel=1e-10, abs=1e-13)
        assert got["loss_limit_probability"] == pytest.approx(loss, rel=1e-10, abs=1e-13)
        assert got["expected_spins"] == pytest.approx(spins, rel=1e-10)
        assert got["expected_final_balance"] == pytest.approx(balance, rel=1e-10)

    def test_a_return_to_last_balance_is_possible_in_the_returning_case(self):
        # Guards the table above: the case must really come back to its mark.
        session = SimulatedSession(1, 100, 5, 140)
        state = session.start
        for units in (None, None, 24, 24, 27):
            state = session.settle(session.stake(state), units)
        assert state[:3] == (100.0, 100.0, 1)

    def test_percentage_is_the_success_probability_unrounded(self):
        args = (0.1, 100, 10, 50)
        percentage = Brevanto.Brevanto_Exact_Percentage(*args)
        assert isinstance(percentage, float)
        assert percentage == 100 * odds(args)["success_probability"]
        assert percentage != round(percentage, 2)

    def test_same_answer_every_call_and_no_number_drawn(self, monkeypatch):
        def no_draws(bits):
            raise AssertionError("the exact analysis drew a number")

        monkeypatch.setattr(Brevanto.random, "getrandbits", no_draws)
        args = (0.2, 100, 10, 50)
        assert len({Brevanto.Brevanto_Exact_Percentage(*args) for _ in range(3)}) == 1

    def test_integers_and_floats_give_the_same_figures(self):
        assert odds((1, 100, 5, 60)) == odds((1.0, 100.0, 5.0, 60.0))

    def test_keywords_by_name(self):
        assert Brevanto.Brevanto_Exact_Percentage(
            max_loss=50, goal=10, initial_balance=100, base_unit=0.1
        ) == Brevanto.Brevanto_Exact_Percentage(0.1, 100, 10, 50)


# -- agreement with the simulator -------------------------------------------------

# Brevanto_Simulator is run 10**6 times per set (through Brevanto_Percentage,
# whose runs are native while the simulator is the module's own); the exact
# percentage must lie within 4 standard errors of the share that succeeded.
SIMULATED = 1_000_000
AGAINST_SIMULATOR = [
    pytest.param((0.1, 100, 10, 50), id="reference"),
    pytest.param((0.125, 100, 5, 20), id="three-decimal-unit"),
    pytest.param((0.015, 10, 0.5, 2), id="three-decimal-small-unit"),
    pytest.param((0.1, 100, 5, 2), id="loss-limit-exactly-20-units"),
    pytest.param((0.1, 100, 0, 50), id="goal-0"),
    pytest.param((0.1, 100, 5, 1.99), id="loss-limit-below-20-units"),
    pytest.param((0.1, 100, 60, 10), id="large-goal-tight-limit"),
    pytest.param((1, 1000, 50, 200), id="unit-1"),
    pytest.param((0.5, 100, 20, 75), id="unit-0.5"),
    pytest.param((0.2, 50, 10, 30), id="unit-0.2"),
    pytest.param((0.05, 20, 3, 10), id="unit-0.05"),
    pytest.param((0.25, 100, 10, 60), id="unit-0.25"),
    pytest.param((2, 500, 100, 300), id="unit-2"),
    pytest.param((0.3, 100, 7.77, 33.33), id="odd-amounts"),
    pytest.param((0.025, 10, 1, 5), id="win-equals-stake"),
    pytest.param((1, -50, 5, 60), id="negative-balance"),
]


class TestAgainstSimulator:
    @pytest.mark.slow
    @pytest.mark.parametrize("args", AGAINST_SIMULATOR)
    def test_within_four_standard_errors(self, args):
        p = odds(args)["success_probability"]
        observed = simulated_successes(args, SIMULATED, seed=20261222) / SIMULATED
        bound = 4 * math.sqrt(p * (1 - p) / SIMULATED)
        assert abs(observed - p) <= bound, (observed, p, bound)

    @pytest.mark.parametrize("args", AGAINST_SIMULATOR)
    def test_success_and_loss_limit_add_up_to_one(self, args):
        got = odds(args)
        assert abs(got["success_probability"] + got["loss_limit_probability"] - 1) <= 1e-12
        assert 0 <= got["success_probability"] <= 1

    @pytest.mark.parametrize(
        "args, success, balance",
        [
            pytest.param((0.1, 100, 0, 50), 1.0, 100.0, id="goal-0"),
            pytest.param((0.1, 100, -3, 50), 1.0, 100.0, id="goal-negative"),
            pytest.param((0.1, 100, 5, 1.99), 0.0, 100.0, id="loss-limit-below-20-units"),
            pytest.param((0.1, 100.004, 5, -1), 0.0, 100.0, id="loss-limit-negative"),
        ],
    )
    def test_sessions_decided_before_the_first_spin(self, args, success, balance):
        got = odds(args)
        assert (got["success_probability"], got["expected_spins"], got["expected_final_balance"]) == (
            success,
            0.0,
            balance,
        )
        assert got["states_expanded"] == 0

    def test_goal_not_a_number_ends_with_no_at_once(self):
        # balance < nan is false: the loop never runs and the result is "no".
        args = (0.1, 100, float("nan"), 50)
        assert Brevanto.Brevanto_Simulator(*args) == "no"
        assert odds(args)["success_probability"] == 0.0


# -- refusals -----------------------------------------------------------------------

NUMBERS = (0.1, 100, 10, 50)
ESTIMATED_INSTEAD = "Brevanto_Percentage estimates the percentage from 10000 simulated sessions"


class TestRefusals:
    @pytest.mark.parametrize("base_unit", [0, -0.1, 0.004, 0.00499, float("nan")])
    @pytest.mark.parametrize("entry", ["Brevanto_Exact_Percentage", "Brevanto_Session_Odds", "Brevanto_Simulator"])
    def test_base_unit_that_rounds_to_nothing(self, entry, base_unit):
        with pytest.raises(ValueError, match="base_unit"):
            getattr(Brevanto, entry)(base_unit, 100, 10, 50)

    @pytest.mark.parametrize("position", range(4))
    def test_text_is_a_type_error(self, position):
        args = list(NUMBERS)
        args[position] = "10"
        with pytest.raises(TypeError):
            Brevanto.Brevanto_Exact_Percentage(*args)

    def test_int_too_large_for_a_double(self):
        with pytest.raises(OverflowError):
            Brevanto.Brevanto_Exact_Percentage(0.1, 10**400, 10, 50)

    def test_conversion_before_the_base_unit_refusal(self):
        # initial_balance, max_loss, goal are converted first, as the simulator does.
        with pytest.raises(TypeError):
            Brevanto.Brevanto_Exact_Percentage(0, 100, "10", 50)

    def test_above_max_states_names_the_estimate_and_the_alternative(self):
        args = (0.1, 100, 100, 500)
        estimate = odds(args)["estimated_states"]
        with pytest.raises(ValueError, match="Brevanto_Percentage") as refused:
            Brevanto.Brevanto_Exact_Percentage(*args, max_states=estimate - 1)
        assert f"{estimate:.3g}" in str(refused.value)
        assert Brevanto.Brevanto_Exact_Percentage(*args, max_states=estimate) > 0

    @pytest.mark.parametrize(
        "args",
        [
            pytest.param((0.01, 100, 10000, 5000), id="one-cent-unit-large-goal"),
            pytest.param((0.123, 1000, 500, 500), id="three-decimal-unit"),
            pytest.param((0.01, 100, 1e7, 1e7), id="blocks-too-large-to-count"),
        ],
    )
    def test_default_budget_refuses_large_chains(self, args):
        with pytest.raises(ValueError, match="max_states"):
            Brevanto.Brevanto_Exact_Percentage(*args)

    @pytest.mark.parametrize(
        "args",
        [
            # few blocks, every one counted
            pytest.param((1, 1000, 10, 50), id="unit-1"),
            pytest.param((5, 1000, 100, 500), id="unit-5"),
            pytest.param((0.25, 100, 7.5, 30.25), id="quarter-unit"),
            # many blocks, a few sampled
            pytest.param((0.1, 1000, 100, 500), id="unit-0.1"),
            pytest.param((0.2, 1000, 50, 200), id="unit-0.2"),
            pytest.param((0.3, 100, 7.77, 33.33), id="odd-amounts"),
            pytest.param((0.125, 100, 5, 20), id="three-decimals"),
            # more blocks (5000) than are sieved one by one, fewer than eight times as many
            pytest.param((0.02, 100, 100, 5), id="past-the-sieve"),
        ],
    )
    def test_the_estimate_is_within_twice_the_states_expanded(self, args):
        got = odds(args, max_states=None)
        assert got["states_expanded"] / 2 <= got["estimated_states"] <= got["states_expanded"] * 2

    @pytest.mark.parametrize("blocks", [31, 32, 33])
    def test_up_to_32_blocks_the_states_are_counted_not_sampled(self, blocks):
        # Unit 1 moves the balance in whole units: a block for each unit of the goal.
        args = (1, 100, blocks, 50)
        got = odds(args)
        assert (got["estimated_states"] == got["states_expanded"]) is (blocks <= 32)
        # max_states is held against the estimate, counted or sampled.
        assert odds(args, max_states=got["estimated_states"]) == got
        with pytest.raises(ValueError, match="above max_states"):
            odds(args, max_states=got["estimated_states"] - 1)
        if blocks > 32:  # refused although the solve would expand no more than this
            with pytest.raises(ValueError, match="above max_states"):
                odds(args, max_states=got["states_expanded"])

    @pytest.mark.parametrize(
        "args, max_states",
        [
            pytest.param((0.1, 1000, 100, 500), 1000, id="many-blocks-first-sample"),
            pytest.param((1, 100, 20, 60), 84, id="few-blocks-each-counted"),  # 85 states
        ],
    )
    def test_counting_stops_once_above_the_budget(self, args, max_states):
        # The estimate stops counting at the budget and says so.
        with pytest.raises(ValueError, match="more than") as refused:
            Brevanto.Brevanto_Exact_Percentage(*args, max_states=max_states)
        assert f"above max_states={max_states:.3g};" in str(refused.value)

    def test_max_states_is_keyword_only(self):
        with pytest.raises(TypeError):
            Brevanto.Brevanto_Exact_Percentage(*NUMBERS, 10**9)

    # An int beyond a float's range is no limit either, not an OverflowError.
    @pytest.mark.parametrize("max_states", [None, 10**400], ids=["None", "10**400"])
    def test_max_states_without_a_limit(self, max_states):
        assert Brevanto.Brevanto_Exact_Percentage(
            *NUMBERS, max_states=max_states
        ) == Brevanto.Brevanto_Exact_Percentage(*NUMBERS)

    @pytest.mark.parametrize("max_states, error", [(-1, ValueError), (1.5, TypeError), ("many", TypeError)])
    def test_max_states_must_be_a_count(self, max_states, error):
        with pytest.raises(error):
            Brevanto.Brevanto_Exact_Percentage(*NUMBERS, max_states=max_states)

    def test_decided_sessions_need_no_budget(self):
        assert Brevanto.Brevanto_Exact_Percentage(0.1, 100, 0, 50, max_states=0) == 100.0

    @pytest.mark.parametrize("balance", [2**36, -(2**36)])
    def test_amounts_at_the_edge_of_the_exact_range_are_covered(self, balance):
        # The balance does not enter the chain: only its cents' range does.
        at_the_edge = odds((1, balance, 10, 50))
        assert at_the_edge["success_probability"] == odds((1, 100, 10, 50))["success_probability"]

    @pytest.mark.parametrize(
        "args",
        [
            pytest.param((1, 2**36 + 1, 10, 50), id="balance-just-beyond-range"),
            pytest.param((1, -(2**36) - 1, 10, 50), id="negative-balance-just-beyond-range"),
            pytest.param((1, 100, 2**36 + 1, 50), id="goal-just-beyond-range"),
            pytest.param((1, 100, 10, 2**36 + 1), id="loss-limit-just-beyond-range"),
            pytest.param((0.1, 2.0**40, 10, 50), id="balance-beyond-range"),
            pytest.param((0.1, 100, 10, float("inf")), id="no-loss-limit"),
            pytest.param((0.1, 100, 10, float("nan")), id="loss-limit-not-a-number"),
        ],
    )
    @pytest.mark.parametrize("entry", ["Brevanto_Exact_Percentage", "Brevanto_Session_Odds"])
    def test_amounts_outside_the_exact_range(self, entry, args):
        with pytest.raises(ValueError) as refused:
            getattr(Brevanto, entry)(*args)
        assert str(refused.value) == (
            "exact analysis covers amounts up to 2**36 in magnitude only; " + ESTIMATED_INSTEAD
        )

    @pytest.mark.parametrize(
        "base_unit, level",
        [
            # staked as 0.01: a split returns 0.22 (> 0.20), a street 0.14
            pytest.param(0.006, 1, id="0.006"),
            # staked as 0.02: a street returns 0.38 (< 0.40), a corner 0.43
            pytest.param(0.016, 1, id="0.016"),
            pytest.param(0.007, 1, id="0.007"),
            # at level 1 no win returns more than the stake 0.20 (a split 0.20 exactly);
            # at level 2 a split returns 0.41 and a street 0.27 of the stake 0.40
            pytest.param(0.00565, 2, id="0.00565-at-level-2"),
        ],
    )
    @pytest.mark.parametrize("entry", ["Brevanto_Exact_Percentage", "Brevanto_Session_Odds"])
    def test_units_whose_wins_straddle_the_stake(self, entry, base_unit, level):
        with pytest.raises(ValueError) as refused:
            getattr(Brevanto, entry)(base_unit, 100, 10, 50)
        assert str(refused.value) == (
            f"exact analysis does not cover this base_unit: at level {level} one win returns less than the stake "
            "and another more; " + ESTIMATED_INSTEAD
        )

    @pytest.mark.parametrize(
        "call",
        [
            lambda: Brevanto.Brevanto_Exact_Percentage(0.1, 100, 10),
            lambda: Brevanto.Brevanto_Session_Odds(0.1, 100, 10, 50, 1),
            lambda: Brevanto.Brevanto_Exact_Percentage(0.1, 100, 10, 50, quiet=True),
        ],
    )
    def test_argument_errors(self, call):
        with pytest.raises(TypeError):
            call()


# -- refusals by memory ---------------------------------------------------------------
#
# Chains of many terabytes, and allocations that fail: each call runs in a process of
# its own whose address space is bounded (RLIMIT_AS) a few bytes above what it has
# mapped, so that a chain that were built after all would end that process, never take
# the machine's memory.  Under AddressSanitizer, which needs terabytes of address space
# for itself and ends a process whose allocation fails, its own limits bound the
# process instead; there, and off Linux (where an allocation beyond the machine's memory
# fails at once), the calls that need a bounded process are left out.

SANITIZED = bool(os.environ.get("BREVANTO_SANITIZED"))
BOUNDED = sys.platform == "linux" and not SANITIZED
PROCESSORS = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
needs_bounds = pytest.mark.skipif(not BOUNDED, reason="needs a bounded address space (Linux, no AddressSanitizer)")
CHILD = """
import json, os, sys
import Brevanto, hostfake
host = hostfake.HostFake()
hostfake.install(host)
host.script("get_base_units", [0.01, 1])
def resident():
    return int(open("/proc/self/statm").read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
room = int(sys.argv[2])
if room:
    import resource
    mapped = int(open("/proc/self/statm").read().split()[0]) * os.sysconf("SC_PAGE_SIZE")
    resource.setrlimit(resource.RLIMIT_AS, (mapped + room, resource.RLIM_INFINITY))
try:
    print(json.dumps(["returned", repr(eval(sys.argv[1]))]))
except Exception as error:
    print(json.dumps([type(error).__name__, str(error)]))
"""
GUARD = 4 << 30  # bytes of address space beyond what the process has mapped


def in_bounded_process(call, room=GUARD):
    """("returned", repr of the result) or (the exception's type name, its text): what
    `call`, an expression on Brevanto, ends with in a process with `room` bytes of address
    space left."""
    env = {**os.environ, "PYTHONPATH": os.pathsep.join(sys.path)}
    if SANITIZED:
        env["ASAN_OPTIONS"] += f":max_allocation_size_mb={GUARD >> 20}:hard_rss_limit_mb={GUARD >> 20}"
    if not BOUNDED:
        room = 0
    done = subprocess.run(
        [sys.executable, "-c", CHILD, call, str(room)], capture_output=True, text=True, env=env, timeout=120
    )
    assert done.returncode == 0, f"the process ended with {done.returncode}: {done.stderr[-2000:]}"
    return tuple(json.loads(done.stdout.splitlines()[-1]))


def out_of_memory(function):
    return (
        "MemoryError",
        f"{function}: out of memory in the exact analysis; choose a smaller goal or loss limit, or fewer threads; "
        + ESTIMATED_INSTEAD,
    )


def too_large(states):
    """The refusal of a chain whose solve does not fit, up to the figures of the machine."""
    return re.compile(
        rf"exact analysis would take about {re.escape(states)} states and about [0-9.]+ [MGT]B of memory on "
        r"\d+ threads?, more than the [0-9.]+ [MGT]B (available on this machine|left of this process's "
        r"address-space limit); choose a smaller goal or loss limit; " + re.escape(ESTIMATED_INSTEAD)
    )


class TestRefusalsByMemory:
    @pytest.mark.parametrize(
        "call, states",
        [
            pytest.param("Brevanto.Brevanto_Session_Odds(1, 100, 10, 2**36, max_states=None)", "2.11e+13", id="loss"),
            pytest.param("Brevanto.Brevanto_Session_Odds(1, 100, 2**30, 50, max_states=None)", "1.38e+19", id="goal"),
            # the most blocks a walk counts: covered, and far too large
            pytest.param(
                "Brevanto.Brevanto_Exact_Percentage(1, 100, 2**32 - 1, 50, max_states=None)",
                "2.4e+20",
                id="most-blocks",
            ),
            # a budget above the estimate does not let the chain through either
            pytest.param(
                "Brevanto.Brevanto_Exact_Percentage(1, 100, 10, 2**36, max_states=10**15)",
                "2.11e+13",
                id="large-budget",
            ),
            pytest.param(
                "Brevanto.Brevanto_Exact_Optimal_Base_Unit('Casino', 'Table', 'EUR', 100, 10, 2**36, max_states=None)",
                "2.57e+17",
                id="optimal-unit",
            ),
        ],
    )
    def test_a_chain_that_cannot_fit_is_refused_before_it_is_built(self, call, states):
        kind, text = in_bounded_process(call)
        assert kind == "MemoryError"
        assert too_large(states).fullmatch(text), text

    @pytest.mark.parametrize(
        "args, step, steps",
        [
            pytest.param((1, 100, 2**36, 50), "1.00", "6.87e+10", id="goal-at-the-edge-of-the-range"),
            pytest.param((1, 100, 2**32, 50), "1.00", "4.29e+09", id="one-step-beyond"),
            pytest.param((0.01, 100, 2**26, 50), "0.01", "6.71e+09", id="cent-steps"),
        ],
    )
    def test_a_goal_of_more_blocks_than_a_walk_counts(self, args, step, steps):
        kind, text = in_bounded_process(f"Brevanto.Brevanto_Session_Odds(*{args!r}, max_states=None)")
        assert (kind, text) == (
            "ValueError",
            f"exact analysis covers a goal of up to 4294967295 steps of {step} (the step of every stake and return) "
            f"above the starting balance; this goal is {steps} steps; " + ESTIMATED_INSTEAD,
        )

    @needs_bounds
    @pytest.mark.parametrize(
        "call, function",
        [
            ("Brevanto.Brevanto_Session_Odds(0.01, 100, 1, 2000, max_states=None, threads=1)", "Brevanto_Session_Odds"),
            (
                "Brevanto.Brevanto_Exact_Percentage(0.01, 100, 1, 2000, max_states=None, threads=1)",
                "Brevanto_Exact_Percentage",
            ),
            (
                "Brevanto.Brevanto_Exact_Optimal_Base_Unit('Casino', 'Table', 'EUR', 100, 1, 2000, max_states=None, "
                "threads=1)",
                "Brevanto_Exact_Optimal_Base_Unit",
            ),
        ],
    )
    def test_an_allocation_that_fails_in_a_solve_names_the_function(self, call, function):
        # Some 20 MB for its block's probabilities: below what is held against the
        # limits beforehand, above the 8 MB the process has left.
        assert in_bounded_process(call, room=8 << 20) == out_of_memory(function)

    @needs_bounds
    @pytest.mark.skipif(PROCESSORS < 4, reason="four threads on four processors")
    def test_the_refusal_names_the_threads_that_would_fit(self):
        # Some 20 MB a thread: four do not fit into 50 MB, two do.
        kind, text = in_bounded_process(
            "Brevanto.Brevanto_Session_Odds(0.01, 100, 1, 2000, max_states=None, threads=4)", room=50 << 20
        )
        assert kind == "MemoryError"
        assert "on 4 threads, more than the " in text
        assert text.endswith(
            "left of this process's address-space limit; choose a smaller goal or loss limit, "
            "or threads=2; " + ESTIMATED_INSTEAD
        )

    @needs_bounds  # resident memory as Linux counts it, without AddressSanitizer's quarantine
    def test_a_large_chain_leaves_its_working_memory_behind(self):
        # Some 43 MB of probabilities on each of two threads; afterwards the
        # threads hold less than a megabyte of it.
        kind, figures = in_bounded_process(
            "[resident(), Brevanto.Brevanto_Session_Odds(0.01, 100, 1, 4000, max_states=None, threads=2), resident()]"
        )
        before, answer, after = ast.literal_eval(figures)
        assert answer == odds((0.01, 100, 1, 4000), threads=1)
        assert after - before < 16 << 20

    @needs_bounds
    @pytest.mark.parametrize("room", [4 << 20, 12 << 20], ids=["no-worker", "one-worker"])
    def test_workers_that_cannot_start_leave_the_solve_to_the_others(self, room):
        # A worker's stack takes 8 MB: in 4 MB no worker starts, in 12 MB one
        # starts and cannot start the next (and may itself find no memory to walk in).
        call = "Brevanto.Brevanto_Session_Odds(0.1, 100, 100, 500, max_states=None, threads=4)"
        answer = ("returned", repr(odds((0.1, 100, 100, 500), threads=1)))
        assert in_bounded_process(call, room=room) in {answer, out_of_memory("Brevanto_Session_Odds")}


# -- the optimal base unit ------------------------------------------------------------


class Unit(float):
    """A candidate of its own type, so that the chosen object can be checked by identity."""


def exact_optimal(initial_balance, goal, max_loss, **kwargs):
    return Brevanto.Brevanto_Exact_Optimal_Base_Unit(*HOST_IDS, initial_balance, goal, max_loss, **kwargs)


class TestExactOptimal:
    def test_best_candidate_as_the_hosts_object(self, host):
        units = [Unit(0.1), Unit(0.2), Unit(0.5), Unit(1)]
        host.script("get_base_units", units)
        chosen, percentage = exact_optimal(100, 10, 50)
        exact = [Brevanto.Brevanto_Exact_Percentage(u, 100, 10, 50) for u in units]
        assert chosen is units[exact.index(max(exact))]
        assert percentage == max(exact)
        assert [c.args for c in host.of("get_base_units")] == [HOST_IDS]

    def test_admission_on_the_values_as_passed(self, host):
        # 1.004 exceeds the goal of 1 as passed, although it rounds to 1.0; were
        # it admitted, it would win or tie against 0.9 and, coming first, be chosen.
        units = [Unit(1.004), Unit(0.9)]
        host.script("get_base_units", units)
        assert Brevanto.Brevanto_Exact_Percentage(1.004, 100, 1, 25) >= Brevanto.Brevanto_Exact_Percentage(
            0.9, 100, 1, 25
        )
        chosen, percentage = exact_optimal(100, 1, 25)
        assert chosen is units[1]
        assert percentage == Brevanto.Brevanto_Exact_Percentage(0.9, 100, 1, 25)

    def test_admission_order_goal_then_balance_then_loss_limit(self, host):
        seen = []

        class Probe(float):
            def __le__(self, other):
                seen.append(other)
                return float(self) <= other

        host.script("get_base_units", [Probe(0.1)])
        exact_optimal(100.504, 10.254, 50.756)
        assert seen == [10.254, 100.504, 50.756]

    def test_tie_goes_to_the_earliest(self, host):
        units = [Unit(0.2), Unit(0.2), Unit(0.1)]
        host.script("get_base_units", units)
        chosen, percentage = exact_optimal(100, 10, 50)
        assert percentage == max(Brevanto.Brevanto_Exact_Percentage(u, 100, 10, 50) for u in units)
        assert chosen is (units[0] if percentage == Brevanto.Brevanto_Exact_Percentage(0.2, 100, 10, 50) else units[2])

    def test_none_admitted_gives_the_first_and_zero(self, host):
        units = [Unit(20), Unit(50)]
        host.script("get_base_units", units)
        chosen, percentage = exact_optimal(100, 10, 50)
        assert chosen is units[0] and percentage == 0.0

    def test_empty_list_is_max_of_an_empty_sequence(self, host):
        host.script("get_base_units", [])
        with pytest.raises(ValueError) as raised:
            exact_optimal(100, 10, 50)
        with pytest.raises(ValueError) as python:
            max([])
        assert str(raised.value) == str(python.value)

    def test_a_result_that_cannot_be_indexed(self, host):
        host.script("get_base_units", lambda *ids: (u for u in [0.1, 0.2]))
        with pytest.raises(TypeError, match="subscriptable"):
            exact_optimal(100, 10, 50)

    def test_a_candidate_that_cannot_be_compared(self, host):
        host.script("get_base_units", [0.1, "0.2"])
        with pytest.raises(TypeError):
            exact_optimal(100, 10, 50)

    def test_host_error_passes_up_unchanged(self, host):
        failure = RuntimeError("host down")
        host.script("get_base_units", Raise(failure))
        with pytest.raises(RuntimeError) as raised:
            exact_optimal(100, 10, 50)
        assert raised.value is failure

    def test_budget_applies_to_each_candidate(self, host):
        host.script("get_base_units", [0.1, 1])
        with pytest.raises(ValueError, match="max_states"):
            exact_optimal(100, 10, 50, max_states=10_000)

    def test_prints_nothing_and_draws_nothing(self, host, monkeypatch):
        monkeypatch.setattr(Brevanto.random, "getrandbits", lambda bits: pytest.fail("drew a number"))
        host.script("get_base_units", [0.1, 0.2])
        out = io.StringIO()
        with contextlib.redirect_stdout(out):
            exact_optimal(100, 10, 50)
        assert out.getvalue() == ""

    def test_same_choice_every_call(self, host):
        host.script("get_base_units", [0.1, 0.2, 0.5, 1.0, 2.0, 5.0])
        assert len({exact_optimal(100, 10, 50) for _ in range(3)}) == 1


# The candidates are solved concurrently: every worker count gives the answer
# and the tie of one candidate after the other.
CHIP_LISTS = [
    pytest.param([0.1, 0.2, 0.5, 1, 2, 5], (100, 10, 50), id="table-chips"),
    pytest.param([0.2, 0.1, 0.2, 0.1, 0.25], (100, 10, 50), id="ties-to-the-earliest"),
    pytest.param([5, 0.5, 0.05, 0.25, 1], (100, 20, 60), id="decided-and-solved"),
    pytest.param([0.1] * 8 + [0.2], (1000, 50, 200), id="more-candidates-than-workers"),
]


class TestConcurrentCandidates:
    @pytest.mark.parametrize("chips, amounts", CHIP_LISTS)
    @pytest.mark.parametrize("threads", [1, 2, None])
    def test_same_answer_as_one_after_the_other(self, host, chips, amounts, threads):
        units = [Unit(c) for c in chips]
        host.script("get_base_units", units)
        chosen, percentage = exact_optimal(*amounts, threads=threads)
        exact = [Brevanto.Brevanto_Exact_Percentage(u, *amounts) for u in units]
        assert chosen is units[exact.index(max(exact))]
        assert percentage == max(exact)

    @pytest.mark.parametrize("threads", [1, 4, 10**30])
    def test_as_many_workers_as_asked_or_cores(self, host, threads):
        host.script("get_base_units", [0.1, 0.2])
        assert exact_optimal(100, 10, 50, threads=threads) == exact_optimal(100, 10, 50)

    @pytest.mark.parametrize("threads, error", [(0, ValueError), (-2, ValueError), (1.5, TypeError), ("2", TypeError)])
    def test_threads_must_be_a_count(self, host, threads, error):
        host.script("get_base_units", [0.1])
        with pytest.raises(error):
            exact_optimal(100, 10, 50, threads=threads)

    @pytest.mark.parametrize(
        "chips, error, compared",
        [
            # A candidate that is refused ends the call with its refusal, after
            # the candidates before it and before those after it are looked at.
            pytest.param([0.1, 0.016, Unit(0.2)], ValueError, 0, id="not-covered"),
            pytest.param([0.2, 0.01, Unit(0.2)], ValueError, 0, id="above-the-budget"),
            pytest.param([0.1, "0.2", Unit(0.2)], TypeError, 0, id="not-comparable"),
        ],
    )
    def test_a_failing_candidate_ends_the_call_in_host_order(self, host, monkeypatch, chips, error, compared):
        seen = []
        monkeypatch.setattr(Unit, "__le__", lambda self, other: seen.append(other) or float(self) <= other)
        host.script("get_base_units", chips)
        with pytest.raises(error):
            exact_optimal(100, 10, 50, max_states=200_000)
        assert len(seen) == compared


# A large chain's blocks are solved on every thread asked for, with the same
# arithmetic: the same figures, bit for bit, whatever the count.
ONE_CHAIN_CALLS = {
    "percentage": Brevanto.Brevanto_Exact_Percentage,
    "odds": Brevanto.Brevanto_Session_Odds,
}
LARGE_CHAIN = (0.2, 1000, 100, 500)  # some 560,000 states: workers start


class TestOneChainOnManyThreads:
    @pytest.mark.parametrize("call", list(ONE_CHAIN_CALLS))
    @pytest.mark.parametrize("threads", [2, 4, None])
    def test_same_figures_on_every_thread_count(self, call, threads):
        alone = ONE_CHAIN_CALLS[call](*LARGE_CHAIN, threads=1)
        assert ONE_CHAIN_CALLS[call](*LARGE_CHAIN, threads=threads) == alone

    @pytest.mark.parametrize("call", list(ONE_CHAIN_CALLS))
    @pytest.mark.parametrize("threads, error", [(0, ValueError), (-2, ValueError), (1.5, TypeError), ("2", TypeError)])
    def test_threads_must_be_a_count(self, call, threads, error):
        with pytest.raises(error):
            ONE_CHAIN_CALLS[call](*LARGE_CHAIN, threads=threads)

    def test_threads_is_keyword_only(self):
        with pytest.raises(TypeError):
            Brevanto.Brevanto_Exact_Percentage(*LARGE_CHAIN, 10**8, 2)

    def test_a_signal_handler_solves_a_chain_of_its_own_meanwhile(self, monkeypatch):
        # The handler runs while the call counts its states, and while its
        # workers solve: its own solve then runs on the same thread as the
        # waiting call, with walks of its own, and must not disturb it.  The
        # signal comes again 10 ms after each handling, so that it falls in both.
        outer_args, inner_args = (0.1, 1000, 200, 1000), (0.2, 1000, 100, 500)  # some 10**7 and 560,000 states
        alone = Brevanto.Brevanto_Session_Odds(*inner_args, threads=1)
        running = [False]
        inner, outers = [], []

        def handler(*_):
            inner.append((running[0], Brevanto.Brevanto_Session_Odds(*inner_args)))
            if len(inner) % 8:
                timer.start(0.01)

        with SignalTimer(handler) as timer:
            for _ in range(10):  # three calls, each with the handler at work during it twice at least
                del inner[:]
                running[0] = True
                timer.start(0.002)
                outer = Brevanto.Brevanto_Session_Odds(*outer_args, max_states=None)
                timer.cancel()
                running[0] = False
                assert all(during for during, _ in inner)
                assert all(answer == alone for _, answer in inner)
                if len(inner) >= 2:
                    outers.append(outer)
                if len(outers) == 3:
                    break
        assert outers == [Brevanto.Brevanto_Session_Odds(*outer_args, max_states=None, threads=1)] * 3


# -- a long computation and the rest of the process -------------------------------------

LONG_CALLS = {
    "percentage": lambda: Brevanto.Brevanto_Exact_Percentage(*LONG, max_states=None),
    "optimal-unit": lambda: Brevanto.Brevanto_Exact_Optimal_Base_Unit(*HOST_IDS, *LONG[1:], max_states=None),
}

# About 1e9 states: some 20 s of work here, far more than either test waits.
LONG = (0.1, 10000, 5000, 5000)


@pytest.fixture
def long_chips(host):
    """Chips whose chains each take some 20 s (the optimal-unit calls' candidates)."""
    host.script("get_base_units", [LONG[0], LONG[0], 0.2, 0.25])


@pytest.mark.usefixtures("long_chips")
class TestLongComputation:
    @pytest.mark.parametrize("call", list(LONG_CALLS))
    def test_ctrl_c_ends_it_with_keyboard_interrupt(self, call):
        timer = threading.Timer(0.3, _thread.interrupt_main)
        timer.start()
        started = time.perf_counter()
        try:
            with pytest.raises(KeyboardInterrupt):
                LONG_CALLS[call]()
        finally:
            timer.cancel()
        # It stopped early, not at its end (which is many times further away):
        # an interrupt seen only after the call would also raise here.
        assert time.perf_counter() - started < 0.3 + 5.0

    @pytest.mark.parametrize("call", list(LONG_CALLS))
    def test_other_threads_run_meanwhile(self, call):
        stamps = []
        stop = threading.Event()

        def tick():
            while not stop.is_set():
                stamps.append(time.perf_counter())
                time.sleep(0.002)

        worker = threading.Thread(target=tick)
        worker.start()
        try:
            timer = threading.Timer(1.0, _thread.interrupt_main)
            timer.start()
            started = time.perf_counter()
            with pytest.raises(KeyboardInterrupt):
                LONG_CALLS[call]()
            ended = time.perf_counter()
            timer.cancel()
        finally:
            stop.set()
            worker.join()
        # With the GIL held throughout, the worker could not stamp anything
        # between the call's start and its end.
        inside = [s for s in stamps if started + 0.1 < s < ended - 0.1]
        assert len(inside) >= 20


# -- the processors this process may use ---------------------------------------------

# In a process of its own each: the solver's worker threads stay for the
# process's life, and its CPU affinity is the process's own.
needs_affinity = pytest.mark.skipif(
    not hasattr(os, "sched_setaffinity") or len(os.sched_getaffinity(0)) < 3,
    reason="needs CPU affinity (Linux) and at least 3 usable processors",
)

CHILD_START = """
import os, signal, sys, threading, time
import hostfake
hostfake.install(hostfake.HostFake())
import Brevanto
signal.signal(signal.SIGINT, signal.default_int_handler)
"""

# threads=None on two usable processors: one worker beside the caller.
WORKERS_ON_TWO = """
os.sched_setaffinity(0, sorted(os.sched_getaffinity(0))[:2])
before = len(os.listdir("/proc/self/task"))
Brevanto.Brevanto_Session_Odds(0.1, 1000, 200, 1000, max_states=None)  # some 10**7 states: every worker wanted
print(len(os.listdir("/proc/self/task")) - before)
"""

# Ctrl+C once every thread of the call has been pinned to one processor:
# more threads than processors, as on a machine busy with other work.
CTRL_C_ON_ONE = """
fake = hostfake.HostFake()
fake.script("get_base_units", [0.1, 0.1, 0.2, 0.25])  # some 10**9 states each
hostfake.install(fake)

def pin_then_ctrl_c():
    time.sleep(0.5)  # the call's workers are running
    first = min(os.sched_getaffinity(0))
    for thread in os.listdir("/proc/self/task"):
        os.sched_setaffinity(int(thread), {first})
    time.sleep(0.5)
    os.kill(os.getpid(), signal.SIGINT)

threading.Thread(target=pin_then_ctrl_c, daemon=True).start()
try:
    Brevanto.Brevanto_Exact_Optimal_Base_Unit("C", "T", "EUR", 10000, 5000, 5000, max_states=None)
except KeyboardInterrupt:
    print("interrupted")
"""


def run_child(script: str, timeout: float) -> str:
    tests = Path(__file__).resolve().parent
    path = [str(tests / "support"), str(tests.parent / "simhost"), *sys.path]
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path))
    done = subprocess.run(
        [sys.executable, "-c", CHILD_START + script], env=env, capture_output=True, text=True, timeout=timeout
    )
    assert done.returncode == 0, done.stderr
    return done.stdout.strip()


@needs_affinity
def test_threads_none_uses_the_processors_the_process_may_use():
    assert run_child(WORKERS_ON_TWO, timeout=120) == "1"


@needs_affinity
def test_ctrl_c_ends_a_call_with_more_threads_than_processors():
    # The call would go on for minutes; the interrupt must end it long before
    # the guard (it takes milliseconds: bench/interrupt_latency.py).
    assert run_child(CTRL_C_ON_ONE, timeout=30) == "interrupted"
