"""Pauses: when they fall, the countdown on the live display, the black-and-undo
clicks of long pauses, the re-synchronisation and the closing centre clicks."""

from __future__ import annotations

import pytest

from session_support import (
    CASINO,
    CURRENCY,
    NO_SPIN,
    TABLE,
    VERSION,
    C,
    EndOfScript,
    Paused,
    assert_trace,
    centre_clicks,
    repeat_double,
    script_turns,
    shown,
    sleep,
    start,
    turn_start,
    turns_of,
)

CHIPS = [0.5, 0.1, 2.0]  # the smallest is not the first
# base unit 0.07: the first bet 20 * 0.07 is stored as 1.4000000000000001, shown rounded
# after the bet and unrounded during the pause.  After the lost first bet the balance is 98.60.
FIRST_BET = 20 * 0.07
SPINS, BALANCES = [0, 1], [100.0, 98.6]


def countdown(steps, *, casino=CASINO, table=TABLE, light=lambda i: False, asks_light=True):
    """The countdown as its rule writes it: per step the light check from step 301 on
    (one black-and-undo per stretch of light), the title, keep_alive, 0.8 s."""
    calls, armed = [], True
    for i in range(steps):
        if i > 300 and asks_light:
            calls.append(C("is_light", casino, table))
            if light(i):
                if armed:
                    calls += [
                        C("click_on_black", casino, table),
                        sleep(0.2),
                        C("click_at_undo", casino, table, 98.6, 100.0),
                    ]
                    armed = False
            else:
                armed = True
        minutes, seconds = divmod(steps - i, 60)
        calls += shown(f"Pause: {minutes:02d}:{seconds:02d}", SPINS, BALANCES, FIRST_BET) + [sleep(0.8)]
    return calls + shown("Brevanto", SPINS, BALANCES, FIRST_BET)


def expected_pause_turn(
    *,
    steps=None,
    casino=CASINO,
    table=TABLE,
    light=lambda i: False,
    asks_light=True,
    resync=True,
    live=True,
    double_wait=0.2,
):
    calls = turn_start(casino, table) + [
        C("get_base_units", casino, table, CURRENCY),
        C("click_at_base_unit", casino, table, CURRENCY, 0.1, 98.6, 100.0, VERSION),
    ]
    if live:
        calls += countdown(steps, casino=casino, table=table, light=light, asks_light=asks_light)
    if resync:
        calls.append(C("bet_time_closed", casino, table))
    calls += centre_clicks(read_size=False) + repeat_double(100.0, double_wait, casino, table)
    if live:
        calls += shown("Brevanto", SPINS, BALANCES, 2.8)
    return calls + [C("bet_time_closed", casino, table)]


def pause_on_second_turn(host, *, minutes, casino=CASINO, table=TABLE, live=True, closed=False):
    """First bet lost, so with a pause count of 1 the second turn pauses; the script ends
    right after that turn's bet."""
    host.script("get_base_units", CHIPS)
    resync = None if table == "Instant Roulette" else closed
    script_turns(host, [7, Paused(NO_SPIN, closed=resync, reopened=False)])
    with pytest.raises(EndOfScript):
        start(host, base_unit=0.07, goal=1000, pause=1, minutes=minutes, casino=casino, table=table, live=live)
    return turns_of(host.trace)[1]


@pytest.mark.parametrize(
    "minutes, first_title, last_title",
    [
        (0, None, None),
        (2, "Pause: 02:00", "Pause: 00:01"),
        (10, "Pause: 10:00", "Pause: 00:01"),
        (100, "Pause: 100:00", "Pause: 00:01"),
        # range() of a negative count has no step, however far below zero (no overflow)
        (-1, None, None),
        (-(2**60), None, None),
        (-(2**70), None, None),
    ],
)
def test_countdown_steps_and_titles(host, minutes, first_title, last_title):
    turn = pause_on_second_turn(host, minutes=minutes)
    steps = len(range(minutes * 60))
    assert_trace(turn, expected_pause_turn(steps=steps))
    titles = [c.args[0] for c in turn if c.name == "update_graph" and c.args[0].startswith("Pause")]
    assert len(titles) == steps
    assert titles[:1] == ([first_title] if first_title else [])
    assert titles[-1:] == ([last_title] if last_title else [])
    assert [s for s in host.sleeps() if s == 0.8] == [0.8] * steps
    # the light is asked once per step from step 301 on, never before
    assert len([c for c in turn if c.name == "is_light"]) == max(0, steps - 301)


@pytest.mark.parametrize("minutes", [(2**63 - 1) // 60 + 1, 2**62, 2**200], ids=["just-beyond", "2**62", "2**200"])
def test_a_pause_beyond_a_64_bit_count_of_seconds_counts_down_without_end(host, minutes):
    # Its seconds would not fit the count: the countdown starts from the largest one.
    host.script("get_base_units", CHIPS)
    script_turns(host, [7, Paused(NO_SPIN, closed=False, reopened=False)])
    host.fail_at(200, EndOfScript("the test ends the pause"))
    with pytest.raises(EndOfScript):
        start(host, base_unit=0.07, goal=1000, pause=1, minutes=minutes)
    titles = [c.args[0] for c in host.trace if c.name == "update_graph" and c.args[0].startswith("Pause")]
    assert len(titles) > 50
    assert titles == [f"Pause: {m:02d}:{s:02d}" for m, s in (divmod(2**63 - 1 - i, 60) for i in range(len(titles)))]


def pause_steps_seen(host):
    return sum(1 for c in host.trace if c.name == "update_graph" and c.args[0].startswith("Pause"))


def test_black_and_undo_once_per_stretch_of_light(host):
    def light(i):
        return 301 <= i <= 400 or i >= 500

    host.script("is_light", lambda casino, table: light(pause_steps_seen(host)) and pause_steps_seen(host) > 0)
    turn = pause_on_second_turn(host, minutes=10)
    assert_trace(turn, expected_pause_turn(steps=600, light=light))
    blacks = [i for i, c in enumerate(turn) if c.name == "click_on_black"]
    steps_at = [sum(1 for c in turn[:i] if c.name == "update_graph" and c.args[0].startswith("Pause")) for i in blacks]
    assert steps_at == [301, 500]


@pytest.mark.parametrize(
    "casino, table, asks_light, resync, double_wait",
    [
        (CASINO, TABLE, True, True, 0.2),
        ("Stake_us", TABLE, False, True, 0.5),
        (CASINO, "Instant Roulette", False, False, 0.2),
        (CASINO, "Pragmatic Roulette Classic", False, True, 0.2),
    ],
)
def test_casinos_and_tables_that_skip_black_and_undo(host, casino, table, asks_light, resync, double_wait):
    # the light is on for the whole countdown
    host.script("is_light", lambda c, t: pause_steps_seen(host) > 0)
    turn = pause_on_second_turn(host, minutes=10, casino=casino, table=table)
    assert_trace(
        turn,
        expected_pause_turn(
            steps=600,
            casino=casino,
            table=table,
            light=lambda i: True,
            asks_light=asks_light,
            resync=resync,
            double_wait=double_wait,
        ),
    )
    assert len([c for c in turn if c.name == "click_on_black"]) == (1 if asks_light else 0)


def test_pause_without_live_display(host):
    turn = pause_on_second_turn(host, minutes=10, live=False)
    assert_trace(turn, expected_pause_turn(live=False))
    assert not host.of("update_graph") and not host.of("keep_alive") and not host.of("LiveGraph")
    assert 0.8 not in host.sleeps()


@pytest.mark.parametrize("closed, reopened", [(False, None), (True, False), (True, True)])
def test_resynchronisation_goes_on_whatever_the_table_says(host, closed, reopened):
    host.script("get_base_units", CHIPS)
    script_turns(host, [7, Paused(NO_SPIN, closed=closed, reopened=reopened)])
    with pytest.raises(EndOfScript):
        start(host, base_unit=0.07, goal=1000, pause=1, minutes=0, live=False)
    turn = turns_of(host.trace)[1]
    after_chip = [c.name for c in turn].index("click_at_base_unit") + 1
    resync = [C("bet_time_closed", CASINO, TABLE)] + ([C("can_I_bet", CASINO, TABLE)] if closed else [])
    assert turn[after_chip:] == resync + centre_clicks(read_size=False) + repeat_double(100.0) + [
        C("bet_time_closed", CASINO, TABLE)
    ]


def test_odd_screen_size_gives_exact_halves(host):
    host.script("size", (1365, 767))
    turn = pause_on_second_turn(host, minutes=0, live=False)
    clicks = [c for c in turn if c.name == "click_at"]
    assert [c.args for c in clicks] == [(682.5, 383.5)] * 4
    assert all(type(v) is float for c in clicks for v in c.args)
    assert [c.name for c in turn].count("size") == 1  # the pause reuses the turn's size


# Results per turn and the turns (from 1) that pause.
P1_RESULTS = [7, 13, 7, 7, 7]
P3_RESULTS = [7, 7, 7, 13, 7, 7, 7, 7]


@pytest.mark.parametrize(
    "mode, count, results, pausing",
    [
        # a pause on every turn after a losing spin
        ("Agressive", 1, P1_RESULTS, [2, 4, 5]),
        # the non-recovering win on 13 keeps pause_possibility in this mode
        ("Conservative", 1, P1_RESULTS, [2, 3, 4, 5]),
        # after three losses (Level_pause 4); the win on 13 clears pause_possibility here;
        # Level_pause 5 and 6 do not pause, 7 does
        ("Agressive", 3, P3_RESULTS, [4, 8]),
        ("Conservative", 3, P3_RESULTS, [4, 5, 8]),
        ("Agressive", 0, P3_RESULTS, []),
    ],
)
def test_when_pauses_fall(host, mode, count, results, pausing):
    # the balance never gets back to its mark in these runs
    host.script("max_bets", [10.0, 10000.0, 10.0])
    script_turns(host, [Paused(r) if i + 1 in pausing else r for i, r in enumerate(results)])
    with pytest.raises(EndOfScript):
        start(
            host,
            base_unit=0.1,
            initial_balance=10000,
            goal=10,
            max_loss=10000,
            pause=count,
            minutes=5,
            mode=mode,
            live=False,
        )
    turns = turns_of(host.trace)
    assert len(turns) == len(results)
    assert [k + 1 for k, t in enumerate(turns) if any(c.name == "get_base_units" for c in t)] == pausing
    # the pause comes right after the turn's centre clicks, before the bet
    for k in pausing:
        assert [c.name for c in turns[k - 1]][5:7] == ["get_base_units", "click_at_base_unit"]
