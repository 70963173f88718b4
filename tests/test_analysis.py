"""Brevanto_Optimal_Base_Unit: the host's candidates, their admission, the
choice of the best, its console line and its errors."""

from __future__ import annotations

import random

import pytest

import Brevanto
import plain_session
from hostfake import Raise

OPTIMAL_LINE = "Please wait while calculating the optimal base unit ...\n"
HOST_IDS = ("Casino", "Table", "EUR")


def optimal(initial_balance, goal, max_loss):
    return Brevanto.Brevanto_Optimal_Base_Unit(*HOST_IDS, initial_balance, goal, max_loss)


@pytest.fixture
def percentages(monkeypatch):
    """Puts a recording Brevanto_Percentage in place; `answers` maps a
    candidate to its percentage (the real one runs for the others)."""

    class Recorder:
        def __init__(self) -> None:
            self.calls: list[tuple] = []
            self.answers: dict = {}
            self.own = Brevanto.Brevanto_Percentage

        def __call__(self, *args, **kwargs):
            self.calls.append((args, kwargs))
            if args and args[0] in self.answers:
                return self.answers[args[0]]
            return self.own(*args, **kwargs)

        def candidates(self) -> list:
            return [args[0] for args, _ in self.calls]

    recorder = Recorder()
    monkeypatch.setattr(Brevanto, "Brevanto_Percentage", recorder)
    return recorder


def test_loss_limit_below_every_stake(host, percentages, capsys):
    host.script("get_base_units", [0.1, 0.2, 0.5])
    assert optimal(100, 10, 0.3) == (0.1, 0.0)
    # 0.1 and 0.2 are at most the loss limit and are simulated; 0.5 is not admitted
    assert percentages.calls == [((0.1, 100, 10, 0.3, True), {}), ((0.2, 100, 10, 0.3, True), {})]
    assert capsys.readouterr().out == OPTIMAL_LINE  # the percentages print nothing
    assert host.of("get_base_units")[0].args == HOST_IDS


@pytest.mark.parametrize(
    "units, answers, expected",
    [
        pytest.param([0.1, 0.2, 0.5], {0.1: 50.0, 0.2: 70.0, 0.5: 70.0}, (0.2, 70.0), id="tie-to-the-earlier"),
        pytest.param([0.1, 0.2, 0.5], {0.1: 70.0, 0.2: 70.0, 0.5: 70.0}, (0.1, 70.0), id="all-equal"),
        pytest.param([0.5, 0.2, 0.1], {0.1: 12.5, 0.2: 3.0, 0.5: 12.49}, (0.1, 12.5), id="host-order-kept"),
        pytest.param([0.1, 0.2, 0.5], {0.1: 0.0, 0.2: 0.0, 0.5: 0.0}, (0.1, 0.0), id="all-zero"),
    ],
)
def test_the_best_percentage_wins_ties_to_the_earliest(host, percentages, units, answers, expected):
    host.script("get_base_units", units)
    percentages.answers = answers
    assert optimal(100, 10, 50) == expected
    assert percentages.candidates() == units
    assert optimal(100, 10, 50) == plain_session.optimal_base_unit(units, 100, 10, 50, lambda c, *a: answers[c])


def test_all_candidates_too_large_run_no_simulation(host, percentages, monkeypatch):
    fed = type("NoDraws", (), {"getrandbits": staticmethod(lambda k: pytest.fail("a number was drawn"))})
    monkeypatch.setattr(Brevanto, "random", fed)
    host.script("get_base_units", [25, 50, 100])
    assert optimal(100, 10, 50) == (25, 0.0)
    assert percentages.calls == []


@pytest.mark.parametrize(
    "bounds, admitted",
    [
        # (initial_balance, goal, max_loss): the unit is compared, not the 20-unit stake
        pytest.param((100, 0.2, 50), [0.1, 0.2, 0.104999], id="goal-0.2"),
        pytest.param((0.5, 10, 50), [0.1, 0.2, 0.5, 0.104999], id="initial_balance-0.5"),
        pytest.param((100, 10, 0.1), [0.1], id="max_loss-0.1"),
        # the values as passed, without rounding: 0.104999 (0.10 when rounded) is above 0.104
        pytest.param((100, 10, 0.104), [0.1], id="no-rounding-of-bounds"),
        pytest.param((100, 10, 0.104999), [0.1, 0.104999], id="equal-is-admitted"),
    ],
)
def test_admission_on_the_values_as_passed(host, percentages, bounds, admitted):
    units = [0.1, 0.2, 0.5, 0.104999]
    host.script("get_base_units", units)
    percentages.answers = {u: 1.0 for u in units}
    optimal(*bounds)
    ib, goal, loss = bounds
    assert percentages.candidates() == [u for u in units if u <= goal and u <= ib and u <= loss]
    assert percentages.candidates() == admitted


class Probe(float):
    """A candidate that records its comparisons."""

    log: list = []

    def __le__(self, other):
        Probe.log.append((float(self), other))
        return float.__le__(self, other)


def test_admission_tests_goal_then_initial_balance_then_max_loss_and_stops_at_the_first_failure(host, percentages):
    Probe.log = []
    host.script("get_base_units", [Probe(0.1), Probe(7), Probe(20), Probe(60)])
    percentages.answers = {0.1: 1.0}
    optimal(initial_balance=15.5, goal=10.25, max_loss=50.75)
    assert Probe.log == [
        (0.1, 10.25),
        (0.1, 15.5),
        (0.1, 50.75),  # admitted
        (7.0, 10.25),
        (7.0, 15.5),
        (7.0, 50.75),
        (20.0, 10.25),  # above the goal: nothing else is compared
        (60.0, 10.25),
    ]


def test_the_returned_unit_is_the_hosts_own_object(host, percentages):
    units = [float("0.1"), float("0.2")]
    host.script("get_base_units", lambda *ids: units)
    percentages.answers = {0.1: 10.0, 0.2: 30.0}
    best, percentage = optimal(100, 10, 50)
    assert best is units[1]
    assert percentage == 30.0


def test_the_line_is_printed_once_before_the_host_is_asked(host, percentages, capsys):
    seen = []

    def get_base_units(*ids):
        seen.append(capsys.readouterr().out)
        return [0.1, 0.2]

    host.script("get_base_units", get_base_units)
    percentages.answers = {0.1: 1.0, 0.2: 2.0}
    optimal(100, 10, 50)
    assert seen == [OPTIMAL_LINE]
    assert capsys.readouterr().out == ""


def test_percentage_is_asked_quietly_through_the_module(host, capsys):
    host.script("get_base_units", [0.1, 0.2])
    random.seed(11)
    ours = optimal(100, 10, 50)
    state = random.getstate()
    random.seed(11)
    assert ours == plain_session.optimal_base_unit([0.1, 0.2], 100, 10, 50)
    assert state == random.getstate()
    assert capsys.readouterr().out == OPTIMAL_LINE


def test_empty_list_is_the_error_of_max_of_an_empty_sequence(host, percentages):
    host.script("get_base_units", [])
    with pytest.raises(ValueError) as ours:
        optimal(100, 10, 50)
    with pytest.raises(ValueError) as python:
        max([])
    assert str(ours.value) == str(python.value)
    assert percentages.calls == []


def test_a_result_that_cannot_be_indexed_fails_after_iteration(host, percentages):
    host.script("get_base_units", lambda *ids: (u for u in [0.1, 0.2]))
    percentages.answers = {0.1: 1.0, 0.2: 2.0}
    with pytest.raises(TypeError) as ours:
        optimal(100, 10, 50)
    assert percentages.candidates() == [0.1, 0.2]
    with pytest.raises(TypeError) as python:
        plain_session.optimal_base_unit((u for u in [0.1, 0.2]), 100, 10, 50, lambda c, *a: 1.0)
    assert str(ours.value) == str(python.value)


def test_a_candidate_that_cannot_be_compared_is_a_type_error(host, percentages):
    host.script("get_base_units", [0.1, "0.2"])
    percentages.answers = {0.1: 1.0}
    with pytest.raises(TypeError):
        optimal(100, 10, 50)


def test_an_error_comparing_the_percentages_passes_up_as_the_same_object(host, percentages):
    failure = LookupError("no order")

    class Unordered:
        def __gt__(self, other):
            raise failure

    host.script("get_base_units", [0.1, 0.2])
    percentages.answers = {0.1: 1.0, 0.2: Unordered()}
    with pytest.raises(LookupError) as raised:
        optimal(100, 10, 50)
    assert raised.value is failure


def test_error_from_the_host_passes_up_as_the_same_object(host, percentages):
    failure = ConnectionError("host gone")
    host.script("get_base_units", Raise(failure))
    with pytest.raises(ConnectionError) as raised:
        optimal(100, 10, 50)
    assert raised.value is failure
    assert percentages.calls == []


def test_error_inside_a_simulated_session_passes_up_as_the_same_object(host, monkeypatch):
    failure = OSError("entropy ran out")

    def getrandbits(k):
        raise failure

    monkeypatch.setattr(Brevanto, "random", type("Broken", (), {"getrandbits": staticmethod(getrandbits)}))
    host.script("get_base_units", [0.1])
    with pytest.raises(OSError) as raised:
        optimal(100, 10, 50)
    assert raised.value is failure


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: Brevanto.Brevanto_Optimal_Base_Unit("c", "t", "EUR", 100, 10), id="5-args"),
        pytest.param(lambda: Brevanto.Brevanto_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, 1), id="7-args"),
        pytest.param(lambda: Brevanto.Brevanto_Optimal_Base_Unit("c", "t", "EUR", 100, 10, loss=50), id="keyword"),
    ],
)
def test_wrong_arguments_are_type_errors(host, call, capsys):
    with pytest.raises(TypeError):
        call()
    assert host.trace == []
    assert capsys.readouterr().out == ""


def test_keywords(host, percentages):
    host.script("get_base_units", [0.1])
    percentages.answers = {0.1: 42.0}
    result = Brevanto.Brevanto_Optimal_Base_Unit(
        max_loss=50, goal=10, initial_balance=100, currency="EUR", table="T", casino="C"
    )
    assert result == (0.1, 42.0)
    assert host.of("get_base_units")[0].args == ("C", "T", "EUR")
