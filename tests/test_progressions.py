"""The aggressive and the conservative betting loops, turn by turn on the fake table."""

from __future__ import annotations

import random

import pytest

from plain_live_session import Settings, play
from session_support import (
    NO_SPIN,
    REFUSED,
    C,
    EndOfScript,
    ListView,
    answers,
    assert_trace,
    closing,
    layout,
    light_recording,
    opening,
    placement_kind,
    repeat,
    repeat_double,
    script_turns,
    settlement,
    shown,
    start,
    turn_start,
    turns_of,
)

MODES = ["Agressive", "Conservative"]


def test_aggressive_worked_example(host, capsys):
    # base unit 1, 100 to start, goal 10, loss limit 100, no pauses, split limit 50.
    script_turns(host, [7, 5, 0])
    start(host, base_unit=1, initial_balance=100, goal=10, max_loss=100)
    expected = (
        opening(100.0)
        # turn 1: level 1, 20 on a fresh layout -> 80; 7 is not covered
        + turn_start()
        + layout(2.0, 3.0, 100.0, 100.0)
        + shown("Brevanto", [0], [100.0], 20.0)
        + settlement()
        # turn 2: level 2, 40 by repeat and double -> 40; 5 is a corner: + 27 * 2 = 54 -> 94
        + turn_start()
        + repeat_double(100.0)
        + shown("Brevanto", [0, 1], [100.0, 80.0], 40.0)
        + settlement()
        # turn 3: still level 2, 40 repeated -> 54; 0 is the split: + 36 * 2 = 72 -> 126
        + turn_start()
        + repeat(100.0)
        + shown("Brevanto", [0, 1, 2], [100.0, 80.0, 94.0], 40.0)
        + settlement()
        # 126 >= 110: the loop ends; final point (4, 126)
        + closing(
            host,
            spins=[0, 1, 2, 4],
            balances=[100.0, 80.0, 94.0, 126.0],
            base_unit=1,
            initial_balance=100.0,
            goal=10.0,
            balance=126.0,
            word="Won",
        )
    )
    assert_trace(host.trace, expected)
    assert capsys.readouterr().out == "Agressive mode is applied\n"
    for click in host.of("click_at"):
        assert all(type(v) is float for v in click.args)


def test_conservative_worked_example(host, capsys):
    # base unit 0.05, 50 to start; goal 0.50 so that the walk ends one turn after the recovery.
    script_turns(host, [7, 13, 20, 0])
    start(host, base_unit=0.05, initial_balance=50, goal=0.5, max_loss=50, mode="Conservative")
    expected = (
        opening(50.0)
        # bet 1.00 on a fresh layout of 0.05 -> 49.00; 7 loses: difference 1.00, a street hit
        # on 2.00 would gain 0.40, not more: no sizing from the shortfall
        + turn_start()
        + layout(0.1, 0.15, 50.0, 50.0)
        + shown("Brevanto", [0], [50.0], 1.0)
        + settlement()
        # doubled to 2.00 -> 47.00; 13 wins: + 9 * 0.30 = 2.70 -> 49.70, difference 0.30 < 0.40
        + turn_start()
        + repeat_double(50.0)
        + shown("Brevanto", [0, 1], [50.0, 49.0], 2.0)
        + settlement()
        # 0.30 lifted to 0.32, unit 0.08, bet 1.60 != 2.00: fresh layout (0.16, 0.24) -> 48.10;
        # 20 wins: + 12 * 0.16 = 1.92 -> 50.02 >= 50.00: level 1, played at level 2
        + turn_start()
        + layout(0.16, 0.24, 49.7, 50.0)
        + shown("Brevanto", [0, 1, 2], [50.0, 49.0, 49.7], 1.6)
        + settlement()
        # so a fresh layout of 1.00 again -> 49.02; 0 wins: + 18 * 0.10 = 1.80 -> 50.82 >= 50.50
        + turn_start()
        + layout(0.1, 0.15, 50.02, 50.0)
        + shown("Brevanto", [0, 1, 2, 3], [50.0, 49.0, 49.7, 50.02], 1.0)
        + settlement()
        + closing(
            host,
            spins=[0, 1, 2, 3, 5],
            balances=[50.0, 49.0, 49.7, 50.02, 50.82],
            base_unit=0.05,
            initial_balance=50.0,
            goal=0.5,
            balance=50.82,
            word="Won",
        )
    )
    assert_trace(host.trace, expected)
    assert capsys.readouterr().out == "Conservative mode is applied\n"


def display_after_bets(host) -> list:
    """(spins, balances, amount) of every display update that follows a bet."""
    updates = [c.args for c in host.of("update_graph") if c.args[0] == "Brevanto"]
    return [(list(a[1]), list(a[2]), a[3]) for a in updates[1:]]  # the first one opens the display


@pytest.mark.parametrize(
    "mode, base_unit, result, stake, balance_after",
    [
        # stake on the unit rounded to cents (0.12), return on the unrounded unit: 36 * 0.125
        ("Agressive", 0.125, 0, 2.4, 100 - 2.4 + 4.5),
        # 27 * 0.015 is stored just below 0.405 and rounds to 0.40; stake 20 * 0.01
        ("Agressive", 0.015, 5, 0.2, 100.2),
        # split share of the 2.40 bet: 0.24, times 18
        ("Conservative", 0.125, 0, 2.4, 101.92),
        # corner share of the 0.20 bet: 0.03, times 9
        ("Conservative", 0.015, 5, 0.2, 100.07),
    ],
)
def test_units_with_three_decimals(host, mode, base_unit, result, stake, balance_after):
    script_turns(host, [result, NO_SPIN])
    with pytest.raises(EndOfScript):
        start(host, base_unit=base_unit, goal=1000, mode=mode)
    first, second = display_after_bets(host)
    assert first == ([0], [100.0], stake)
    assert second == ([0, 1], [100.0, round(balance_after, 2)], stake)
    # a win at level 1: the same bet once more, by repeat
    assert [placement_kind(t) for t in turns_of(host.trace)] == ["fresh", "repeat"]


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize(
    "max_loss, max_split, first_bet_placed",
    [
        (20, 50.0, True),  # 100 - 20 leaves exactly the loss limit: placed
        (19.99, 50.0, False),  # one cent beyond: refused
        (100, 2.0, True),  # split share 2.00 equals the split limit: placed
        (100, 1.99, False),  # one cent beyond: refused
    ],
)
def test_stop_tests_are_strict(host, mode, max_loss, max_split, first_bet_placed):
    host.script("max_bets", [10.0, max_split, 10.0])
    if first_bet_placed:
        # the bet of 20 is placed and lost; the doubled 40 breaks the same limit
        script_turns(host, [7, REFUSED])
    else:
        script_turns(host, [REFUSED])
    start(host, base_unit=1, max_loss=max_loss, mode=mode, live=False)
    if first_bet_placed:
        expected = (
            opening(100.0, live=False)
            + turn_start()
            + layout(2.0, 3.0, 100.0, 100.0)
            + settlement()
            + turn_start()
            + closing(
                host,
                spins=[0, 1, 2],
                balances=[100.0, 80.0, 80.0],
                base_unit=1,
                initial_balance=100.0,
                goal=10.0,
                balance=80.0,
                word="Lost",
                live=False,
            )
        )
    else:
        expected = (
            opening(100.0, live=False)
            + turn_start()
            + closing(
                host,
                spins=[0, 1],
                balances=[100.0, 100.0],
                base_unit=1,
                initial_balance=100.0,
                goal=10.0,
                balance=100.0,
                word="Tied",
                live=False,
            )
        )
    assert_trace(host.trace, expected)


@pytest.mark.parametrize("mode", MODES)
def test_table_limit_refuses_level_three(host, mode):
    # split limit 5: level 2 (40, share 4) is placed, level 3 (80, share 8) is refused
    host.script("max_bets", [10.0, 5.0, 10.0])
    script_turns(host, [7, 7, REFUSED])
    start(host, base_unit=1, initial_balance=1000, goal=10, max_loss=1000, mode=mode, live=False)
    turns = turns_of(host.trace)
    assert [placement_kind(t) for t in turns] == ["fresh", "double", None]
    # the refused turn ends right after its centre clicks
    assert [c.name for c in turns[2]][:5] == ["can_I_bet", "size", "click_at", "sleep", "click_at"]
    assert turns[2][5] == C("format_time", 0)
    # 940 - 80 (the refused, doubled size) < 1000: reported lost
    assert host.of("save_data")[0].args[0][6:8] == [940.0, "Lost"]
    assert host.of("save_balance")[1].args[0] == [1000.0, 980.0, 940.0, 940.0]


# The stop tests as the module states them for a report after the session:
# (balance, next bet or None, initial balance, goal, loss limit, split limit) -> the test that stops.
STOP_REASONS = {
    "goal exactly reached": ((110.0, 2.0, 100, 10, 60, 50), "goal"),
    "a cent short of the goal": ((109.99, 2.0, 100, 10, 60, 50), ""),
    "goal asked alone": ((110.0, None, 100, 10, 60, 50), "goal"),
    "no bet, only the goal is asked": ((50.0, None, 100, 10, 60, -1), ""),
    "exactly at the loss limit": ((60.0, 20.0, 100, 10, 60, 50), ""),
    "a cent beyond the loss limit": ((60.0, 20.01, 100, 10, 60, 50), "loss limit"),
    "split share exactly at its limit": ((100.0, 50.0, 100, 10, 100, 5), ""),
    "split share a cent beyond": ((100.0, 50.1, 100, 10, 100, 5), "split limit"),
    "both broken: the loss limit is asked first": ((60.0, 80.0, 100, 10, 60, 5), "loss limit"),
    # The inputs rounded as the session rounds them: 100.005 is 100.0, 10.125 is 10.12, 60.004 is 60.0.
    "initial balance 100.005 is 100.0": ((110.0, 2.0, 100.005, 10, 60, 50), "goal"),
    "goal 10.125 is 10.12": ((110.12, 2.0, 100, 10.125, 60, 50), "goal"),
    "loss limit 60.004 is 60.0": ((60.0, 20.003, 100, 10, 60.004, 50), "loss limit"),
}


@pytest.mark.parametrize("figures, reason", STOP_REASONS.values(), ids=list(STOP_REASONS))
def test_the_stop_reason_is_the_sessions_own_test(figures, reason):
    import Brevanto

    assert Brevanto._stop_reason(*figures) == reason


@pytest.mark.parametrize("base_unit, grid", [(0.01, 0.01), (0.09, 0.01), (0.0999, 0.01), (0.1, 0.1), (0.11, 0.1)])
def test_the_new_unit_grid_follows_the_base_unit(base_unit, grid):
    import Brevanto

    assert Brevanto._new_unit_grid(base_unit) == grid


@pytest.mark.parametrize(
    "spins, next_bet, stopped_by",
    [
        ([7, 7, REFUSED], 80.0, "loss limit"),  # 20 and 40 lost: 80 from 40 passes the limit 40
        ([7, 0], None, "goal"),  # 20 lost, then the split pays 72 on 40: 112
    ],
)
def test_the_stop_reason_agrees_with_a_session_that_stopped(host, spins, next_bet, stopped_by):
    import Brevanto

    script_turns(host, spins)
    start(host, base_unit=1, initial_balance=100, goal=10, max_loss=60, live=False)
    balance = host.of("save_data")[0].args[0][6]
    assert Brevanto._stop_reason(balance, next_bet, 100, 10, 60, 50.0) == stopped_by


@pytest.mark.parametrize("base_unit", [1, 0.5, 0.25])
def test_a_first_bet_deducts_the_units_per_bet_the_module_reports(host, base_unit):
    # The demo's header, planner and audit read the bet's size from the module (_units_per_bet).
    import Brevanto

    script_turns(host, [7, REFUSED])  # the first bet lost, the second refused by the loss limit
    start(host, base_unit=base_unit, initial_balance=100, goal=10, max_loss=30 * base_unit, live=False)
    assert host.of("save_data")[0].args[0][6] == 100 - Brevanto._units_per_bet * base_unit


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize(
    "result, wins",
    [(7, False), (None, False), ("5", False), (5.0, True), (5, True), (36, False), (37, False), (-1, False)],
)
def test_only_a_covered_number_wins(host, mode, result, wins):
    script_turns(host, [result, NO_SPIN])
    with pytest.raises(EndOfScript):
        start(host, base_unit=1, goal=1000, mode=mode)
    first, second = display_after_bets(host)
    assert first == ([0], [100.0], 20.0)
    if wins:
        # a corner: + 27 on the bet of 20 -> 107, repeated at level 1
        assert second == ([0, 1], [100.0, 80.0 + 27.0], 20.0)
        assert placement_kind(turns_of(host.trace)[1]) == "repeat"
    else:
        assert second == ([0, 1], [100.0, 80.0], 40.0)
        assert placement_kind(turns_of(host.trace)[1]) == "double"


@pytest.mark.parametrize("mode", MODES)
def test_doubled_bet_refused(host, mode):
    # three split wins at level 1 (100 -> 116 -> 132 -> 148), a loss (-> 128); the doubled 40
    # has a split share of 4 > 3.99 and is refused.  128 - 40 < 100: "Lost" (with the
    # undoubled 20 it would have been "Table Limit").
    host.script("max_bets", [10.0, 3.99, 10.0])
    script_turns(host, [0, 0, 0, 7, REFUSED])
    start(host, base_unit=1, goal=1000, mode=mode)
    turns = turns_of(host.trace)
    assert [placement_kind(t) for t in turns] == ["fresh", "repeat", "repeat", "repeat", None]
    assert host.of("save_balance")[1].args[0] == [100.0, 116.0, 132.0, 148.0, 128.0, 128.0]
    assert host.of("save_data")[0].args[0][6:8] == [128.0, "Lost"]
    # no display update for the refused bet: the next one is the closing one
    assert host.of("update_graph")[-1] == C(
        "update_graph", "Brevanto", [0, 1, 2, 3, 4, 5], [100.0, 116.0, 132.0, 148.0, 128.0, 128.0], 0
    )
    assert len(host.of("update_graph")) == 1 + 4 + 1


@pytest.mark.parametrize("mode", MODES)
def test_recovering_win_at_level_three_lays_out_afresh(host, mode):
    # 20 and 40 lost (-> 940), 80 at level 3 wins on the split: + 144 -> 1004 >= 1000
    script_turns(host, [7, 7, 0, NO_SPIN])
    with pytest.raises(EndOfScript):
        start(host, base_unit=1, initial_balance=1000, goal=100, max_loss=1000, mode=mode)
    turns = turns_of(host.trace)
    assert [placement_kind(t) for t in turns] == ["fresh", "double", "double", "fresh"]
    assert display_after_bets(host)[-1] == ([0, 1, 2, 3], [1000.0, 980.0, 940.0, 1004.0], 20.0)
    assert [c.args[3] for c in host.of("find_best_combination")] == [2.0, 3.0, 2.0, 3.0]
    assert [c.args[4] for c in host.of("click_at_base_unit")] == [1000.0] * 8 + [1004.0] * 8


@pytest.mark.parametrize("mode", MODES)
def test_no_settlement_before_the_first_bet(host, mode):
    # pass 1: no bet, betting closes and reopens: nothing counted, nothing read
    # pass 2: the first bet; pass 3: no bet, but the spin that carried it is settled (7)
    # pass 4: the doubled bet
    host.script("can_I_bet", answers(False, True, True, False, True, True))
    host.script("bet_time_closed", answers(True, False, True))
    host.script("result_check", answers(7))
    with pytest.raises(EndOfScript):
        start(host, base_unit=1, goal=1000, mode=mode)
    expected = (
        opening(100.0)
        + [
            C("can_I_bet", "Casino", "Table"),
            C("bet_time_closed", "Casino", "Table"),
            C("can_I_bet", "Casino", "Table"),
        ]
        + turn_start()
        + layout(2.0, 3.0, 100.0, 100.0)
        + shown("Brevanto", [0], [100.0], 20.0)
        + [C("bet_time_closed", "Casino", "Table")]
        + [C("can_I_bet", "Casino", "Table")]
        + settlement()
        + turn_start()
        + repeat_double(100.0)
        + shown("Brevanto", [0, 1], [100.0, 80.0], 40.0)
        + [C("bet_time_closed", "Casino", "Table")]
    )
    assert_trace(host.trace, expected)


# ----------------------------------------------------------- long sessions


@pytest.mark.parametrize(
    "mode, seed, base_unit, goal",
    [
        ("Agressive", 1, 0.01, 250.0),  # reaches its goal
        ("Agressive", 4, 0.01, 250.0),  # ends on a refused bet
        ("Conservative", 1, 0.01, 150.0),  # reaches its goal
        ("Conservative", 4, 0.05, 500.0),  # ends on a refused bet
    ],
)
def test_long_session_keeps_its_books(host, monkeypatch, mode, seed, base_unit, goal):
    light_recording(monkeypatch, host)
    rng = random.Random(seed)
    drawn = []

    def spin_the_wheel(casino, table, one):
        drawn.append(rng.randrange(37))
        return drawn[-1]

    initial, max_loss, max_split, pause_count = 5000.0, 5000.0, 50.0, 3
    host.script("max_bets", [10.0, max_split, 10.0])
    host.script("can_I_bet", True)
    host.script("bet_time_closed", True)
    host.script("result_check", spin_the_wheel)
    start(
        host,
        base_unit=base_unit,
        initial_balance=initial,
        goal=goal,
        max_loss=max_loss,
        pause=pause_count,
        minutes=1,
        mode=mode,
    )
    assert len(drawn) > 2000, "a long session"
    rules = play(Settings(base_unit, initial, goal, max_loss, max_split, mode, pause_count), drawn)
    spins, balances = rules.spins, rules.balances
    assert host.of("save_balance")[0].args[0] == spins
    assert host.of("save_balance")[1].args[0] == balances
    turns = turns_of(host.trace)
    assert len(turns) == len(rules.turns) == len(spins) - 1
    kinds = [t.placing for t in rules.turns]
    assert [placement_kind(t) for t in turns] == kinds
    pauses = [k for k, t in enumerate(rules.turns) if t.paused]
    assert [i for i, t in enumerate(turns) if any(c.name == "get_base_units" for c in t)] == pauses
    assert pauses, "pauses were taken"
    for k, turn in enumerate(turns):
        updates = [c.args for c in turn if c.name == "update_graph"]
        if any(c.name == "format_time" for c in turn):
            updates = updates[:-1]  # the closing update with the final point
        seen = (ListView((k + 1, spins[k])), ListView((k + 1, balances[k])))
        titles = [u[0] for u in updates]
        if k in pauses:
            assert titles[:61] == [f"Pause: {(60 - i) // 60:02d}:{(60 - i) % 60:02d}" for i in range(60)] + ["Brevanto"]
            # the last bet, unrounded
            assert all(u[1:3] == seen and u[3] == rules.turns[k - 1].bet_amount for u in updates[:61])
        if kinds[k] is not None:
            # after the bet: this turn's stake, rounded to cents
            assert updates[-1] == ("Brevanto",) + seen + (rules.turns[k].stake,)
    record = host.of("save_data")[0].args[0]
    assert record[6:8] == [rules.balance, rules.word]
    assert (kinds[-1] is None) == (rules.word != "Won")


@pytest.mark.parametrize(
    "base_unit, pair_amount, corner_amount, bet, balances",
    [
        # 10 lost, 20 won on a corner (+27): shortfall 3.00, lifted to 3.20, unit 0.80
        (0.5, 1.6, 2.4, 16.0, [100.0, 90.0, 97.0]),
        # 11 lost, 22 won on a corner (+29.70): shortfall 3.30, lifted to 3.60, unit 0.90
        (0.55, 1.8, 2.7, 18.0, [100.0, 89.0, 96.7]),
        # 12 lost, 24 won on a corner (+32.40): shortfall 3.60 already on the grid, unit 0.90
        (0.6, 1.8, 2.7, 18.0, [100.0, 88.0, 96.4]),
        # units below 0.1 use the 0.04 grid: 1.60 lost, 3.20 won (+4.32): 0.48 stays, unit 0.12
        (0.08, 0.24, 0.36, 2.4, [100.0, 98.4, 99.52]),
    ],
)
def test_conservative_sizing_from_the_shortfall(host, base_unit, pair_amount, corner_amount, bet, balances):
    script_turns(host, [7, 13, NO_SPIN])
    with pytest.raises(EndOfScript):
        start(host, base_unit=base_unit, goal=1000, mode="Conservative")
    third = turns_of(host.trace)[2]
    assert placement_kind(third) == "fresh"
    body = [c for c in third if c.name not in ("update_graph", "keep_alive", "bet_time_closed")][5:]
    assert_trace(body, layout(pair_amount, corner_amount, balances[-1], 100.0))
    assert display_after_bets(host)[-1] == ([0, 1, 2], balances, bet)


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("goal", [0, -5])
def test_goal_of_zero_or_below_plays_no_turn(host, mode, goal):
    start(host, goal=goal, mode=mode, live=False)
    assert host.of("can_I_bet") == []  # the loop test fails before the first pass
    assert host.of("save_data")[0].args[0][6:8] == [100.0, "Won"]
    assert host.of("save_balance")[0].args[0] == [1]


@pytest.mark.parametrize("mode", MODES)
def test_balance_exactly_on_the_goal_ends_the_session(host, mode):
    # a split hit at level 1 returns 36 on the bet of 20: 100 -> 116, exactly 100 + 16
    script_turns(host, [0])
    start(host, goal=16, mode=mode, live=False)
    assert len(host.of("result_check")) == 1
    assert host.of("save_data")[0].args[0][6:8] == [116.0, "Won"]


@pytest.mark.parametrize("mode", MODES)
def test_a_float_result_settles_as_its_number(host, mode):
    """Every number from 0 to 36, once as an int and once as the float equal to
    it (35.0): the same session, call for call."""
    traces = {}
    for kind in (int, float):
        host.forget_calls()
        script_turns(host, [kind(n) for n in range(37)])
        with pytest.raises(EndOfScript):
            start(host, initial_balance=100_000, goal=100_000, max_loss=100_000, mode=mode, live=False)
        traces[kind] = [c for c in host.trace if c.name != "result_check"]
    assert traces[int] == traces[float]
    # every covered number won: a fresh layout, then repeats and doubles as the spins went
    assert {placement_kind(t) for t in turns_of(traces[int])} >= {"fresh", "repeat", "double"}
