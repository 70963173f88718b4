"""The bankroll a chosen chance needs: the smallest loss limit whose exact chance of the goal reaches it.

For the chosen base unit and goal the exact solver (Brevanto_Exact_Percentage,
Brevanto_Session_Odds) is asked for loss limits until the smallest one that
reaches the target chance is found; over the table's chips, the unit that
needs the smallest loss limit is found the same way.
"""

from __future__ import annotations

from roulette_table import cents
from words import has_more_than_two_decimals, money_text

# The solver's budget for one loss limit; the search asks it some ten times per unit.
PLAN_STATES = 5_000_000
# The planner's curve: up to this many loss limits besides those the search solved, as long as
# their chains stay within this many states together (some 0.1 s of solving).
CURVE_POINTS = 120
CURVE_STATES = 40_000_000


class Declined(Exception):
    """The exact solver declined a loss limit of the search (its reason is the message)."""


def limit_step_cents(unit: float) -> int:
    """The loss limits at which the chance can change, as a step in cents.

    The loss limit only enters the session through its stop test, balance -
    stake < initial balance - loss limit: as the limit grows, the chance moves
    only where the limit passes initial balance - balance + stake for a turn
    the session can reach, where the stake of one more level (or of one more
    repeat at the level reached) becomes affordable.  Every stake and every
    return of a unit with at most two decimals is a whole number of units, so
    those points are whole multiples of the unit, and the search is over
    them; a unit with more decimals is rounded per position, so its step is
    the cent.
    """
    return 1 if has_more_than_two_decimals(unit) else cents(unit)


class Search:
    """The exact chance of one unit and goal as a function of the loss limit (in steps), remembered."""

    def __init__(self, strategy, unit: float, balance: float, goal: float) -> None:
        self.strategy, self.unit, self.balance, self.goal = strategy, unit, balance, goal
        self.step = limit_step_cents(unit)
        self.last = max(1, cents(round(balance, 2)) // self.step)  # the largest limit: the whole balance
        self.chances: dict[int, float] = {}

    def loss_limit(self, k: int) -> float:
        return k * self.step / 100

    def chance(self, k: int) -> float:
        if k not in self.chances:
            try:
                self.chances[k] = self.strategy.Brevanto_Exact_Percentage(
                    self.unit, self.balance, self.goal, self.loss_limit(k), max_states=PLAN_STATES
                )
            except ValueError as refusal:
                raise Declined(str(refusal)) from None
        return self.chances[k]

    def smallest_reaching(self, target: float, high: int | None = None) -> int | None:
        """The smallest step up to `high` (default: the whole balance) whose chance reaches `target` %.

        A larger loss limit only lets the session go on where a smaller one
        stopped it, so the chance never falls as the limit grows.  The limits
        are tried doubling from the first bet up, the small ones being the
        cheap ones to solve, then the last doubling is bisected.
        """
        high = self.last if high is None else min(high, self.last)
        first_bet = cents(self.strategy._units_per_bet * round(self.unit, 2))
        low, k = 1, min(high, max(1, -(-first_bet // self.step)))
        while self.chance(k) < target:
            if k == high:
                return None
            low, k = k + 1, min(high, 2 * k)
        while low < k:
            middle = (low + k) // 2
            if self.chance(middle) >= target:
                k = middle
            else:
                low = middle + 1
        return k


def _odds_at(strategy, search: Search, k: int) -> dict:
    odds = strategy.Brevanto_Session_Odds(
        search.unit, search.balance, search.goal, search.loss_limit(k), max_states=PLAN_STATES
    )
    return {
        "unit": search.unit,
        "loss_limit": search.loss_limit(k),
        "chance": 100 * odds["success_probability"],
        "expected": odds["expected_final_balance"],
        "spins": odds["expected_spins"],
    }


def plan_unit(strategy, unit: float, balance: float, goal: float, target: float, search: Search | None = None) -> dict:
    """For one unit: the smallest loss limit up to the balance that reaches `target` %, with its
    chance and expected final balance; or, when none does, the best chance and the smallest limit
    that gives it ("reached" False).  `search` (for this unit, balance and goal) lends the chances
    it already knows."""
    search = search or Search(strategy, unit, balance, goal)
    k = search.smallest_reaching(target)
    if k is not None:
        return dict(_odds_at(strategy, search, k), reached=True)
    best = search.chance(search.last)
    # The same chance as the whole balance gives, at its smallest limit (within the solver's rounding).
    k = search.smallest_reaching(best - 1e-9)
    return dict(_odds_at(strategy, search, k), reached=False)


def best_chip(strategy, chips, balance: float, goal: float, target: float) -> dict | None:
    """The chip that reaches `target` % with the smallest loss limit (the smaller chip on a tie),
    with the chips whose search the exact solver declined ("declined")."""
    best, declined = None, []
    # The large chips first: their chains are small, and the limit they find bounds the search of
    # the small chips, whose chains grow with the limit.  Once a chip has reached the target, only
    # a limit no larger can beat it (a smaller chip on a tie): the others are asked up to it alone.
    for chip in sorted(chips, reverse=True):
        search = Search(strategy, chip, balance, goal)
        high = None if best is None else cents(best["loss_limit"]) // search.step
        try:
            k = search.smallest_reaching(target, high) if high is None or high >= 1 else None
            if k is not None and (best is None or search.loss_limit(k) <= best["loss_limit"]):
                best = _odds_at(strategy, search, k)
        except Declined:
            declined.append(chip)
    return None if best is None else dict(best, declined=sorted(declined))


def _coarse_to_fine(n: int) -> list[int]:
    """0 .. n-1 in an order whose every beginning is spread over the whole range: both ends, then
    the middle, then the quarters, ..."""
    order, seen = [0, n - 1], {0, n - 1}
    stride = 1 << max(0, n - 1).bit_length()
    while stride > 1:
        stride //= 2
        for i in range(0, n, stride):
            if i not in seen:
                seen.add(i)
                order.append(i)
    return order[:n]


def curve(search: Search, max_loss: float, points: int = CURVE_POINTS, states: int = CURVE_STATES) -> dict:
    """The chance of the goal against the loss limit, from the smallest step to the whole balance.

    Every limit the search has solved (they lie around the planned one), the
    player's own, and up to `points` limits evenly over the range, solved
    coarse to fine until the solver has followed `states` states for them: a
    cheap curve gets every point, a costly one fewer, still spread over the
    whole range.  The chance at the player's loss limit is that of the step
    below it, since it only moves on steps (None when declined).  From a limit
    the solver declines, the curve stops ("declined_from"; the chance never
    falls and the chains only grow with the limit).
    """
    last = search.last
    even = sorted({1 + round(i * (last - 1) / max(1, points - 1)) for i in range(points)})
    own = min(last, cents(round(max_loss, 2)) // search.step)
    chances, declined, spent = dict(search.chances), None, 0
    for k in ([own] if own >= 1 else []) + [even[i] for i in _coarse_to_fine(len(even))]:
        if k in chances or (declined is not None and k >= declined):
            continue
        if spent > states and k != own:
            break
        try:
            odds = search.strategy.Brevanto_Session_Odds(
                search.unit, search.balance, search.goal, search.loss_limit(k), max_states=PLAN_STATES
            )
        except ValueError:
            declined = k if declined is None else min(declined, k)
            continue
        chances[k], spent = 100 * odds["success_probability"], spent + odds["states_expanded"]
    kept = sorted(k for k in chances if declined is None or k < declined)
    return {
        "unit": search.unit,
        "points": [[search.loss_limit(k), chances[k]] for k in kept],
        "declined_from": None if declined is None else search.loss_limit(declined),
        "yours": [round(max_loss, 2), chances.get(own) if own >= 1 else 0.0],  # None: declined
    }


def plan(strategy, s, target: float, curve_points: int = CURVE_POINTS) -> dict:
    """The planner's answer for the settings `s`: the chosen unit with its curve of the chance
    against the loss limit (none with `curve_points` 0), and the best of the table's chips."""
    out: dict = {"target": target, "goal": round(s.goal, 2), "balance": round(s.balance, 2)}
    search = Search(strategy, s.base_unit, s.balance, s.goal)
    try:
        out["unit"] = plan_unit(strategy, s.base_unit, s.balance, s.goal, target, search)
        if curve_points:
            out["curve"] = curve(search, s.max_loss, curve_points)
        out["chip"] = best_chip(strategy, s.chips, s.balance, s.goal, target)
    except (Declined, ValueError) as refusal:
        out["declined"] = str(refusal)
    return out


def plan_lines(p: dict, words=str) -> list[str]:
    """One line for the chosen unit and one for the chips, each starting with "Plan:".

    `words` turns a refusal of the solver into the player's words.
    """
    target, goal = p["target"], p["goal"]
    if "declined" in p:
        return [f"Plan: no exact answer for a {target:g} % chance of the goal {goal:.2f}: {words(p['declined'])}"]
    u = p["unit"]
    figures = f"chance {u['chance']:.2f} %, expected final balance {u['expected']:.2f}"
    if u["reached"]:
        lines = [
            f"Plan: for at least {target:g} % chance of the goal {goal:.2f} with base unit {money_text(u['unit'])}, "
            f"set the loss limit to {u['loss_limit']:.2f}: {figures}"
        ]
    else:
        lines = [
            f"Plan: no loss limit up to the balance {p['balance']:.2f} reaches {target:g} % with base unit "
            f"{money_text(u['unit'])}; the best is {u['chance']:.2f} %, from a loss limit of "
            f"{u['loss_limit']:.2f} (expected final balance {u['expected']:.2f})"
        ]
    c = p["chip"]
    if c is None:
        lines.append(f"Plan: none of the table's chips reaches {target:g} % with a loss limit up to the balance")
        return lines
    unsolved = (
        c["declined"] and f" (the exact odds were too large for the chips {', '.join(f'{d:g}' for d in c['declined'])})"
    )
    lines.append(
        f"Plan: among the table's chips, {c['unit']:g} reaches {target:g} % with the smallest loss limit, "
        f"{c['loss_limit']:.2f}: chance {c['chance']:.2f} %, expected final balance {c['expected']:.2f}{unsolved or ''}"
    )
    return lines
