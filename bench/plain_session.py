"""The simulated session, the success percentage and the optimal base unit in
plain Python floats: the straightforward reading of the rules, drawing with
random.randrange(37).

The benchmark times it against the module, and the tests use it as the
reference the module must equal result for result after the same seed.
"""

from __future__ import annotations

import random
from typing import Callable

WINNING_NUMBERS = [0, 2, 5, 6, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 21, 23, 24, 26, 27, 28, 29, 30, 31, 32, 34, 35]

# Units returned (stake included) per covered number: split, streets, corners.
RETURN_UNITS = {
    **{n: 36 for n in (0, 2)},
    **{n: 24 for n in (10, 11, 12, 19, 20, 21, 28, 29, 30)},
    **{n: 27 for n in (5, 6, 8, 9, 13, 14, 16, 17, 23, 24, 26, 27, 31, 32, 34, 35)},
}

REPETITIONS = 10000


def randrange_draw(rng) -> Callable[[], int]:
    """random.randrange(37) as a draw function over any object with getrandbits."""

    def draw() -> int:
        r = rng.getrandbits(6)
        while r >= 37:
            r = rng.getrandbits(6)
        return r

    return draw


def simulate_session(base_unit, initial_balance, goal, max_loss, draw=None) -> str:
    """One session; `draw` gives the spins (default: random.randrange(37))."""
    if draw is None:
        draw = random.randrange
        spin = lambda: draw(37)  # noqa: E731
    else:
        spin = draw
    base_unit = float(base_unit)
    initial_balance = round(float(initial_balance), 2)
    max_loss = round(float(max_loss), 2)
    goal = round(float(goal), 2)
    balance = round(initial_balance, 2)
    last_balance = round(initial_balance, 2)
    level = 1
    can_i_double = False
    bet_amount = None
    while balance < initial_balance + goal:
        if level == 1:
            bet_amount = 20 * round(base_unit, 2)
            if balance - bet_amount < initial_balance - max_loss:
                break
            balance = round(balance - round(bet_amount, 2), 2)
        if level >= 2:
            if can_i_double:
                bet_amount = 20 * 2 ** (level - 1) * round(base_unit, 2)
            if balance - bet_amount < initial_balance - max_loss:
                break
            balance = round(balance - round(bet_amount, 2), 2)
        result = spin()
        if result in WINNING_NUMBERS:
            can_i_double = False
            balance = round(balance + round(RETURN_UNITS[result] * 2 ** (level - 1) * base_unit, 2), 2)
            if balance >= last_balance:
                last_balance = round(balance, 2)
                level = 1
        else:
            level += 1
            can_i_double = True
    return "yes" if balance >= initial_balance + goal else "no"


def success_count(base_unit, initial_balance, goal, max_loss, simulate=simulate_session) -> int:
    """How many of the 10000 sessions reach the goal."""
    result = 0
    for _ in range(REPETITIONS):
        if simulate(base_unit, initial_balance, goal, max_loss) == "yes":
            result += 1
    return result


def success_percentage(base_unit, initial_balance, goal, max_loss, simulate=simulate_session) -> float:
    return round(success_count(base_unit, initial_balance, goal, max_loss, simulate) * 100 / REPETITIONS, 2)


def optimal_base_unit(base_units, initial_balance, goal, max_loss, percentage=success_percentage):
    percentages = []
    for candidate in base_units:
        if candidate <= goal and candidate <= initial_balance and candidate <= max_loss:
            percentages.append(percentage(candidate, initial_balance, goal, max_loss))
        else:
            percentages.append(0.0)
    max_percentage = max(percentages)
    index = percentages.index(max_percentage)
    return base_units[index], max_percentage
