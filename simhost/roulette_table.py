"""A European roulette table on a virtual clock: chips, betting window, wheel, payouts.

Money is kept in integer cents.  The betting window repeats for ever: open for
`betting_seconds`, then closed for `spin_seconds` while the wheel spins; the
spin is settled (the number drawn, winning chips paid, the table cleared) the
moment the next window opens.  Nothing happens between calls: every call first
catches the table up with the clock.
"""

from __future__ import annotations

import random
import threading
import time as _time
from collections.abc import Callable
from dataclasses import dataclass, field

BLACK = frozenset({2, 4, 6, 8, 10, 11, 13, 15, 17, 20, 22, 24, 26, 28, 29, 31, 33, 35})
# Paid "to 1": the stake comes back on top.
PAYOUT = {"split": 17, "street": 11, "corner": 8, "black": 1}


def cents(amount: float) -> int:
    value = round(amount * 100)
    if abs(value - amount * 100) > 1e-6:
        raise ValueError(f"{amount!r} is not a whole number of cents")
    return value


def money(amount_cents: int) -> float:
    return amount_cents / 100


def split(a: int, b: int) -> tuple:
    a, b = sorted((int(a), int(b)))
    ok = (a == 0 and b in (1, 2, 3)) or (a >= 1 and (b == a + 3 and b <= 36 or b == a + 1 and a % 3 != 0))
    if not ok:
        raise ValueError(f"{a} and {b} are not neighbours on the layout: no split {a}/{b}")
    return ("split", a, b)


def street(n: int) -> tuple:
    if not 1 <= int(n) <= 12:
        raise ValueError(f"there is no street {n} (streets 1 to 12)")
    return ("street", int(n))


def corner(c: int) -> tuple:
    c = int(c)
    if not (1 <= c <= 32 and c % 3 != 0):
        raise ValueError(f"there is no corner with lowest number {c}")
    return ("corner", c)


def covered(position: tuple) -> frozenset:
    kind = position[0]
    if kind == "split":
        return frozenset(position[1:])
    if kind == "street":
        n = position[1]
        return frozenset({3 * n - 2, 3 * n - 1, 3 * n})
    if kind == "corner":
        c = position[1]
        return frozenset({c, c + 1, c + 3, c + 4})
    return BLACK


def label(position: tuple) -> str:
    if position[0] == "split":
        return f"split {position[1]}/{position[2]}"
    return " ".join(str(p) for p in position)


class Clock:
    """Seconds on the table's clock.  `sleep` advances it; with `realtime` it also waits.

    `wake()` ends the current real wait and skips every later one (a host that
    is closing does not make its session wait out a spin).
    """

    def __init__(self, realtime: bool = False, speed: float = 1.0, epoch: float | None = None) -> None:
        self.elapsed = 0.0
        self.realtime = realtime
        self.speed = speed
        self.epoch = _time.time() if epoch is None else epoch
        self._woken = threading.Event()

    def sleep(self, seconds: float) -> None:
        seconds = max(0.0, float(seconds))
        if self.realtime and seconds:
            self._woken.wait(seconds / self.speed)
        self.elapsed += seconds

    def wake(self) -> None:
        self._woken.set()

    def time(self) -> float:
        return self.epoch + self.elapsed


@dataclass
class Spin:
    index: int
    number: int
    chips: dict  # position -> cents that lay on it
    returned: int  # cents paid back, stakes included

    @property
    def stake(self) -> int:
        return sum(self.chips.values())


@dataclass
class TableConfig:
    chips: tuple = (0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 25.0, 100.0)
    # Largest stake per position kind; max_bets reports them in this order.
    limits: dict = field(
        default_factory=lambda: {"number": 100.0, "split": 200.0, "street": 300.0, "corner": 400.0, "black": 5000.0}
    )
    betting_seconds: float = 15.0
    spin_seconds: float = 12.0
    poll_seconds: float = 0.05  # what one look at the screen costs
    # An instant table has no timer: betting stays open until the player spins.
    instant: bool = False


class Table:
    def __init__(
        self,
        clock: Clock,
        balance: float,
        config: TableConfig | None = None,
        wheel: Callable[[], int] | None = None,
        seed: int | None = None,
    ) -> None:
        self.clock = clock
        self.config = config or TableConfig()
        rng = random.Random(seed)
        self.wheel = wheel or (lambda: rng.randrange(37))
        self.chip_cents = sorted(cents(v) for v in self.config.chips)
        self.account = cents(balance)
        self.selected: int | None = None
        self.on_table: dict = {}
        self.actions: list = []  # each placement as a list of (position, cents), for undo
        self.last_bet: dict = {}
        self.spins: list[Spin] = []
        self.refused: list[str] = []  # clicks the table did not take, with the reason
        self.opened_at = clock.elapsed
        self.closed_at = None
        self.closed = False
        self.on_close: list = []  # callbacks(table) when betting closes
        self.on_settle: list = []  # callbacks(table, spin) when a spin is settled

    # ---------------------------------------------------------- the window
    def catch_up(self) -> None:
        cfg = self.config
        while True:
            if not self.closed and not cfg.instant and self.clock.elapsed >= self.opened_at + cfg.betting_seconds:
                self._close(self.opened_at + cfg.betting_seconds)
            elif self.closed and self.clock.elapsed >= self.closed_at + cfg.spin_seconds:
                self._settle()
                self.opened_at = self.closed_at + cfg.spin_seconds
                self.closed = False
            else:
                return

    def _close(self, at: float) -> None:
        self.closed = True
        self.closed_at = at
        self.actions = []
        for callback in self.on_close:
            callback(self)

    def _settle(self) -> None:
        number = int(self.wheel())
        returned = sum(c * (PAYOUT[p[0]] + 1) for p, c in self.on_table.items() if number in covered(p))
        self.account += returned
        spin = Spin(len(self.spins) + 1, number, dict(self.on_table), returned)
        self.spins.append(spin)
        if self.on_table:
            self.last_bet = dict(self.on_table)
        self.on_table = {}
        for callback in self.on_settle:
            callback(self, spin)

    def look(self) -> None:
        self.clock.sleep(self.config.poll_seconds)
        self.catch_up()

    def is_open(self) -> bool:
        self.look()
        return not self.closed

    def wait_until_open(self) -> None:
        self.look()
        if self.closed:
            self.clock.sleep(self.closed_at + self.config.spin_seconds - self.clock.elapsed)
            self.catch_up()

    def wait_until_closed(self) -> bool:
        """Until betting closes; an instant table spins at once when chips lie on it, else stays open."""
        self.look()
        if self.closed:
            return True
        if self.config.instant:
            if not self.on_table:
                return False
            self._close(self.clock.elapsed)
            return True
        self.clock.sleep(self.opened_at + self.config.betting_seconds - self.clock.elapsed)
        self.catch_up()
        return True

    @property
    def last_number(self) -> int | None:
        return self.spins[-1].number if self.spins else None

    # ---------------------------------------------------------- chips
    def select_chip(self, value: float) -> None:
        value_cents = cents(value)
        if value_cents not in self.chip_cents:
            raise ValueError(f"the table has no chip of {value!r} (chips: {list(self.config.chips)})")
        self.selected = value_cents

    def _refuse(self, what: str, reason: str) -> bool:
        self.refused.append(f"spin {len(self.spins) + 1}: {what} refused: {reason}")
        return False

    def _put(self, chips: list, what: str) -> bool:
        """Puts all of `chips` [(position, cents)] on the table as one action, or nothing."""
        self.catch_up()
        if self.closed:
            return self._refuse(what, "betting is closed")
        total = sum(c for _, c in chips)
        if total > self.account:
            return self._refuse(what, f"balance {money(self.account):.2f} is too low")
        after = dict(self.on_table)
        for position, c in chips:
            after[position] = after.get(position, 0) + c
            limit = cents(self.config.limits["split" if position[0] == "split" else position[0]])
            if after[position] > limit:
                return self._refuse(
                    what,
                    f"{label(position)} would hold {money(after[position]):.2f}, over the limit {money(limit):.2f}",
                )
        self.on_table = after
        self.account -= total
        self.actions.append(chips)
        return True

    def place(self, position: tuple) -> bool:
        if self.selected is None:
            return self._refuse(f"chip on {label(position)}", "no chip selected")
        return self._put([(position, self.selected)], f"chip on {label(position)}")

    def repeat(self) -> bool:
        if not self.last_bet:
            return self._refuse("repeat", "no previous bet")
        return self._put(list(self.last_bet.items()), "repeat")

    def double(self) -> bool:
        if not self.on_table:
            return self._refuse("double", "no bet on the table")
        return self._put(list(self.on_table.items()), "double")

    def undo(self) -> bool:
        self.catch_up()
        if self.closed:
            return self._refuse("undo", "betting is closed")
        if not self.actions:
            return self._refuse("undo", "nothing to take back")
        for position, c in self.actions.pop():
            self.on_table[position] -= c
            if not self.on_table[position]:
                del self.on_table[position]
            self.account += c
        return True

    @property
    def stake(self) -> int:
        return sum(self.on_table.values())

    # ---------------------------------------------------------- combinations
    def best_combination(self, amount: float) -> dict:
        return best_combination(amount, self.config.chips)


def best_combination(amount: float, chips) -> dict:
    """The fewest chips making `amount` exactly, as {chip value: count}, largest chip first."""
    target = cents(amount)
    if target < 0:
        raise ValueError(f"no chips make a negative amount ({amount!r})")
    chip_cents = sorted(cents(v) for v in chips)
    fewest = [0] + [None] * target
    last_chip = [0] * (target + 1)
    for total in range(1, target + 1):
        for chip in chip_cents:
            if chip <= total and fewest[total - chip] is not None:
                if fewest[total] is None or fewest[total - chip] + 1 < fewest[total]:
                    fewest[total] = fewest[total - chip] + 1
                    last_chip[total] = chip
    if fewest[target] is None:
        raise ValueError(f"no combination of the chips {list(chips)} makes {amount!r}")
    counts: dict = {}
    while target:
        counts[last_chip[target]] = counts.get(last_chip[target], 0) + 1
        target -= last_chip[target]
    value_of = {cents(v): v for v in chips}
    return {value_of[c]: counts[c] for c in sorted(counts, reverse=True)}
