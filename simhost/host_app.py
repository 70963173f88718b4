"""The simulated host application: the operations a strategy calls, on one table.

`install(host)` makes a `Host` the one that the module-level operations (and
the stand-in modules `Rotavia`, `Live_Graph`, `pyautogui`) talk to.  Casino and
table names are taken as given: this host has one table.  The operations
served are the rows of the host's interface table (host_interface.py).

The host audits the session as it plays (audit.py).  Whoever watches the
session (the host's page) subscribes to `Host.listeners`: each is called with
an event name and a dict of plain values.
"""

from __future__ import annotations

import csv
import json
import os
from collections import namedtuple
from dataclasses import dataclass

from audit import Audit
from host_interface import HOST_OPERATIONS
from roulette_table import Clock, Table, TableConfig, cents, corner, money, split, street
from words import money_text

SCREEN = (1920, 1080)

ScreenSize = namedtuple("Size", "width height")


@dataclass
class Turn:
    """What the host saw of one betting turn (it starts when the screen size is read)."""

    pause: bool = False
    pause_over: bool = False
    declared: int | None = None


RECORD_HEADER = ("date", "casino", "strategy", "base_unit", "initial_balance", "goal", "balance", "result", "duration")


class HostClosed(Exception):
    """The host was closed while the session played (the server stopped, Ctrl+C)."""


def position_event(position: tuple, amount_cents: int) -> dict:
    return {"kind": position[0], "at": list(position[1:]), "amount": money(amount_cents)}


class Host:
    def __init__(
        self,
        *,
        balance: float,
        base_unit: float,
        out_dir: str,
        name: str = "session",
        config: TableConfig | None = None,
        seed: int | None = None,
        clock: Clock | None = None,
        wheel=None,
        display_stream=None,
        chart: bool = True,
        mode: str = "",
        settings=None,
        listeners=(),
    ) -> None:
        self.clock = clock or Clock()
        self.table = Table(self.clock, balance, config, wheel=wheel, seed=seed)
        self.audit = Audit(base_unit)
        self.out_dir = out_dir
        self.name = name
        self.mode = mode
        self.settings = settings  # the session's settings, for the chart (goal, loss limit, table, seed)
        self.display_stream = display_stream
        self.chart = chart
        self.listeners = list(listeners)
        self.display = None  # the LiveGraph, once the strategy opens it
        self.turn: Turn | None = None
        self.turns = 0  # betting turns opened
        self.counts: dict = {}
        self.pauses = 0
        self.pause_marks: list = []  # x (settled spins) of each pause
        self.black_and_undo_marks: list = []
        self.account_history: list = []  # (settled spins, the table's account) after each settlement read
        self.spoken: list = []
        self.muted = False
        self.saved_lists: list = []
        self.record = None
        self.email_path = None
        self.chart_path = None
        self.closed_because = None
        self.record_path = os.path.join(out_dir, "sessions.csv")
        self.table.on_close.append(self._betting_closed)
        self.table.on_settle.append(self._settled)

    def _count(self, name: str) -> None:
        self.counts[name] = self.counts.get(name, 0) + 1

    @property
    def settled(self) -> int:
        """Spins the strategy has read the result of: the x of its graph."""
        return self.counts.get("result_check", 0)

    def publish(self, event: str, **data) -> None:
        for listener in list(self.listeners):
            listener(event, data)

    def close(self, reason: str) -> None:
        """Every operation from now on raises HostClosed, which ends the session."""
        self.closed_because = reason

    def check_open(self) -> None:
        if self.closed_because is not None:
            raise HostClosed(self.closed_because)

    # ------------------------------------------------------------ audit hooks
    def _betting_closed(self, table: Table) -> None:
        turn, spin = self.turn, len(table.spins) + 1
        if table.on_table:
            self.publish(
                "bet",
                spin=spin,
                stake=money(table.stake),
                chips=[position_event(p, c) for p, c in table.on_table.items()],
            )
        if self.display is None:
            return  # without the display the stakes are only known at the end
        if turn is not None and turn.declared is not None:
            self.audit.stake(spin, table.stake, turn.declared)
            self.turn = None
        elif table.stake:
            self.audit.unplanned(spin, table.stake)

    def _settled(self, table: Table, spin) -> None:
        self.publish(
            "spin",
            index=spin.index,
            number=spin.number,
            stake=money(spin.stake),
            returned=money(spin.returned),
            account=money(table.account),
        )

    def begin_turn(self) -> None:
        self.turn = Turn()
        self.turns += 1

    def display_update(self, title: str, balances: list, amount) -> None:
        turn = self.turn
        if turn is None or title != "Brevanto" or turn.declared is not None:
            return
        if turn.pause and not turn.pause_over:
            turn.pause_over = True  # the end of the countdown, before the bet
            return
        if not amount:
            return  # the closing update: this turn's bet was refused
        turn.declared = cents(round(float(amount), 2))
        self._check_balance(balances[-1])

    def _check_balance(self, strategy_balance: float) -> None:
        """The strategy's balance before its next bet (or at the end) against the table's."""
        played = [spin for spin in self.table.spins if spin.chips]
        self.audit.balance(
            played[-1].index if played else 0,
            self.table.account + self.table.stake,
            cents(round(strategy_balance, 2)),
            played[-1].stake if played else 0,
        )

    # ------------------------------------------------------------ operations
    def max_bets(self, casino, table):
        limits = self.table.config.limits
        return [limits["number"], limits["split"], limits["street"], limits["corner"], limits["black"]]

    def is_light(self, casino, table):
        self._count("is_light")
        # The betting light of a timed table; an instant table has none.
        return self.table.is_open() and not self.table.config.instant

    def mute(self, casino, table):
        self.muted = True

    def speak_message(self):
        # The strategy has it spoken twice, 7 s apart; one line says it.
        self.spoken.append("The table is taking bets; Brevanto starts with the next round.")
        if len(self.spoken) == 1:
            self._say(self.spoken[-1])

    def can_I_bet(self, casino, table):
        self.table.wait_until_open()
        return True

    def bet_time_closed(self, casino, table):
        return self.table.wait_until_closed()

    def result_check(self, casino, table, _n):
        self._count("result_check")
        self.table.look()
        self.account_history.append((self.settled, money(self.table.account + self.table.stake)))
        return self.table.last_number

    def click_at(self, x, y):
        if not (0 <= x <= SCREEN[0] and 0 <= y <= SCREEN[1]):
            raise ValueError(f"click at ({x}, {y}) is off the screen {SCREEN}")
        self._count("click_at")

    def get_base_units(self, casino, table, currency):
        if self.turn is not None and self.turn.declared is None:
            self.turn.pause = True  # only a pause asks for the chips during a turn
            self.pauses += 1
            self.pause_marks.append(self.settled)
            self.publish("pause", x=self.settled)
        return list(self.table.config.chips)

    def click_at_base_unit(self, casino, table, currency, value, balance, initial_balance, version):
        self.table.select_chip(value)

    def find_best_combination(self, casino, table, currency, amount, version):
        return self.table.best_combination(amount)

    def click_on_cheval(self, casino, table, a, b):
        self.table.place(split(a, b))

    def click_on_triple(self, casino, table, n):
        self.table.place(street(n))

    def click_on_square(self, casino, table, c):
        self.table.place(corner(c))

    def click_on_black(self, casino, table):
        self._count("click_on_black")
        self.black_and_undo_marks.append(self.settled)
        self.publish("black_and_undo", x=self.settled)
        self.table.place(("black",))

    def click_at_repeat(self, casino, table, initial_balance, version):
        self.table.repeat()

    def click_at_double(self, casino, table, initial_balance, version):
        self.table.double()

    def click_at_undo(self, casino, table, balance, initial_balance):
        self._count("click_at_undo")
        self.table.undo()

    @staticmethod
    def format_time(seconds):
        seconds = int(seconds)
        return f"{seconds // 3600}:{seconds // 60 % 60:02d}:{seconds % 60:02d}"

    def save_balance(self, values):
        self.saved_lists.append(list(values))
        self._append("balances.txt", json.dumps(list(values)) + "\n")
        if len(self.saved_lists) == 2:  # the spins, then the balances
            self._check_balance(self.saved_lists[1][-1])
            self.turn = None

    def save_data(self, record):
        self.record = list(record)
        os.makedirs(self.out_dir, exist_ok=True)
        new = not os.path.exists(self.record_path) or os.path.getsize(self.record_path) == 0
        with open(self.record_path, "a", newline="") as f:
            if new:
                csv.writer(f).writerow(RECORD_HEADER)
            csv.writer(f).writerow(self.record)

    def send_email(
        self,
        casino,
        table,
        to_addr,
        result,
        currency,
        base_unit,
        initial_balance,
        balance,
        goal,
        total_time,
        strategy,
        *,
        from_addr,
    ):
        mode = f"Mode: {self.mode}\n" if self.mode else ""
        body = (
            f"From: {from_addr}\nTo: {to_addr}\nSubject: {strategy} session on {casino}: {result}\n\n"
            f"Table: {table}\n{mode}Result: {result}\nBase unit: {money_text(base_unit)} {currency}\n"
            f"Starting balance: {money_text(initial_balance)} {currency}\n"
            f"Goal: {money_text(goal)} {currency}\n"
            f"Final balance: {money_text(balance)} {currency}\nDuration: {total_time}\n"
        )
        self.email_path = os.path.join(self.out_dir, f"{self.name}-email.txt")
        os.makedirs(self.out_dir, exist_ok=True)
        with open(self.email_path, "w") as f:
            f.write(body)

    # ------------------------------------------------------------ helpers
    def _append(self, file_name: str, text: str) -> None:
        os.makedirs(self.out_dir, exist_ok=True)
        with open(os.path.join(self.out_dir, file_name), "a") as f:
            f.write(text)

    def _say(self, text: str) -> None:
        if self.display_stream is not None:
            print(f"host: {text}", file=self.display_stream)


OPERATIONS = HOST_OPERATIONS

_current: Host | None = None


def screen_size():
    """pyautogui.size(): reading it opens a betting turn (the strategy reads it once per turn)."""
    host = current()
    host.check_open()
    host.begin_turn()
    return ScreenSize(*SCREEN)


def install(host: Host | None) -> None:
    global _current
    _current = host


def current() -> Host:
    if _current is None:
        raise RuntimeError("no simulated host is running")
    return _current


def _operation(name: str):
    def call(*args, **kwargs):
        host = current()
        host.check_open()
        return getattr(host, name)(*args, **kwargs)

    call.__name__ = name
    return call


for _name in OPERATIONS:
    globals()[_name] = _operation(_name)
del _name
