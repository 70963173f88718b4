"""The live display of the simulated host: a terminal view while playing, the balance chart at the end.

Everything the strategy shows is also published to the host's listeners (the
host's page draws its own chart from it).
"""

from __future__ import annotations

import math
import sys

import charts
import host_app

BAR = 30
ROW = "{spin:>4}  {level:>5}  {stake:>9}  {before:>18}  {number:>6}  {net:>12}"
HEADER = ROW.format(
    spin="spin", level="level", stake="stake", before="balance before bet", number="number", net="on the table"
)


class LiveGraph:
    def __init__(self, title, strategy, icon, initial_balance) -> None:
        self.host = host_app.current()
        self.host.check_open()
        self.host.display = self
        self.title = title
        self.strategy = strategy
        self.icon = icon
        self.initial_balance = initial_balance
        self.stream = self.host.display_stream
        self.tty = bool(self.stream is not None and getattr(self.stream, "isatty", lambda: False)())
        self.spins: list = [0]
        self.balances: list = [initial_balance]
        self.first_bet = None
        self.pause_total = None
        self.pending = None  # the row of the bet on the table, written once its spin is settled
        self.rows = 0
        self.host.table.on_settle.append(self._settled)

    # -------------------------------------------------------------- drawing
    def _write(self, text: str, keep: bool) -> None:
        if self.stream is None:
            return
        if self.tty:
            self.stream.write("\r\x1b[K" + text + ("\n" if keep else ""))
        elif keep:
            self.stream.write(text + "\n")

    def _level(self, amount: float) -> str:
        """The bet against the first one: level n stakes 2**(n-1) times it."""
        if not self.first_bet:
            return "1"
        ratio = amount / self.first_bet
        level = math.log2(ratio) + 1 if ratio > 0 else 0
        return str(round(level)) if abs(level - round(level)) < 1e-9 and level >= 1 else f"x{ratio:.2f}"

    def update_graph(self, title, xs, ys, amount) -> None:
        self.host.check_open()
        self.host.display_update(title, ys, amount)
        self.spins, self.balances = list(xs), list(ys)
        if title.startswith("Pause: "):
            left_text = title[len("Pause: ") :]
            self.host.publish("countdown", left=left_text)
            minutes, seconds = left_text.split(":")
            left = int(minutes) * 60 + int(seconds)
            if self.pause_total is None:
                self.pause_total = left
            done = (self.pause_total - left + 1) / self.pause_total
            bar = "#" * round(BAR * done) + "." * (BAR - round(BAR * done))
            self._write(
                f"pause [{bar}] {left_text} left", keep=not self.tty and (left == self.pause_total or left % 60 == 0)
            )
            return
        self.host.publish(
            "graph", title=str(title), xs=[int(x) for x in xs], ys=[float(y) for y in ys], amount=float(amount or 0)
        )
        if self.pause_total is not None:
            self._write(f"pause of {self.pause_total // 60} min over", keep=True)
            self.pause_total = None
            return
        if amount and self.first_bet is None:
            self.first_bet = float(amount)
        balance = self.balances[-1] if self.balances else self.initial_balance
        if amount:
            self.pending = {
                "spin": self.spins[-1] + 1,
                "level": self._level(float(amount)),
                "stake": f"{float(amount):.2f}",
                "before": f"{balance:.2f}",
            }
        elif len(self.spins) <= 1:
            self._write(f"start: balance {balance:.2f}", keep=True)

    def _settled(self, table, spin) -> None:
        if self.pending is None or not spin.chips:
            return
        if self.rows == 0:
            self._write(HEADER, keep=True)
        net = (spin.returned - spin.stake) / 100
        self._write(
            ROW.format(number=spin.number, net=f"{'won' if spin.returned else 'lost'} {net:+.2f}", **self.pending),
            keep=True,
        )
        self.pending = None
        self.rows += 1

    def keep_alive(self) -> None:
        self.host.check_open()
        if self.stream is not None:
            self.stream.flush()

    def run(self) -> None:
        self.host.check_open()
        if not self.host.chart:
            self.host.chart_path = None
            return
        self.host.chart_path = charts.save_balance_chart(self.host, self.spins, self.balances, self.initial_balance)
        if self.host.chart_path is None:
            print("(no chart: matplotlib is not installed)", file=self.stream or sys.stdout)
