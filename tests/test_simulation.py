"""Brevanto_Simulator and Brevanto_Percentage: replayed sessions with fed
spins, the argument handling, and equality with the plain-Python session
(tests/support/plain_session.py) after the same seed."""

from __future__ import annotations

import random
import signal

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import Brevanto
import plain_session
from signals import SignalTimer

PROBABILITY_LINE = "Please wait while calculating the probability ...\n"


class FedRandom:
    """Stands in for the module's `random`: getrandbits returns the fed values
    in turn, then (if given) those of `then`; every call's argument and every
    lookup of the attribute are counted."""

    def __init__(self, values=(), then: random.Random | None = None) -> None:
        self.values = list(values)
        self.then = then
        self.calls: list[int] = []
        self.lookups = 0

    @property
    def getrandbits(self):
        self.lookups += 1
        return self._draw

    def _draw(self, k):
        self.calls.append(k)
        if self.values:
            value = self.values.pop(0)
            if isinstance(value, BaseException):
                raise value
            return value
        if self.then is not None:
            return self.then.getrandbits(k)
        raise AssertionError("more numbers drawn than were fed")

    @property
    def draws(self) -> int:
        return len(self.calls)


@pytest.fixture
def feed(monkeypatch):
    """feed(values, then=None) puts a FedRandom in place of the module's random."""

    def install(values=(), then=None) -> FedRandom:
        fed = FedRandom(values, then)
        monkeypatch.setattr(Brevanto, "random", fed)
        return fed

    return install


def reference_run(args, values, then_seed=None):
    """The plain-Python session over the same fed values: (result, draws)."""
    fed = FedRandom(values, random.Random(then_seed) if then_seed is not None else None)
    result = plain_session.simulate_session(*args, draw=plain_session.randrange_draw(fed))
    return result, fed.draws


# --------------------------------------------------------------------------
# The worked session: base_unit 0.1, initial_balance 100, goal 5, max_loss 20.

TABLE_SPINS = [1, 10, 3, 0, 2, 5, 13, 11, 0]
# (spin, level before, stake, balance after, last_balance after, level after)
TABLE_ROWS = [
    (1, 1, 2.0, 98.0, 100, 2),
    (10, 2, 4.0, 98.8, 100, 2),
    (3, 2, 4.0, 94.8, 100, 3),
    (0, 3, 8.0, 101.2, 101.2, 1),
    (2, 1, 2.0, 102.8, 102.8, 1),
    (5, 1, 2.0, 103.5, 103.5, 1),
    (13, 1, 2.0, 104.2, 104.2, 1),
    (11, 1, 2.0, 104.6, 104.6, 1),
    (0, 1, 2.0, 106.2, 106.2, 1),
]


def test_worked_session_reaches_the_goal_after_its_nine_spins(feed):
    fed = feed(TABLE_SPINS)
    assert Brevanto.Brevanto_Simulator(0.1, 100, 5, 20) == "yes"
    assert fed.draws == len(TABLE_SPINS)
    assert fed.calls == [6] * len(TABLE_SPINS)
    assert fed.lookups == 1  # getrandbits looked up once per session


def _goal_probes():
    """Every row that sets a new high ends a session whose goal is exactly that
    balance, after that row's spin; a goal one cent higher needs more spins."""
    probes = []
    high = 100.0
    for k, (_, _, _, balance, _, _) in enumerate(TABLE_ROWS, start=1):
        if balance > high:
            high = balance
            goal = round(balance - 100, 2)
            probes.append(pytest.param(goal, k, True, id=f"row{k}-goal-{goal}"))
            probes.append(pytest.param(round(goal + 0.01, 2), k, False, id=f"row{k}-goal-{goal}+0.01"))
    return probes


@pytest.mark.parametrize("goal, row, ends_there", _goal_probes())
def test_worked_session_balances_row_by_row(feed, goal, row, ends_there):
    fed = feed(TABLE_SPINS, then=random.Random(7))
    result = Brevanto.Brevanto_Simulator(0.1, 100, goal, 20)
    if ends_there:
        assert (result, fed.draws) == ("yes", row)
    else:
        assert fed.draws > row
    assert (result, fed.draws) == reference_run((0.1, 100, goal, 20), TABLE_SPINS, then_seed=7)


@pytest.mark.parametrize(
    "base_unit, initial_balance, goal, max_loss, spins, expected, draws",
    [
        # goal 0 (or less): "yes" at once, nothing drawn
        pytest.param(0.1, 100, 0, 20, [], "yes", 0, id="goal-0"),
        pytest.param(0.1, 100, -3, 20, [], "yes", 0, id="goal-negative"),
        # max_loss below 20 units: "no" at once, nothing drawn
        pytest.param(0.1, 100, 5, 1.99, [], "no", 0, id="max_loss-below-20-units"),
        # max_loss exactly 20 units: one losing spin, then the level-2 stake of 4 does not fit
        pytest.param(0.1, 100, 5, 2, [1], "no", 1, id="max_loss-exactly-20-units"),
        # goal 1, max_loss 10: 98.0, 98.8, 94.8, then the level-3 stake of 8 would leave 86.8 < 90
        pytest.param(0.1, 100, 1, 10, [1, 10, 3], "no", 3, id="goal-1-max_loss-10"),
        # max_loss 6: the repeated stake of 4 (not 8) still fits at 98.8; the level-3 one does not
        pytest.param(0.1, 100, 5, 6, [1, 10, 3], "no", 3, id="stake-repeated-after-a-partial-win"),
        # max_loss 5.99: the level-2 stake of 4 at 98.0 would leave 94.0 < 94.01
        pytest.param(0.1, 100, 5, 5.99, [1], "no", 1, id="level-2-stake-just-too-large"),
        # 0.125: the stake uses 0.12 (2.4), the win on 0 uses 0.125 (36 x 0.125 = 4.5): 102.1
        pytest.param(0.125, 100, 2.1, 20, [0], "yes", 1, id="0.125-win-on-0-gives-102.1"),
        pytest.param(0.125, 100, 2.11, 2.4, [0, 1], "no", 2, id="0.125-stake-2.4-fits-exactly"),
        pytest.param(0.125, 100, 5, 2.39, [], "no", 0, id="0.125-stake-2.4-does-not-fit"),
        # 37 or more is drawn again, exactly as randrange(37) does
        pytest.param(0.1, 100, 5, 2, [37, 63, 40, 1], "no", 4, id="values-from-37-drawn-again"),
        pytest.param(0.1, 100, 1.6, 2, [63, 0], "yes", 2, id="redraw-then-split"),
        # a substituted generator: an int beyond a C long is drawn again, a negative one loses
        pytest.param(0.1, 100, 1.6, 2, [2**80, 0], "yes", 2, id="huge-int-drawn-again"),
        pytest.param(0.1, 100, 5, 2, [-(2**80)], "no", 1, id="huge-negative-int-loses"),
        pytest.param(0.1, 100, 5, 2, [-3], "no", 1, id="negative-loses"),
        pytest.param(0.1, 100, 1.6, 2, [True], "no", 1, id="bool-is-an-int"),
        # a balance beyond the range of cents: the engine over doubles reads the same draws
        pytest.param(1, 10**12, 10, 20, [0], "yes", 1, id="beyond-cents-split"),
        pytest.param(1, 10**12, 10, 20, [-1], "no", 1, id="beyond-cents-negative-loses"),
        pytest.param(1, 10**12, 10, 20, [-(2**80)], "no", 1, id="beyond-cents-huge-negative-int-loses"),
        pytest.param(1, 10**12, 10, 20, [2**80, 63, 0], "yes", 3, id="beyond-cents-drawn-again"),
    ],
)
def test_fed_sessions(feed, base_unit, initial_balance, goal, max_loss, spins, expected, draws):
    fed = feed(spins)
    result = Brevanto.Brevanto_Simulator(base_unit, initial_balance, goal, max_loss)
    assert type(result) is str
    assert (result, fed.draws) == (expected, draws)
    assert fed.lookups == (1 if draws else 0)
    assert reference_run((base_unit, initial_balance, goal, max_loss), spins) == (expected, draws)


def test_keywords_in_any_order(feed):
    feed(TABLE_SPINS)
    assert Brevanto.Brevanto_Simulator(max_loss=20, goal=5, initial_balance=100, base_unit=0.1) == "yes"


# --------------------------------------------------------------------------
# Arguments.


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: Brevanto.Brevanto_Simulator(0.1, 100, 5), id="simulator-3-args"),
        pytest.param(lambda: Brevanto.Brevanto_Simulator(0.1, 100, 5, 20, 1), id="simulator-5-args"),
        pytest.param(lambda: Brevanto.Brevanto_Simulator(0.1, 100, 5, loss=20), id="simulator-unknown-keyword"),
        pytest.param(lambda: Brevanto.Brevanto_Simulator(0.1, 100, 5, 20, goal=5), id="simulator-twice"),
        pytest.param(lambda: Brevanto.Brevanto_Percentage(0.1, 100, 5, 20), id="percentage-4-args"),
        pytest.param(lambda: Brevanto.Brevanto_Percentage(0.1, 100, 5, 20, True, 1), id="percentage-6-args"),
        pytest.param(lambda: Brevanto.Brevanto_Percentage(0.1, 100, 5, 20, silent=True), id="percentage-keyword"),
        pytest.param(lambda: Brevanto.Brevanto_Simulator("0.1", 100, 5, 20), id="text-base_unit"),
        pytest.param(lambda: Brevanto.Brevanto_Simulator(0.1, "100", 5, 20), id="text-initial_balance"),
        pytest.param(lambda: Brevanto.Brevanto_Simulator(0.1, 100, None, 20), id="none-goal"),
        pytest.param(lambda: Brevanto.Brevanto_Simulator(0.1, 100, 5, [20]), id="list-max_loss"),
    ],
)
def test_type_errors_before_anything_is_drawn(feed, call):
    fed = feed([])
    with pytest.raises(TypeError):
        call()
    assert fed.draws == 0


@pytest.mark.parametrize("position", range(4))
def test_int_too_large_for_a_double_is_an_overflow_error(feed, position):
    fed = feed([])
    args = [0.1, 100, 5, 20]
    args[position] = 10**400
    with pytest.raises(OverflowError):
        Brevanto.Brevanto_Simulator(*args)
    assert fed.draws == 0


@pytest.mark.parametrize("loss", [1, 36, -1], ids=["number-1", "number-36", "negative"])
def test_stakes_that_outgrow_a_double_end_with_an_overflow_error(feed, loss):
    # No loss limit stops the doubling: the stake of level 1021, 20 * 2**1020
    # units, is the first whole-number factor that no double holds.
    fed = feed([loss] * 1020)
    with pytest.raises(OverflowError):
        Brevanto.Brevanto_Simulator(1, 100, 10, float("inf"))
    assert fed.draws == 1020
    with pytest.raises(OverflowError):
        reference_run((1, 100, 10, float("inf")), [loss] * 1020)


@pytest.mark.parametrize("base_unit", [0, 0.0, -0.1, -5, 0.004, 0.0049999, float("nan"), float("-inf")])
def test_base_unit_that_rounds_to_nothing_is_refused(feed, base_unit):
    assert not round(base_unit, 2) > 0
    fed = feed([])
    with pytest.raises(ValueError, match="base_unit"):
        Brevanto.Brevanto_Simulator(base_unit, 100, 5, 20)
    with pytest.raises(ValueError, match="base_unit"):
        Brevanto.Brevanto_Percentage(base_unit, 100, 0, 20, True)
    assert fed.draws == 0


@pytest.mark.parametrize("base_unit", [0.005, 0.006, 0.01, 1, 10**6])
def test_smallest_units_that_round_up_are_played(feed, base_unit):
    assert round(base_unit, 2) > 0
    fed = feed([1])
    args = (base_unit, 100, 5, 20 * round(base_unit, 2))
    assert Brevanto.Brevanto_Simulator(*args) == reference_run(args, [1])[0]
    assert fed.draws == reference_run(args, [1])[1]


@pytest.mark.parametrize(
    "odd, error",
    [(5.0, TypeError), ("5", TypeError), (None, TypeError), (KeyError("drawn"), KeyError)],
)
def test_odd_generator_results_raise_the_conversion_error(feed, odd, error):
    feed([odd])
    with pytest.raises(error):
        Brevanto.Brevanto_Simulator(0.1, 100, 5, 20)


def test_generator_error_passes_up_as_the_same_object(feed):
    failure = RuntimeError("generator broke")
    feed([1, 10, failure])
    with pytest.raises(RuntimeError) as raised:
        Brevanto.Brevanto_Simulator(0.1, 100, 5, 20)
    assert raised.value is failure


def test_missing_random_is_a_name_error_only_when_a_number_is_needed(monkeypatch):
    monkeypatch.delattr(Brevanto, "random")
    assert Brevanto.Brevanto_Simulator(0.1, 100, 0, 20) == "yes"
    with pytest.raises(NameError, match="random"):
        Brevanto.Brevanto_Simulator(0.1, 100, 5, 20)


def test_ctrl_c_ends_a_long_session(monkeypatch):
    # A C-level generator (no Python code runs while drawing): always 10, a
    # street, so the balance creeps up by 0.4 a spin towards a far goal.
    monkeypatch.setattr(Brevanto, "random", type("Streets", (), {"getrandbits": staticmethod({6: 10}.get)}))
    with SignalTimer(signal.default_int_handler) as timer:
        timer.start(0.2)
        with pytest.raises(KeyboardInterrupt):
            Brevanto.Brevanto_Simulator(0.1, 100, 4e7, 20)


# --------------------------------------------------------------------------
# Equality with the plain-Python session after the same seed.

PARAMETER_SETS = [
    (0.1, 100, 10, 50),
    (0.125, 100, 5, 20),
    (0.2, 50, 3, 7.77),
    (1, 1000, 100, 500),
    (0.07, 33.33, 2.5, 12.6),
    (0.5, 1e11, 20, 200),  # beyond the cent-planned range
    (2.675, 300, 40, 300),
]


@pytest.mark.parametrize("args", PARAMETER_SETS)
@pytest.mark.parametrize("seed", [0, 1, 2024])
def test_simulator_calls_equal_plain_python(args, seed):
    random.seed(seed)
    ours = [Brevanto.Brevanto_Simulator(*args) for _ in range(300)]
    ours_state = random.getstate()
    random.seed(seed)
    plain = [plain_session.simulate_session(*args) for _ in range(300)]
    assert ours == plain
    assert ours_state == random.getstate()  # the same numbers were drawn


@pytest.mark.parametrize("args", [(0.1, 100, 10, 50), (0.2, 50, 3, 7.77), (0.5, 1e11, 20, 200)])
@pytest.mark.parametrize("seed", [3, 99])
def test_percentage_equals_plain_python(args, seed):
    random.seed(seed)
    ours = Brevanto.Brevanto_Percentage(*args, True)
    ours_state = random.getstate()
    random.seed(seed)
    assert ours == plain_session.success_percentage(*args)
    assert ours_state == random.getstate()


@st.composite
def sessions(draw):
    unit = draw(
        st.one_of(
            st.integers(1, 500).map(lambda c: c / 100),
            st.floats(0.005, 5.0),
            st.integers(0, 400).map(lambda k: (2 * k + 1) * 0.005),
        )
    )
    stake = 20 * unit
    initial = draw(
        st.one_of(
            st.integers(0, 10**6).map(lambda c: c / 100),
            st.floats(-500, 10**4),
            st.floats(1e6, 1e10),
            st.floats(7e10, 5e12),  # the plain double engine
        )
    )
    goal = draw(st.one_of(st.floats(-5, 0), st.floats(0, 12).map(lambda x: x * stake)))
    max_loss = draw(
        st.one_of(
            st.floats(-5, 1).map(lambda x: x * stake),
            st.floats(0, 30).map(lambda x: x * stake),
            st.integers(0, 30).map(lambda x: x * stake),
        )
    )
    return unit, initial, goal, max_loss


@settings(max_examples=400, deadline=None, suppress_health_check=[HealthCheck.too_slow])
@given(args=sessions(), spins=st.lists(st.integers(0, 63), max_size=40), seed=st.integers(0, 2**32))
def test_random_sessions_equal_plain_python(args, spins, seed):
    if round(args[0], 2) <= 0:
        return
    fed = FedRandom(spins, random.Random(seed))
    original = Brevanto.random
    Brevanto.random = fed
    try:
        ours = Brevanto.Brevanto_Simulator(*args)
    finally:
        Brevanto.random = original
    assert (ours, fed.draws) == reference_run(args, spins, then_seed=seed)


# --------------------------------------------------------------------------
# Brevanto_Percentage.


@pytest.mark.parametrize(
    "quiet, printed",
    [(False, True), (None, True), (0, True), ("", True), ([], True), (True, False), (1, False), ("yes", False)],
)
def test_probability_line_unless_quiet(feed, capsys, quiet, printed):
    feed([])
    Brevanto.Brevanto_Percentage(0.1, 100, 0, 20, quiet)
    assert capsys.readouterr().out == (PROBABILITY_LINE if printed else "")


def test_quiet_whose_truth_fails_passes_its_error_up(feed):
    failure = ArithmeticError("no truth")

    class Undecided:
        def __bool__(self):
            raise failure

    with pytest.raises(ArithmeticError) as raised:
        Brevanto.Brevanto_Percentage(0.1, 100, 0, 20, Undecided())
    assert raised.value is failure


@pytest.mark.parametrize(
    "args, expected",
    [((0.1, 100, 0, 20), 100.0), ((0.1, 100, -1, 20), 100.0), ((0.1, 100, 5, 1.99), 0.0)],
    ids=["goal-0", "goal-negative", "max_loss-below-20-units"],
)
def test_percentage_of_sessions_that_end_at_once(feed, args, expected):
    fed = feed([])
    assert Brevanto.Brevanto_Percentage(*args, True) == expected
    assert fed.draws == 0
    assert plain_session.success_percentage(*args) == expected


def test_percentage_looks_the_simulator_up_for_every_run(monkeypatch, capsys):
    calls = []
    printed_before_first_run = []

    def substitute(*args):
        if not calls:
            printed_before_first_run.append(capsys.readouterr().out)
        calls.append(args)
        return "yes" if len(calls) % 4 == 0 else "no"

    monkeypatch.setattr(Brevanto, "Brevanto_Simulator", substitute)
    unit, initial, goal, loss = float("0.1"), 100, 5, 20
    percentage = Brevanto.Brevanto_Percentage(unit, initial, goal, loss, False)
    assert printed_before_first_run == [PROBABILITY_LINE]
    assert capsys.readouterr().out == ""  # once only
    assert len(calls) == plain_session.REPETITIONS
    assert all(call[0] is unit and call[1:] == (initial, goal, loss) for call in calls)
    assert percentage == round(plain_session.REPETITIONS // 4 * 100 / plain_session.REPETITIONS, 2)


def test_substitute_results_compared_with_yes_by_equality(monkeypatch):
    class LikeYes:
        def __eq__(self, other):
            return other == "yes"

    answers = iter([LikeYes(), "yes", "no", "YES", b"yes"] * (plain_session.REPETITIONS // 5))
    monkeypatch.setattr(Brevanto, "Brevanto_Simulator", lambda *args: next(answers))
    assert Brevanto.Brevanto_Percentage(0.1, 100, 5, 20, True) == 40.0


@pytest.mark.parametrize(
    "answers, args, expected",
    [
        # the first run is the substitute's "yes"; the other 9999 are native and fail at once
        pytest.param(["yes"], (0.1, 100, 5, 1.99), 0.01, id="one-yes-then-no-at-once"),
        # three runs played "no", then the 9997 left reach the goal at once: none counts twice
        pytest.param(["no", "no", "no"], (1, 100, 0, 50), 99.97, id="three-no-then-yes-at-once"),
        pytest.param(["yes", "no"], (1, 100, 0, 50), 99.99, id="yes-no-then-yes-at-once"),
    ],
)
def test_native_runs_resume_when_the_module_function_is_back(feed, monkeypatch, answers, args, expected):
    own = Brevanto.Brevanto_Simulator
    fed = feed([])
    left = list(answers)

    def substitute(*args):
        if len(left) == 1:  # its last run puts the module's own simulator back
            monkeypatch.setattr(Brevanto, "Brevanto_Simulator", own)
        return left.pop(0)

    monkeypatch.setattr(Brevanto, "Brevanto_Simulator", substitute)
    assert Brevanto.Brevanto_Percentage(*args, True) == expected
    assert left == [] and fed.draws == 0


def test_error_in_a_run_ends_the_percentage(feed):
    failure = LookupError("wheel jammed")
    feed([1, 1, failure])
    with pytest.raises(LookupError) as raised:
        Brevanto.Brevanto_Percentage(0.1, 100, 5, 20, True)
    assert raised.value is failure


def test_text_argument_fails_in_the_first_run(feed, capsys):
    with pytest.raises(TypeError):
        Brevanto.Brevanto_Percentage(0.1, "100", 5, 20, False)
    assert capsys.readouterr().out == PROBABILITY_LINE


def test_getrandbits_looked_up_once_per_run_that_draws(feed):
    fed = feed([], then=random.Random(5))
    Brevanto.Brevanto_Percentage(0.1, 100, 1, 20, True)
    assert fed.lookups == plain_session.REPETITIONS
    assert set(fed.calls) == {6}


def test_a_getrandbits_changed_between_runs_is_honoured(monkeypatch):
    """Each run looks getrandbits up at its first draw: a substitute whose
    getrandbits changes with every lookup has its runs drawn alternately from
    its two generators, each run from one of them throughout."""
    first, second = random.Random(1), random.Random(2)

    class Alternating:
        lookups = 0

        @property
        def getrandbits(self):
            self.lookups += 1
            return (first if self.lookups % 2 else second).getrandbits

    monkeypatch.setattr(Brevanto, "random", Alternating())
    percentage = Brevanto.Brevanto_Percentage(0.1, 100, 10, 50, True)

    twins = [random.Random(1), random.Random(2)]
    draws = [plain_session.randrange_draw(twin) for twin in twins]
    reached = sum(
        plain_session.simulate_session(0.1, 100, 10, 50, draw=draws[run % 2]) == "yes"
        for run in range(plain_session.REPETITIONS)
    )
    assert percentage == round(reached * 100 / plain_session.REPETITIONS, 2)
    assert (first.getstate(), second.getstate()) == (twins[0].getstate(), twins[1].getstate())
