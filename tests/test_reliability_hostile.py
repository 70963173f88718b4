"""Host operations that answer with values of the wrong kind.

Each row of HOSTILE_ANSWERS is one operation answering one kind of value at
its first call (every later call gets the fake table's ordinary answer), and
what the session does with it, which is what the same session written in
Python would do:

- an exception class: the session ends with that error (the runtime's own, or
  the one the hostile object raises);
- SAME(v): the session goes on exactly as with the well-formed answer v
  (the same calls with the same arguments, to the end);
- DONE: the session goes on and ends normally (stored and e-mailed), with
  the odd value passed back to the host where it is passed on;
- HOST_STOPS: the session goes on calling the host without end, as the Python
  code would (a count of 10**400 chips), until the host's own limit stops it.

A hang without host calls or a crash fails the run (faulthandler timeout).
The session: the aggressive progression with a pause of 6 minutes after every
loss, the live display on, spins 7 (loss, then a pause in which the table
lights up, so that the strategy puts a chip on black and takes it back), 5,
0: won after three spins.
"""

from __future__ import annotations

import copy
import math

import pytest

import Brevanto
import host_interface
import hostfake
from host_interface import stand_ins

pytestmark = pytest.mark.usefixtures("hang_is_a_failure")


class Hostile(Exception):
    """Raised by the hostile objects' special methods."""


class BoolError(Hostile): ...


class EqError(Hostile): ...


class LtError(Hostile): ...


class IndexError_(Hostile): ...


class FloatError(Hostile): ...


class IterError(Hostile): ...


class BadBool:
    def __bool__(self):
        raise BoolError("__bool__")


class BadEq:
    def __eq__(self, other):
        raise EqError("__eq__")

    __hash__ = object.__hash__


class BadLt:
    def __lt__(self, other):
        raise LtError("__lt__")

    __gt__ = __lt__


class BadIndex:
    def __index__(self):
        raise IndexError_("__index__")


class BadFloat:
    def __float__(self):
        raise FloatError("__float__")


class RaisingMapping:
    """A mapping that answers lookups and its length but raises while iterated."""

    def __getitem__(self, key):
        return 1e9

    def __len__(self):
        return 2

    def __iter__(self):
        raise IterError("__iter__")

    def items(self):
        raise IterError("items")


def generator(*values):
    return (v for v in values)


def raising_after(*values):
    """The values, then IterError from the iteration itself."""
    yield from values
    raise IterError("next")


# Each kind is a factory: generators and the like are used up by one session.
KINDS = {
    "None": lambda: None,
    "str": lambda: "7",
    "nan": lambda: math.nan,
    "inf": lambda: math.inf,
    "-inf": lambda: -math.inf,
    "huge int": lambda: 10**400,
    "negative": lambda: -3,
    "fraction": lambda: 2.5,
    "empty list": lambda: [],
    "generator": lambda: generator(0.5, 0.1),
    "raising mapping": RaisingMapping,
    "bad __bool__": BadBool,
    "bad __eq__": BadEq,
    "bad __lt__": BadLt,
    "bad __index__": BadIndex,
    "bad __float__": BadFloat,
}


class _Outcome:
    def __init__(self, name, value=None):
        self.name, self.value = name, value

    def __repr__(self):
        return self.name if self.value is None else f"{self.name}({self.value!r})"


def SAME(value):
    return _Outcome("SAME", value)


DONE = _Outcome("DONE")
HOST_STOPS = _Outcome("HOST_STOPS")

# Truth answers: what Python's `if answer:` makes of each kind.
TRUTH = {
    "None": SAME(False),
    "str": SAME(True),
    "nan": SAME(True),
    "inf": SAME(True),
    "-inf": SAME(True),
    "huge int": SAME(True),
    "negative": SAME(True),
    "fraction": SAME(True),
    "empty list": SAME(False),
    "generator": SAME(True),
    "raising mapping": SAME(True),
    "bad __bool__": BoolError,
    "bad __eq__": SAME(True),
    "bad __lt__": SAME(True),
    "bad __index__": SAME(True),
    "bad __float__": SAME(True),
}

NOT_SUBSCRIPTABLE = {k: TypeError for k in KINDS}
NOT_ITERABLE = {k: TypeError for k in KINDS}
NO_ITEMS = {k: AttributeError for k in KINDS}

# The operations whose answer's value is used, each with what is done with it.
READ_ANSWERS = {
    # `result in winning_numbers`: only a value equal to a covered number wins.
    "result_check": dict({k: SAME(7) for k in KINDS}, **{"bad __eq__": EqError}),
    # max_bets[1]
    "max_bets": dict(NOT_SUBSCRIPTABLE, **{"str": IndexError, "empty list": IndexError, "raising mapping": DONE}),
    # min(chips), then that chip is selected
    "get_base_units": dict(
        NOT_ITERABLE, **{"str": DONE, "empty list": ValueError, "generator": DONE, "raising mapping": IterError}
    ),
    # combination.items()
    "find_best_combination": dict(NO_ITEMS, **{"raising mapping": IterError}),
    # width, height = pyautogui.size()
    "size": dict(
        NOT_ITERABLE,
        **{"str": ValueError, "empty list": ValueError, "generator": SAME((0.5, 0.1)), "raising mapping": IterError},
    ),
}
BY_USE = {
    host_interface.TRUTH: lambda op: TRUTH,
    host_interface.READ: READ_ANSWERS.get,
    # Stored and e-mailed as it is, or not read at all.
    host_interface.PASSED_ON: lambda op: {k: DONE for k in KINDS},
    host_interface.IGNORED: lambda op: {k: DONE for k in KINDS},
}
# Every operation of the host's interface, each kind of answer at its first call.
PER_OPERATION = {op.name: BY_USE[op.answer](op.name) for op in host_interface.EVERY_OPERATION}

# Answers with the right shape and a wrong part.
PARTS = [
    # operation, kind, answer factory, outcome
    ("max_bets", "split limit None", lambda: [0, None], TypeError),
    ("max_bets", "split limit text", lambda: [0, "50"], TypeError),
    ("max_bets", "split limit nan", lambda: [0, math.nan], SAME([0, 1e9])),  # never refuses
    ("max_bets", "split limit inf", lambda: [0, math.inf], SAME([0, 1e9])),
    ("max_bets", "split limit huge int", lambda: [0, 10**400], SAME([0, 1e9])),
    ("max_bets", "split limit -inf", lambda: [0, -math.inf], SAME([0, -1])),  # refuses the first bet
    ("max_bets", "split limit fraction", lambda: [0, 2.5], SAME([0, 2.0])),
    ("max_bets", "split limit bad __bool__", lambda: [0, BadBool()], TypeError),
    ("max_bets", "generator", lambda: generator(0, 50), TypeError),
    ("max_bets", "mapping", lambda: {1: 50.0}, SAME([0, 50.0])),
    ("result_check", "float equal to a covered number", lambda: 5.0, SAME(5)),
    ("result_check", "True (equals 1, not covered)", lambda: True, SAME(7)),
    (
        "result_check",
        "equal to everything",
        lambda: type("All", (), {"__eq__": lambda s, o: True, "__hash__": object.__hash__})(),
        SAME(0),
    ),
    ("get_base_units", "nan among the chips", lambda: [math.nan, 0.1], DONE),  # min() gives nan
    ("get_base_units", "chips whose < raises", lambda: [BadLt(), BadLt()], LtError),
    ("get_base_units", "one chip whose < raises", lambda: [BadLt()], DONE),
    ("find_best_combination", "count None", lambda: {1.0: None}, TypeError),
    ("find_best_combination", "count text", lambda: {1.0: "2"}, TypeError),
    ("find_best_combination", "count nan", lambda: {1.0: math.nan}, TypeError),
    ("find_best_combination", "count inf", lambda: {1.0: math.inf}, TypeError),
    ("find_best_combination", "count fraction", lambda: {1.0: 2.5}, TypeError),
    ("find_best_combination", "count negative", lambda: {1.0: -3}, SAME({1.0: 0})),  # range(-3) is empty
    ("find_best_combination", "count True", lambda: {2.0: True}, SAME({2.0: 1})),
    ("find_best_combination", "count bad __index__", lambda: {1.0: BadIndex()}, IndexError_),
    ("find_best_combination", "count bad __float__", lambda: {1.0: BadFloat()}, TypeError),
    ("find_best_combination", "count huge int", lambda: {1.0: 10**400}, HOST_STOPS),
    ("find_best_combination", "items of one value", lambda: type("M", (), {"items": lambda s: [(1.0,)]})(), ValueError),
    (
        "find_best_combination",
        "items of three values",
        lambda: type("M", (), {"items": lambda s: [(1.0, 1, 1)]})(),
        ValueError,
    ),
    (
        "find_best_combination",
        "items that are a generator",
        lambda: type("M", (), {"items": lambda s: generator((2.0, 1))})(),
        SAME({2.0: 1}),
    ),
    ("size", "nan size", lambda: (math.nan, math.nan), DONE),
    ("size", "huge int width", lambda: (10**400, 1080), OverflowError),
    ("size", "text size", lambda: ("a", "b"), TypeError),
    ("size", "three values", lambda: (1, 2, 3), ValueError),
    ("size", "fractional and negative", lambda: (2.5, -3), DONE),
    ("size", "bad __float__ width", lambda: (BadFloat(), 1080), TypeError),
    ("size", "iteration that raises after the width", lambda: raising_after(1365), IterError),
    ("size", "iteration that raises after both values", lambda: raising_after(1365, 767), IterError),
    (
        "find_best_combination",
        "an item whose iteration raises",
        lambda: type("M", (), {"items": lambda s: [raising_after(1.0)]})(),
        IterError,
    ),
]

HOSTILE_ANSWERS = [
    (op, kind, KINDS[kind], outcome) for op, table in PER_OPERATION.items() for kind, outcome in table.items()
] + PARTS


def tolerant_recording(fake):
    """Records what can be copied; a value that cannot (a generator) by its type."""

    def record(name, args, kwargs):
        def keep(value):
            try:
                return copy.deepcopy(value)
            except Exception:  # noqa: BLE001 - anything the recorder cannot copy
                return ("uncopyable", type(value).__name__)

        fake.trace.append(hostfake.Call(name, tuple(keep(a) for a in args), {k: keep(v) for k, v in kwargs.items()}))

    fake.record = record


def first_call_answers(fake, op, answer):
    """`op` answers `answer` at its first call and as the table would afterwards."""
    normal = fake.scripts.get(op, hostfake.DEFAULT_ANSWERS.get(op))
    calls = [0]

    def respond(*args, **kwargs):
        calls[0] += 1
        if calls[0] == 1:
            return answer
        return normal(*args, **kwargs) if callable(normal) else normal

    fake.script(op, respond)


def dark_then_lit():
    """is_light: dark when the session starts (no light wait), lit during the pause."""
    calls = [0]

    def is_light(*_):
        calls[0] += 1
        return calls[0] > 1

    return is_light


def play(op=None, answer=None):
    fake = hostfake.HostFake()
    fake.call_budget = 20_000
    tolerant_recording(fake)
    hostfake.install(fake)
    results = iter([7, 5, 0])  # then wins, for sessions that a hostile answer made longer
    fake.script("is_light", dark_then_lit())
    fake.script("can_I_bet", True)
    fake.script("bet_time_closed", True)
    fake.script("result_check", lambda *_: next(results, 5))
    fake.script("max_bets", [0, 1e9])
    if op is not None:
        first_call_answers(fake, op, answer)
    error = None
    try:
        with stand_ins(Brevanto, time=fake.clock):
            Brevanto.Brevanto_Strategy(
                "Casino", "Table", "USD", 1, 100, 10, 100, [1, 6, "Agressive"], "p@example.com", "v1", True
            )
    except BaseException as raised:  # noqa: BLE001 - the outcome under test
        error = raised
    return fake, error


OUTCOMES: dict[str, int] = {}


@pytest.fixture(autouse=True)
def no_fake_left_behind():
    yield
    hostfake.install(None)


@pytest.mark.parametrize(
    "op, kind, make, outcome", HOSTILE_ANSWERS, ids=[f"{op}-{kind}" for op, kind, *_ in HOSTILE_ANSWERS]
)
def test_hostile_answer(op, kind, make, outcome):
    fake, error = play(op, make())
    label = outcome.name if isinstance(outcome, _Outcome) else outcome.__name__
    OUTCOMES[label] = OUTCOMES.get(label, 0) + 1
    if isinstance(outcome, type):
        assert type(error) is outcome, f"{op} answering {kind}: {error!r}"
        assert not fake.of("send_email")
    elif outcome is HOST_STOPS:
        assert isinstance(error, AssertionError) and "does not end" in str(error)
        assert fake.calls_made > fake.call_budget
    else:
        assert error is None, f"{op} answering {kind}: {error!r}"
        assert len(fake.of("send_email")) == 1 and fake.trace[-1].name == "run"
        if outcome.name == "SAME":
            reference, reference_error = play(op, outcome.value)
            assert reference_error is None
            assert fake.trace == reference.trace


def test_the_plain_session_is_won_with_a_pause_that_keeps_the_table_awake():
    fake, error = play()
    assert error is None
    assert fake.of("send_email")[0].args[3] == "Won"
    assert any(c.name == "update_graph" and c.args[0] == "Pause: 06:00" for c in fake.trace)
    # So the hostile answers of the black-and-undo clicks are answers to calls the session makes.
    assert [c.name for c in fake.trace if c.name in ("click_on_black", "click_at_undo")] == [
        "click_on_black",
        "click_at_undo",
    ]


def test_every_operation_of_the_host_interface_has_its_hostile_answers():
    assert set(PER_OPERATION) == {op.name for op in host_interface.EVERY_OPERATION}
    assert all(set(answers) == set(KINDS) for answers in PER_OPERATION.values())


def teardown_module(module):
    print(
        f"\nhostile answers: {len(HOSTILE_ANSWERS)} rows "
        f"({len(KINDS)} kinds x {len(PER_OPERATION)} operations + {len(PARTS)} shaped ones); outcomes {OUTCOMES}"
    )
