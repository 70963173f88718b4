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
    # The whole balance is a loss limit too: 75.528 % there, 63.15 % at 59.
    "reached only at the whole balance": (1, 60, 10, 75.52),
    "best only at the whole balance": (1, 60, 10, 75.53),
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


@pytest.mark.parametrize(
    "chips, balance, goal, target, tied",
    [
        pytest.param((0.2, 0.5, 1, 2), 60, 10, 55, 1, id="one-chip-first"),
        # 0.5 and 1 both first reach 22.685 % at the loss limit 20: the smaller chip wins
        pytest.param((0.5, 1, 2, 5), 80, 20, 22.685, 2, id="tie-to-the-smaller-chip"),
    ],
)
def test_over_the_chips_the_smallest_loss_limit_wins(chips, balance, goal, target, tied):
    reached = {}
    for chip in chips:
        found = first_reaching(scan(chip, balance, goal), target)
        if found is not None:
            reached[chip] = found[0]
    best = planner.best_chip(Brevanto, chips, balance, goal, target)
    smallest = min(reached.values())
    first = [chip for chip, limit in reached.items() if limit == smallest]
    assert len(first) == tied
    assert best["loss_limit"] == smallest
    assert best["unit"] == min(first)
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

    def counted(solve):
        return lambda *a, **k: calls.append(a) or solve(*a, **k)

    solver = types.SimpleNamespace(
        Brevanto_Exact_Percentage=counted(Brevanto.Brevanto_Exact_Percentage),
        Brevanto_Session_Odds=counted(Brevanto.Brevanto_Session_Odds),
        _units_per_bet=Brevanto._units_per_bet,
    )
    planner.plan(solver, settings(), 70, curve_points=0)
    searched = len(calls)
    assert searched < 60
    # The curve asks once for each of its points that the search has not solved, and for the player's limit.
    calls.clear()
    planner.plan(solver, settings(), 70)
    assert len(calls) <= searched + planner.CURVE_POINTS + 1


def test_the_curve_is_the_exact_chance_up_to_the_balance_with_the_plan_and_your_limit_on_it():
    s = settings(unit=0.5, balance=60, goal=10, max_loss=42.3)
    p = planner.plan(Brevanto, s, 37)
    scanned = dict(scan(0.5, 60, 10))
    points = p["curve"]["points"]
    limits = [limit for limit, _ in points]
    assert limits == sorted(set(limits)) and (limits[0], limits[-1]) == (0.5, 60)
    assert len(points) > 100  # every step of 0.5 up to 60: the whole curve
    assert all(chance == pytest.approx(scanned[limit], abs=1e-9) for limit, chance in points)
    assert [p["unit"]["loss_limit"], p["unit"]["chance"]] in points
    # The player's 42.30 plays as the step below it, 42.00.
    assert p["curve"]["yours"] == [42.3, pytest.approx(scanned[42.3], abs=1e-9)]
    assert p["curve"]["declined_from"] is None


def test_a_long_curve_is_sampled_and_keeps_the_limits_around_the_plan():
    p = planner.plan(Brevanto, settings(), 70)  # 1000 steps of 0.1
    limits = [limit for limit, _ in p["curve"]["points"]]
    assert planner.CURVE_POINTS <= len(limits) < planner.CURVE_POINTS + 40
    planned = p["unit"]["loss_limit"]
    assert planned in limits and round(planned - 0.1, 2) in limits  # where the chance passes the target
    chances = [chance for _, chance in p["curve"]["points"]]
    assert chances == sorted(chances)  # never falls as the limit grows


def test_a_costly_curve_gets_fewer_points_spread_over_the_whole_range():
    s = settings()
    search = planner.Search(Brevanto, s.base_unit, s.balance, s.goal)
    full = planner.curve(search, s.max_loss)
    sparse = planner.curve(planner.Search(Brevanto, s.base_unit, s.balance, s.goal), s.max_loss, states=200_000)
    limits = [limit for limit, _ in sparse["points"]]
    assert 3 < len(limits) < len(full["points"]) / 4
    assert (limits[0], limits[-1]) == (0.1, 100) and any(40 <= limit <= 60 for limit in limits)
    assert sparse["points"] == [point for point in full["points"] if point[0] in limits]  # the same chances
    assert sparse["yours"] == full["yours"]


def test_the_curve_stops_where_the_solver_declines_a_limit():
    p = planner.plan(Brevanto, settings(unit=0.01, balance=200, goal=10, max_loss=50), 40)
    c = p["curve"]
    assert p["unit"]["reached"] and c["declined_from"] is not None
    assert all(limit < c["declined_from"] for limit, _ in c["points"]) and c["yours"][1] is not None
    with pytest.raises(ValueError, match="max_states"):
        Brevanto.Brevanto_Session_Odds(0.01, 200, 10, c["declined_from"], max_states=planner.PLAN_STATES)
