"""The simulated session, the success percentage and the optimal base unit in
plain Python floats: the straightforward reading of the rules, drawing with
random.randrange(37), and the table of the numbers the bet covers.

The benchmark times it against the module; the tests and the fuzz targets use
it as the reference the module must equal result for result (and draw for
draw) after the same seed, and the exact odds' tests follow every outcome of
its steps.
"""

from __future__ import annotations

import random
from collections.abc import Callable

# Units returned (stake included) per covered number: the split, the streets, the corners.
SPLIT = (0, 2)
STREETS = (10, 11, 12, 19, 20, 21, 28, 29, 30)
CORNERS = (5, 6, 8, 9, 13, 14, 16, 17, 23, 24, 26, 27, 31, 32, 34, 35)
RETURN_UNITS = {**dict.fromkeys(SPLIT, 36), **dict.fromkeys(STREETS, 24), **dict.fromkeys(CORNERS, 27)}
WINNING_NUMBERS = sorted(RETURN_UNITS)

REPETITIONS = 10000


def randrange_draw(rng) -> Callable[[], int]:
    """random.randrange(37) as a draw function over any object with getrandbits."""

    def draw() -> int:
        r = rng.getrandbits(6)
        while r >= 37:
            r = rng.getrandbits(6)
        return r

    return draw


def as_money(value) -> float:
    """A money argument as the module takes it: float() of a number (through
    __float__ or __index__), but a text is a TypeError, as in arithmetic."""
    if isinstance(value, (str, bytes, bytearray)):
        raise TypeError(f"must be real number, not {type(value).__name__}")
    return float(value)


class TooLong(Exception):
    """A simulated session past the spin limit it was given (the rules set none)."""


class SimulatedSession:
    """One simulated session's rules, a spin at a time, over states
    (balance, last_balance, level, bet_amount, can_i_double): `stake` is the
    loop head and the stake, `settle` a spin's outcome.  Written as steps so
    that a test can follow every outcome from a state, not only the one drawn.

    The arguments are taken as numbers (as_money), in the order the session
    first touches them, and a unit that rounds to nothing is refused, as the
    module does."""

    def __init__(self, base_unit, initial_balance, goal, max_loss):
        self.initial_balance = round(as_money(initial_balance), 2)
        self.max_loss = round(as_money(max_loss), 2)
        self.goal = round(as_money(goal), 2)
        self.base_unit = as_money(base_unit)
        if not round(self.base_unit, 2) > 0:
            raise ValueError(f"base_unit must be greater than 0 when rounded to 2 decimals, got {self.base_unit!r}")
        balance = round(self.initial_balance, 2)
        self.start = (balance, round(self.initial_balance, 2), 1, None, False)

    def goal_reached(self, balance) -> bool:
        return balance >= self.initial_balance + self.goal

    def stake(self, state):
        """None when the session ends at this state, else the state with the
        spin's stake taken."""
        balance, last_balance, level, bet_amount, can_i_double = state
        if not balance < self.initial_balance + self.goal:
            return None
        if level == 1:
            bet_amount = 20 * round(self.base_unit, 2)
            if balance - bet_amount < self.initial_balance - self.max_loss:
                return None
            balance = round(balance - round(bet_amount, 2), 2)
        if level >= 2:
            if can_i_double:
                bet_amount = 20 * 2 ** (level - 1) * round(self.base_unit, 2)
            if balance - bet_amount < self.initial_balance - self.max_loss:
                return None
            balance = round(balance - round(bet_amount, 2), 2)
        return balance, last_balance, level, bet_amount, can_i_double

    def settle(self, state, units):
        """A staked state after its spin: `units` returned (RETURN_UNITS), or None for a losing number."""
        balance, last_balance, level, bet_amount, _ = state
        if units is None:
            return balance, last_balance, level + 1, bet_amount, True
        balance = round(balance + round(units * 2 ** (level - 1) * self.base_unit, 2), 2)
        if balance >= last_balance:
            return balance, round(balance, 2), 1, bet_amount, False
        return balance, last_balance, level, bet_amount, False


def simulate_session(base_unit, initial_balance, goal, max_loss, draw=None, *, spin_limit=None) -> str:
    """One session; `draw` gives the spins (default: random.randrange(37)).
    With a spin limit, a longer session raises TooLong."""
    spin = draw if draw is not None else lambda: random.randrange(37)
    session = SimulatedSession(base_unit, initial_balance, goal, max_loss)
    state, spins = session.start, 0
    while (staked := session.stake(state)) is not None:
        spins += 1
        if spin_limit is not None and spins > spin_limit:
            raise TooLong((base_unit, initial_balance, goal, max_loss))
        state = session.settle(staked, RETURN_UNITS.get(spin()))
    return "yes" if session.goal_reached(state[0]) else "no"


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
