"""Building scripted live sessions on the recording fake host, and the pieces
of the expected traces that every session repeats (centre clicks, layouts,
display updates, closing steps)."""

from __future__ import annotations

from collections.abc import Iterable
from typing import Any

from hostfake import Call

CASINO = "Casino"
TABLE = "Table"
CURRENCY = "USD"
TO_ADDR = "player@example.com"
VERSION = "v7"
WIDTH, HEIGHT = 1920, 1080


class EndOfScript(Exception):
    """Raised by the fake table once the scripted answers of an operation run out."""


def C(name: str, *args: Any, **kwargs: Any) -> Call:
    return Call(name, tuple(args), dict(kwargs))


def sleep(seconds: float) -> Call:
    return C("sleep", seconds)


def answers(*values: Any):
    """Scripted answers in turn; once they run out the operation raises EndOfScript."""
    queue = list(values)

    def answer(*_args: Any, **_kwargs: Any) -> Any:
        if not queue:
            raise EndOfScript()
        return queue.pop(0)

    answer.queue = queue  # type: ignore[attr-defined]
    return answer


def script_turns(host, turns: Iterable[Any]) -> None:
    """Script a run of passes, each one a betting turn followed by a settlement.

    Each item is either a result (the pass places a bet, then betting closes
    and reopens and the result is read), a ``Paused(result, closed, reopened)``
    for a turn that pauses (the answers of the re-synchronisation after the
    pause), or ``REFUSED`` for a last betting turn whose bet the stop test
    refuses.  After the scripted passes the next answer asked for raises
    EndOfScript.
    """
    can, closed, results = [], [], []
    for turn in turns:
        if turn is REFUSED:
            can.append(True)
            continue
        if isinstance(turn, Paused):
            can.append(True)
            if turn.closed is not None:
                closed.append(turn.closed)
                if turn.closed:
                    can.append(turn.reopened)
            result = turn.result
        else:
            can.append(True)
            result = turn
        if result is NO_SPIN:
            continue
        closed.append(True)
        can.append(True)
        results.append(result)
    host.script("can_I_bet", answers(*can))
    host.script("bet_time_closed", answers(*closed))
    host.script("result_check", answers(*results))


class _Marker:
    def __init__(self, name: str) -> None:
        self.name = name

    def __repr__(self) -> str:
        return self.name


REFUSED = _Marker("REFUSED")
NO_SPIN = _Marker("NO_SPIN")  # the turn's bet is placed and then the script ends


class Paused:
    """A turn that takes a pause; `closed`/`reopened` answer the re-synchronisation
    (closed=None: the table is not asked at all)."""

    def __init__(self, result: Any, closed: Any = False, reopened: Any = True) -> None:
        self.result = result
        self.closed = closed
        self.reopened = reopened


def start(
    host,
    *,
    base_unit: Any = 1,
    initial_balance: Any = 100,
    goal: Any = 10,
    max_loss: Any = 100,
    pause: Any = 0,
    minutes: Any = 0,
    mode: str = "Agressive",
    casino: str = CASINO,
    table: str = TABLE,
    live: Any = True,
) -> None:
    import Brevanto

    Brevanto.Brevanto_Strategy(
        casino,
        table,
        CURRENCY,
        base_unit,
        initial_balance,
        goal,
        max_loss,
        [pause, minutes, mode],
        TO_ADDR,
        VERSION,
        live,
    )


# ------------------------------------------------------------ expected pieces


def opening(initial_balance: float, live: bool = True, casino: str = CASINO, table: str = TABLE) -> list[Call]:
    calls = [C("max_bets", casino, table), C("is_light", casino, table)]
    if live:
        calls += [
            C("LiveGraph", "Live Stats", "Brevanto", "assets/Rotavia_logo.ico", initial_balance),
            C("update_graph", "Brevanto", [0], [initial_balance], 0),
            C("keep_alive"),
        ]
    return calls


def centre_clicks(read_size: bool = True) -> list[Call]:
    calls = [C("size")] if read_size else []
    return calls + [C("click_at", WIDTH / 2, HEIGHT / 2), sleep(0.01), C("click_at", WIDTH / 2, HEIGHT / 2)]


def turn_start(casino: str = CASINO, table: str = TABLE) -> list[Call]:
    return [C("can_I_bet", casino, table)] + centre_clicks()


def settlement(casino: str = CASINO, table: str = TABLE) -> list[Call]:
    return [C("bet_time_closed", casino, table), C("can_I_bet", casino, table), C("result_check", casino, table, 1)]


POSITIONS = [
    ("click_on_cheval", 0, 2),
    ("click_on_triple", 4),
    ("click_on_triple", 7),
    ("click_on_triple", 10),
    ("click_on_square", 5),
    ("click_on_square", 13),
    ("click_on_square", 23),
    ("click_on_square", 31),
]


def layout(
    pair_amount: float,
    corner_amount: float,
    balance: float,
    initial_balance: float,
    pairs_two: list | None = None,
    pairs_three: list | None = None,
    casino: str = CASINO,
    table: str = TABLE,
) -> list[Call]:
    """A table-cover placement with the host's combination for each amount
    (one chip of the amount itself unless other (chip, count) pairs are given)."""
    pairs_two = pairs_two if pairs_two is not None else [(pair_amount, 1)]
    pairs_three = pairs_three if pairs_three is not None else [(corner_amount, 1)]
    calls = []
    for index, (op, *where) in enumerate(POSITIONS):
        if index == 0:
            calls.append(C("find_best_combination", casino, table, CURRENCY, pair_amount, VERSION))
        if index == 4:
            calls.append(C("find_best_combination", casino, table, CURRENCY, corner_amount, VERSION))
        for chip, count in pairs_two if index < 4 else pairs_three:
            calls.append(C("click_at_base_unit", casino, table, CURRENCY, chip, balance, initial_balance, VERSION))
            for _ in range(count):
                calls += [C(op, casino, table, *where), sleep(0.01)]
    return calls


def repeat(initial_balance: float, casino: str = CASINO, table: str = TABLE) -> list[Call]:
    return [C("click_at_repeat", casino, table, initial_balance, VERSION)]


def repeat_double(initial_balance: float, wait: float = 0.2, casino: str = CASINO, table: str = TABLE) -> list[Call]:
    return [
        C("click_at_repeat", casino, table, initial_balance, VERSION),
        sleep(wait),
        C("click_at_double", casino, table, initial_balance, VERSION),
    ]


def shown(title: str, spins: list, balances: list, amount: float) -> list[Call]:
    return [C("update_graph", title, spins, balances, amount), C("keep_alive")]


def closing(
    host,
    *,
    spins: list,
    balances: list,
    base_unit: Any,
    initial_balance: float,
    goal: float,
    balance: float,
    word: str,
    seconds: int = 0,
    live: bool = True,
    casino: str = CASINO,
    table: str = TABLE,
) -> list[Call]:
    """The closing steps; the sender address is the build's own setting, as the
    module reports it."""
    import Brevanto

    sender = Brevanto.build_settings["sender_address"]
    assert isinstance(sender, str) and "@" in sender
    calls = shown("Brevanto", spins, balances, 0) if live else []
    calls += [
        C("format_time", seconds),
        C("save_balance", spins),
        C("save_balance", balances),
        C("save_data", ["05/03/2025", casino, "Brevanto", base_unit, initial_balance, goal, balance, word, "0:00:00"]),
        C(
            "send_email",
            casino,
            table,
            TO_ADDR,
            word,
            CURRENCY,
            base_unit,
            initial_balance,
            balance,
            goal,
            "0:00:00",
            "Brevanto",
            from_addr=sender,
        ),
    ]
    if live:
        calls.append(C("run"))
    return calls


def assert_trace(actual: list[Call], expected: list[Call]) -> None:
    """Whole traces, compared call by call so that a failure names the first difference."""
    for index, (got, want) in enumerate(zip(actual, expected, strict=False)):  # lengths compared after
        assert got == want, f"call {index}: got {got!r}, expected {want!r}"
    assert len(actual) == len(expected), (
        f"{len(actual)} calls recorded, {len(expected)} expected; "
        f"first extra: {(actual[len(expected) :] or expected[len(actual) :])[:3]!r}"
    )


def turns_of(trace: list[Call]) -> list[list[Call]]:
    """The trace cut at every first can_I_bet of a pass that leads into a betting turn
    (recognised by the screen-size query that follows it)."""
    cuts = [i - 1 for i, call in enumerate(trace) if call.name == "size"]
    return [trace[a:b] for a, b in zip(cuts, [*cuts[1:], len(trace)], strict=True)]


def placement_kind(turn: list[Call]) -> str | None:
    names = [c.name for c in turn]
    if "click_at_double" in names:
        return "double"
    if "click_at_repeat" in names:
        return "repeat"
    if "find_best_combination" in names:
        return "fresh"
    return None


class ListView(tuple):
    """What a long session's display update is recorded as: the list's length and last item."""

    @classmethod
    def of(cls, values: list) -> ListView:
        return cls((len(values), values[-1] if values else None))


def light_recording(monkeypatch, host) -> None:
    """Long sessions hand the display lists thousands of entries long, tens of
    thousands of times; record each of those lists by its length and last entry
    (all other calls are recorded as they are)."""
    record = host.record

    def summarising(name: str, args: tuple, kwargs: dict) -> None:
        if name == "update_graph" and len(args) == 4:
            args = (args[0], ListView.of(args[1]), ListView.of(args[2]), args[3])
        record(name, args, kwargs)

    monkeypatch.setattr(host, "record", summarising)
