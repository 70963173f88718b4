"""Putting the table-cover layout, the repeat and the repeat-and-double on the table."""

from __future__ import annotations

import pytest

from hostfake import Raise
from session_support import (
    CASINO,
    CURRENCY,
    NO_SPIN,
    TABLE,
    VERSION,
    C,
    EndOfScript,
    assert_trace,
    layout,
    repeat_double,
    script_turns,
    sleep,
    start,
)


def first_placement(host) -> list:
    """The calls between the first turn's centre clicks and the settlement poll (display off)."""
    trace = host.trace
    begin = [c.name for c in trace].index("size") + 4
    end = [c.name for c in trace].index("bet_time_closed")
    return trace[begin:end]


def play_one_bet(host, **session) -> None:
    script_turns(host, [NO_SPIN])
    with pytest.raises(EndOfScript):
        start(host, live=False, goal=1000, **session)


@pytest.mark.parametrize(
    "base_unit, pair_amount, corner_amount",
    [
        (1, 2.0, 3.0),
        (0.1, 0.2, 0.3),
        (0.125, 0.25, 0.38),  # 0.375 is an exact half: to the even digit
        (0.015, 0.03, 0.04),  # 0.015 * 3 is stored just below 0.045
        (0.05, 0.1, 0.15),
    ],
)
def test_layout_amounts_come_from_the_unit(host, base_unit, pair_amount, corner_amount):
    play_one_bet(host, base_unit=base_unit)
    asked = [c.args[3] for c in host.of("find_best_combination")]
    assert asked == [pair_amount, corner_amount]
    assert_trace(first_placement(host), layout(pair_amount, corner_amount, 100.0, 100.0))


KIND_OF_CLICK = {"click_on_cheval": "split", "click_on_triple": "street", "click_on_square": "corner"}


def test_the_layout_the_module_reports_is_the_one_it_places(host):
    # The demo's checks and reports read the bet from the module (_layout).
    import Brevanto

    play_one_bet(host, base_unit=1)
    placed, chip = [], None
    for call in first_placement(host):
        if call.name == "click_at_base_unit":
            chip = call.args[3]
        elif call.name in KIND_OF_CLICK:
            placed.append((KIND_OF_CLICK[call.name], chip))
    assert placed == [(kind, float(units)) for kind, units in Brevanto._layout]


COMBINATIONS_FOR_A_TENTH = {0.2: {0.2: 1}, 0.3: {0.2: 1, 0.1: 1}}


@pytest.mark.parametrize(
    "base_unit, combinations, pairs_two, pairs_three, selections, clicks",
    [
        # the chip is selected again before every pair of every position
        (0.1, COMBINATIONS_FOR_A_TENTH, [(0.2, 1)], [(0.2, 1), (0.1, 1)], 12, 12),
        # all chips of a pair go on one position before the next position
        (1.5, {3.0: {1.0: 3}, 4.5: {1.0: 3}}, [(1.0, 3)], [(1.0, 3)], 8, 24),
        # a pair counting 0 selects its chip and places nothing
        (1, {2.0: {1.0: 0, 2.0: 1}, 3.0: {}}, [(1.0, 0), (2.0, 1)], [], 8, 4),
    ],
)
def test_combinations_are_counted_out_position_by_position(
    host, base_unit, combinations, pairs_two, pairs_three, selections, clicks
):
    host.script("find_best_combination", lambda casino, table, currency, amount, version: combinations[amount])
    play_one_bet(host, base_unit=base_unit)
    placement = first_placement(host)
    pair_amount, corner_amount = sorted(combinations)
    assert_trace(placement, layout(pair_amount, corner_amount, 100.0, 100.0, pairs_two, pairs_three))
    assert sum(c.name == "click_at_base_unit" for c in placement) == selections
    position_clicks = [i for i, c in enumerate(placement) if c.name.startswith("click_on_")]
    assert len(position_clicks) == clicks
    assert all(placement[i + 1] == sleep(0.01) for i in position_clicks)
    assert sum(c.name == "find_best_combination" for c in placement) == 2


def test_three_chips_on_the_split_before_street_four(host):
    host.script("find_best_combination", {1.0: 3})
    play_one_bet(host, base_unit=1)
    placement = first_placement(host)
    assert placement[:8] == [
        C("find_best_combination", CASINO, TABLE, CURRENCY, 2.0, VERSION),
        C("click_at_base_unit", CASINO, TABLE, CURRENCY, 1.0, 100.0, 100.0, VERSION),
        C("click_on_cheval", CASINO, TABLE, 0, 2),
        sleep(0.01),
        C("click_on_cheval", CASINO, TABLE, 0, 2),
        sleep(0.01),
        C("click_on_cheval", CASINO, TABLE, 0, 2),
        sleep(0.01),
    ]
    assert placement[8] == C("click_at_base_unit", CASINO, TABLE, CURRENCY, 1.0, 100.0, 100.0, VERSION)
    assert placement[9] == C("click_on_triple", CASINO, TABLE, 4)


def test_a_count_that_is_not_whole_ends_the_session(host):
    host.script("find_best_combination", {1.0: 2.0})
    script_turns(host, [NO_SPIN])
    with pytest.raises(TypeError):
        start(host, live=False)
    assert host.trace[-1] == C("click_at_base_unit", CASINO, TABLE, CURRENCY, 1.0, 100.0, 100.0, VERSION)
    assert not host.of("save_data")


@pytest.mark.parametrize(
    "casino, table, wait",
    [
        ("Stake_us", TABLE, 0.5),
        (CASINO, TABLE, 0.2),
        (CASINO, "Stake_us", 0.2),  # only the casino's name decides
        ("Stake_us", "Instant Roulette", 0.5),
        ("stake_us", TABLE, 0.2),
    ],
)
def test_repeat_and_double_waits_between_its_buttons(host, casino, table, wait):
    script_turns(host, [7, NO_SPIN])
    with pytest.raises(EndOfScript):
        start(host, live=False, casino=casino, table=table)
    names = [c.name for c in host.trace]
    at = names.index("click_at_repeat")
    assert host.trace[at : at + 3] == repeat_double(100.0, wait, casino=casino, table=table)
    assert host.trace[at + 3] == C("bet_time_closed", casino, table)


class HostDown(Exception):
    pass


@pytest.mark.parametrize(
    "operation, at",
    [
        ("click_on_triple", 2),  # street 7 of the first layout
        ("click_at_base_unit", 6),  # the chip for corner 13
        ("find_best_combination", 2),  # the corner amount
        ("click_on_square", 4),  # the last chip of the layout
        ("click_at_double", 1),  # the second turn's double
    ],
)
def test_a_host_error_ends_the_session_where_it_happens(host, operation, at):
    error = HostDown("table lost")
    script_turns(host, [7, NO_SPIN])
    host.script(operation, Raise(error, at=at))
    with pytest.raises(HostDown) as raised:
        start(host, live=True, goal=1000)
    assert raised.value is error
    failing = [i for i, c in enumerate(host.trace) if c.name == operation][at - 1]
    assert failing == len(host.trace) - 1, "nothing is called after the failing operation"
    for name in ("save_balance", "save_data", "send_email", "run", "format_time"):
        assert not host.of(name)
    # the chips placed before the error stay placed: they were all clicked
    assert (
        sum(c.name.startswith("click_on_") for c in host.trace)
        == {
            "click_on_triple": 3,
            "click_at_base_unit": 5,
            "find_best_combination": 4,
            "click_on_square": 8,
            "click_at_double": 8,
        }[operation]
    )
