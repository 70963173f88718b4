"""The bankroll planner against a plain scan of every loss limit, cent by cent, of the exact odds."""

from __future__ import annotations

import types

import pytest

import Brevanto
import planner
import session_report


def scan(unit, balance, goal):
    """(loss limit, exact chance) for every whole cent up to the balance."""
    limits = [k / 100 for k in range(1, round(balance * 100) + 1)]
    return [(limit, Brevanto.Brevanto_Exact_Percentage(unit, balance, goal, limit)) for limit in limits]


def first_reaching(scanned, target):
    return next(((limit, chance) for limit, chance in scanned if chance >= target), None)


CASES = {
    # unit, balance, goal, target chance
    "unit 1": (1, 100, 10, 55),
    "unit 0.5, between levels": (0.5, 100, 10, 37),
    "unit 0.2": (0.2, 60, 10, 50),
    "unit 0.125, in cents": (0.125, 40, 5, 60),
    "reached at the first bet": (1, 100, 10, 50),
    "no limit reaches it": (0.5, 50, 10, 99),
}


@pytest.mark.parametrize("unit, balance, goal, target", CASES.values(), ids=list(CASES))
def test_the_planned_loss_limit_is_the_smallest_a_scan_finds(unit, balance, goal, target):
    scanned = scan(unit, balance, goal)
    planned = planner.plan_unit(Brevanto, unit, balance, goal, target)
    found = first_reaching(scanned, target)
    if found is None:
        best = max(chance for _, chance in scanned)
        assert not planned["reached"]
        assert planned["chance"] == pytest.approx(best, abs=1e-9)
        assert planned["loss_limit"] == first_reaching(scanned, best - 1e-9)[0]
    else:
        assert planned["reached"]
        assert (planned["loss_limit"], planned["chance"]) == pytest.approx(found, abs=1e-9)
    odds = Brevanto.Brevanto_Session_Odds(unit, balance, goal, planned["loss_limit"])
    assert planned["expected"] == odds["expected_final_balance"]


def test_the_chance_moves_only_on_multiples_of_the_unit():
    scanned = scan(0.5, 60, 10)
    moves = [limit for (limit, chance), (_, before) in zip(scanned[1:], scanned, strict=False) if chance != before]
    assert moves and all(round(limit * 100) % 50 == 0 for limit in moves)


def test_over_the_chips_the_smallest_loss_limit_wins():
    chips, balance, goal, target = (0.2, 0.5, 1, 2), 60, 10, 55
    reached = {}
    for chip in chips:
        found = first_reaching(scan(chip, balance, goal), target)
        if found is not None:
            reached[chip] = found[0]
    best = planner.best_chip(Brevanto, chips, balance, goal, target)
    smallest = min(reached.values())
    assert best["loss_limit"] == smallest
    assert best["unit"] == min(chip for chip, limit in reached.items() if limit == smallest)
    assert planner.best_chip(Brevanto, chips, balance, goal, 99.9) is None


def settings(unit=0.1, balance=100, goal=10, max_loss=60):
    return types.SimpleNamespace(
        base_unit=unit, balance=balance, goal=goal, max_loss=max_loss, chips=(0.1, 0.2, 0.5, 1, 2, 5, 10, 25, 100)
    )


def test_the_plan_lines_give_the_limit_its_chance_and_expected_balance():
    s = settings()
    reached = planner.plan_lines(planner.plan(Brevanto, s, 70))
    assert all(line.startswith("Plan: ") for line in reached) and len(reached) == 2
    assert reached[0].startswith("Plan: for at least 70 % chance of the goal 10.00 with base unit 0.10, set the loss")
    assert "chance " in reached[0] and "expected final balance " in reached[0]
    assert reached[1].startswith("Plan: among the table's chips, ")
    missed = planner.plan_lines(planner.plan(Brevanto, s, 99))
    assert missed[0].startswith("Plan: no loss limit up to the balance 100.00 reaches 99 % with base unit 0.10")
    assert "the best is " in missed[0] and "from a loss limit of" in missed[0]


def test_a_case_the_exact_solver_declines_gets_one_line_saying_why():
    s = settings(unit=0.01, balance=100_000, goal=100_000, max_loss=100_000)
    lines = planner.plan_lines(planner.plan(Brevanto, s, 50), lambda why: session_report.exact_words(why, s))
    assert len(lines) == 1
    assert lines[0].startswith("Plan: no exact answer for a 50 % chance of the goal 100000.00: the exact odds would")
    assert "max_states" not in lines[0]


def test_the_search_asks_the_solver_a_few_times_not_once_a_limit():
    # The unit and nine chips over limits up to 100 in steps of 0.1 and more: a scan would ask thousands of times.
    calls = []
    solver = types.SimpleNamespace(
        Brevanto_Exact_Percentage=lambda *a, **k: calls.append(a) or Brevanto.Brevanto_Exact_Percentage(*a, **k),
        Brevanto_Session_Odds=Brevanto.Brevanto_Session_Odds,
        _units_per_bet=Brevanto._units_per_bet,
    )
    planner.plan(solver, settings(), 70)
    assert len(calls) < 60
