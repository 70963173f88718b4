"""The simulated table's own rules: payouts, repeat, double, undo, chip combinations, the betting window."""

from __future__ import annotations

import itertools

import pytest

import Brevanto
import host_app
from roulette_table import Clock, Table, TableConfig, corner, split, street

CHIPS = (0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 25.0)
CFG = TableConfig(chips=CHIPS, betting_seconds=15.0, spin_seconds=12.0)


class Wheel:
    """Numbers in the given order."""

    def __init__(self, *numbers: int) -> None:
        self.numbers = list(numbers)

    def __call__(self) -> int:
        return self.numbers.pop(0)


def make_table(*numbers: int, balance: float = 100.0, config: TableConfig = CFG) -> Table:
    return Table(Clock(epoch=0.0), balance, config, wheel=Wheel(*numbers))


def next_spin(table: Table) -> None:
    table.wait_until_closed()
    table.wait_until_open()


def bet(table: Table, position: tuple, value: float = 1.0, chips: int = 1) -> None:
    table.select_chip(value)
    for _ in range(chips):
        assert table.place(position)


# ------------------------------------------------------------------ payouts

POSITIONS = [
    (("black",), {2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35}, 2),
    (split(0, 2), {0, 2}, 18),
    (split(17, 20), {17, 20}, 18),
    (street(4), {10, 11, 12}, 12),
    (street(7), {19, 20, 21}, 12),
    (street(10), {28, 29, 30}, 12),
    (corner(5), {5, 6, 8, 9}, 9),
    (corner(13), {13, 14, 16, 17}, 9),
    (corner(23), {23, 24, 26, 27}, 9),
    (corner(31), {31, 32, 34, 35}, 9),
]


@pytest.mark.parametrize("position, winners, returned", POSITIONS, ids=[str(p[0]) for p in POSITIONS])
@pytest.mark.parametrize("number", range(37))
def test_each_position_pays_its_odds_on_its_numbers_only(position, winners, returned, number):
    table = make_table(number)
    bet(table, position, 2.0)
    next_spin(table)
    expected = 2.0 * returned if number in winners else 0.0
    assert table.account == round((100.0 - 2.0 + expected) * 100)
    assert table.spins[-1].number == number and table.on_table == {}


def test_a_spin_pays_every_winning_position_and_keeps_the_losing_stakes():
    table = make_table(20)  # street 7 and black
    for position in (street(7), ("black",), corner(5)):
        bet(table, position, 1.0)
    next_spin(table)
    assert table.account == 100_00 - 300 + 12_00 + 2_00


@pytest.mark.parametrize(
    "bad", [lambda: split(1, 3), lambda: split(0, 4), lambda: street(13), lambda: corner(3), lambda: corner(33)]
)
def test_positions_not_on_the_layout_are_errors(bad):
    with pytest.raises(ValueError):
        bad()


# ------------------------------------------------------------------ chips: repeat, double, undo


def test_repeat_places_the_last_bet_that_was_played_even_after_spins_without_chips():
    table = make_table(1, 1, 1)
    bet(table, split(0, 2), 0.5, chips=2)
    bet(table, corner(13), 0.2)
    played = dict(table.on_table)
    next_spin(table)
    next_spin(table)  # nothing bet on this one
    assert table.repeat()
    assert table.on_table == played
    assert table.account == 100_00 - 2 * table.stake


def test_repeat_without_a_previous_bet_is_refused():
    table = make_table()
    assert not table.repeat()
    assert table.on_table == {} and "no previous bet" in table.refused[-1]


def test_double_doubles_every_position_and_undo_takes_the_double_back():
    table = make_table()
    bet(table, street(4), 1.0)
    bet(table, corner(5), 0.5)
    assert table.double()
    assert table.on_table == {street(4): 200, corner(5): 100}
    assert table.account == 100_00 - 300
    assert table.undo()
    assert table.on_table == {street(4): 100, corner(5): 50}
    assert table.account == 100_00 - 150


def test_undo_takes_back_the_last_chip_only():
    table = make_table()
    bet(table, ("black",), 1.0)
    bet(table, ("black",), 0.1)
    assert table.undo()
    assert table.on_table == {("black",): 100} and table.account == 99_00
    assert table.undo() and table.on_table == {} and table.account == 100_00
    assert not table.undo() and "nothing to take back" in table.refused[-1]


@pytest.mark.parametrize(
    "setup, action, reason",
    [
        (lambda t: t.select_chip(1.0), lambda t: t.place(street(4)), "betting is closed"),
        (lambda t: None, lambda t: t.undo(), "betting is closed"),
    ],
)
def test_the_table_takes_nothing_while_betting_is_closed(setup, action, reason):
    table = make_table(7)
    setup(table)
    table.wait_until_closed()
    assert not action(table)
    assert reason in table.refused[-1] and table.on_table == {}


@pytest.mark.parametrize(
    "balance, chip, chips, reason",
    [
        (1000.0, 25.0, 9, "over the limit"),  # 225 on one split, limit 200
        (1.5, 1.0, 2, "too low"),
    ],
)
def test_limits_and_balance_refuse_a_chip(balance, chip, chips, reason):
    table = make_table(balance=balance)
    table.select_chip(chip)
    results = [table.place(split(0, 2)) for _ in range(chips)]
    assert results[-1] is False and reason in table.refused[-1]
    assert table.stake == chip * 100 * (chips - 1)


def test_a_click_without_a_chip_is_refused_and_an_unknown_chip_is_an_error():
    table = make_table()
    assert not table.place(street(4)) and "no chip selected" in table.refused[-1]
    with pytest.raises(ValueError, match="no chip of 0.3"):
        table.select_chip(0.3)


# ------------------------------------------------------------------ combinations


def fewest_chips_by_search(target_cents: int, chips: list) -> int | None:
    for n in range(1, 12):
        for combo in itertools.combinations_with_replacement(chips, n):
            if sum(combo) == target_cents:
                return n
    return None


@pytest.mark.parametrize("chips", [CHIPS, (0.25, 1.0, 0.1)])
@pytest.mark.parametrize("amount", [0.1, 0.3, 0.4, 0.6, 0.9, 1.3, 2.4, 3.6, 7.7])
def test_best_combination_makes_the_amount_with_the_fewest_chips(chips, amount):
    table = make_table(config=TableConfig(chips=chips))
    combination = table.best_combination(amount)
    assert set(combination) <= set(chips)
    assert round(sum(v * n for v, n in combination.items()) * 100) == round(amount * 100)
    assert sum(combination.values()) == fewest_chips_by_search(round(amount * 100), [round(c * 100) for c in chips])
    assert list(combination) == sorted(combination, reverse=True)


@pytest.mark.parametrize("amount", [0.25, 0.05, 1.01, 0.375])
def test_amounts_no_chips_can_make_are_a_clear_error(amount):
    with pytest.raises(ValueError, match=str(amount)):
        make_table().best_combination(amount)


def test_nothing_to_stake_needs_no_chips():
    assert make_table().best_combination(0.0) == {}


# ------------------------------------------------------------------ betting window


def test_can_i_bet_answers_at_once_while_open_and_waits_for_the_next_window_when_closed():
    table = make_table(7, 8)
    table.wait_until_open()
    assert table.clock.elapsed < 1 and not table.spins
    table.wait_until_closed()
    assert table.clock.elapsed == pytest.approx(CFG.betting_seconds)
    table.wait_until_open()
    assert table.clock.elapsed == pytest.approx(CFG.betting_seconds + CFG.spin_seconds)
    assert [s.number for s in table.spins] == [7]


def test_the_strategys_polling_gets_one_bet_and_one_settlement_per_spin():
    """The loop: can_I_bet -> bet; bet_time_closed, then can_I_bet -> read the result."""
    numbers = list(range(10))
    host = host_app.Host(balance=100.0, base_unit=1.0, out_dir="unused", wheel=Wheel(*numbers), clock=Clock(epoch=0.0))
    bets, results = [], []
    for _ in range(len(numbers)):
        if host.can_I_bet("c", "t"):
            host.click_at_base_unit("c", "t", "USD", 1.0, 0, 0, 0)
            host.click_on_triple("c", "t", 4)
            bets.append(len(host.table.spins))
        if host.bet_time_closed("c", "t") and host.can_I_bet("c", "t"):
            results.append(host.result_check("c", "t", 1))
    assert results == numbers
    assert bets == list(range(len(numbers)))  # one bet in each window, before its spin
    assert all(s.stake == 100 for s in host.table.spins) and not host.table.refused


def test_an_instant_table_spins_when_asked_with_chips_and_not_without():
    table = make_table(20, config=TableConfig(chips=CHIPS, instant=True))
    table.clock.sleep(1000)
    assert table.is_open()
    assert table.wait_until_closed() is False
    bet(table, street(7))
    assert table.wait_until_closed() is True
    table.wait_until_open()
    assert table.spins[-1].number == 20 and table.account == 100_00 + 11_00


@pytest.mark.parametrize("instant, lit", [(False, True), (True, False)])
def test_is_light_is_the_betting_light_of_a_timed_table(instant, lit):
    host = host_app.Host(
        balance=10.0,
        base_unit=0.1,
        out_dir="unused",
        config=TableConfig(chips=CHIPS, instant=instant),
        clock=Clock(epoch=0.0),
    )
    assert host.is_light("c", "t") is lit
    host.table.clock.sleep(CFG.betting_seconds)
    assert host.is_light("c", "t") is False


# ------------------------------------------------------------------ the host's other operations


@pytest.mark.parametrize("seconds, text", [(0, "0:00:00"), (59, "0:00:59"), (3661, "1:01:01"), (36000, "10:00:00")])
def test_format_time(seconds, text):
    assert host_app.Host.format_time(seconds) == text


def test_max_bets_gives_the_split_limit_as_element_1_and_the_table_enforces_it():
    host = host_app.Host(balance=10_000.0, base_unit=1.0, out_dir="unused", config=CFG, clock=Clock(epoch=0.0))
    limit = host.max_bets("c", "t")[1]
    host.click_at_base_unit("c", "t", "USD", 25.0, 0, 0, 0)
    for _ in range(round(limit / 25)):
        host.click_on_cheval("c", "t", 0, 2)
    assert host.table.stake == round(limit * 100) and not host.table.refused
    host.click_on_cheval("c", "t", 0, 2)
    assert host.table.refused


def test_the_session_record_lists_and_email_go_to_the_output_folder(tmp_path):
    host = host_app.Host(balance=100.0, base_unit=0.1, out_dir=str(tmp_path), name="agressive", mode="Agressive")
    host.save_balance([0, 1])
    host.save_balance([100.0, 98.0])
    host.save_data(["22/12/2026", "Casino", "Brevanto", 0.1, 100.0, 10.0, 98.0, "Lost", "0:01:00"])
    host.save_data(["23/12/2026", "Casino", "Brevanto", 0.1, 100.0, 10.0, 110.0, "Won", "0:02:00"])
    host.send_email(
        "Casino",
        "Table",
        "me@example.com",
        "Won",
        "USD",
        0.1,
        100.0,
        110.0,
        10.0,
        "0:02:00",
        "Brevanto",
        from_addr="results@example.com",
    )
    assert (tmp_path / "balances.txt").read_text().splitlines() == ["[0, 1]", "[100.0, 98.0]"]
    assert [line.split(",")[7] for line in (tmp_path / "sessions.csv").read_text().splitlines()] == [
        "result",
        "Lost",
        "Won",
    ]
    email = (tmp_path / "agressive-email.txt").read_text().splitlines()
    assert email[:3] == ["From: results@example.com", "To: me@example.com", "Subject: Brevanto session on Casino: Won"]
    assert email[4:] == [
        "Table: Table",
        "Mode: Agressive",
        "Result: Won",
        "Base unit: 0.10 USD",
        "Starting balance: 100.00 USD",
        "Goal: 10.00 USD",
        "Final balance: 110.00 USD",
        "Duration: 0:02:00",
    ]


# ------------------------------------------------------------------ the audit


def play_declared(base_unit: float, chip: float, chips: int, declared: float, balance_seen: float):
    """One betting turn: `chips` chips of `chip` on street 4, the display told `declared`."""
    host = host_app.Host(
        balance=100.0,
        base_unit=base_unit,
        out_dir="unused",
        config=TableConfig(chips=(0.01, 0.1, 1.0)),
        clock=Clock(epoch=0.0),
        wheel=Wheel(7),
    )
    host.display = object()
    host.audit.units_per_bet = Brevanto._units_per_bet  # as when the strategy plays on the host
    host.can_I_bet("c", "t")
    host.begin_turn()
    host.click_at_base_unit("c", "t", "USD", chip, 0, 0, 0)
    for _ in range(chips):
        host.click_on_triple("c", "t", 4)
    host.display_update("Brevanto", [balance_seen], declared)
    host.bet_time_closed("c", "t")
    return host.audit


@pytest.mark.parametrize(
    "base_unit, chip, chips, declared, balance_seen, kinds",
    [
        (0.1, 1.0, 2, 2.0, 100.0, []),
        (0.1, 0.1, 18, 2.0, 100.0, ["FAULT"]),  # 1.80 placed, 2.00 deducted
        (0.1, 1.0, 2, 2.0, 101.0, ["FAULT"]),  # the strategy's balance is off by 1.00
        (0.125, 0.01, 252, 2.4, 100.0, ["drift"]),  # a unit with three decimals: 2.52 on the table
        (0.125, 1.0, 4, 2.4, 100.0, ["FAULT"]),  # 4.00 is no rounding
    ],
)
def test_the_audit_tells_faults_from_the_expected_drift(base_unit, chip, chips, declared, balance_seen, kinds):
    audit = play_declared(base_unit, chip, chips, declared, balance_seen)
    assert ["drift" if f.drift else "FAULT" for f in audit.findings] == kinds
    assert audit.checked == 2
