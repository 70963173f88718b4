"""The live display: a terminal view while playing, a PNG chart of the balance at the end."""

from __future__ import annotations

import math
import os
import sys

import host_app

BAR = 30


class LiveGraph:
    def __init__(self, title, strategy, icon, initial_balance) -> None:
        self.host = host_app.current()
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
        self.lines = 0

    # -------------------------------------------------------------- drawing
    def _write(self, text: str, keep: bool) -> None:
        if self.stream is None:
            return
        if self.tty:
            self.stream.write("\r\x1b[K" + text + ("\n" if keep else ""))
        elif keep:
            self.stream.write(text + "\n")
        self.lines += keep

    def _level(self, amount: float) -> str:
        if not self.first_bet:
            return "1"
        ratio = amount / self.first_bet
        level = math.log2(ratio) + 1 if ratio > 0 else 0
        return str(round(level)) if abs(level - round(level)) < 1e-9 and level >= 1 else f"x{ratio:.2f}"

    def update_graph(self, title, xs, ys, amount) -> None:
        self.host.display_update(title, ys, amount)
        self.spins, self.balances = list(xs), list(ys)
        if title.startswith("Pause: "):
            minutes, seconds = title[len("Pause: "):].split(":")
            left = int(minutes) * 60 + int(seconds)
            if self.pause_total is None:
                self.pause_total = left
            done = (self.pause_total - left + 1) / self.pause_total
            bar = "#" * round(BAR * done) + "." * (BAR - round(BAR * done))
            text = f"  pause [{bar}] {title[len('Pause: '):]} left"
            self._write(text, keep=not self.tty and (left == self.pause_total or left % 60 == 0))
            return
        if self.pause_total is not None:
            self._write(f"  pause of {self.pause_total // 60} min over", keep=True)
            self.pause_total = None
            return
        if amount and self.first_bet is None:
            self.first_bet = float(amount)
        spin = self.spins[-1] if self.spins else 0
        balance = self.balances[-1] if self.balances else self.initial_balance
        if amount:
            text = f"  spin {spin + 1:4d} | level {self._level(float(amount)):>5} | bet {float(amount):8.2f} | balance {balance:9.2f}"
        elif len(self.spins) <= 1:
            text = f"  start      | balance {balance:9.2f}"
        else:
            text = f"  end after {spin - 1} spins | balance {balance:9.2f}"
        self._write(text, keep=True)

    def keep_alive(self) -> None:
        if self.stream is not None:
            self.stream.flush()

    def run(self) -> None:
        self.host.chart_path = self.save_chart() if self.host.chart else None

    def save_chart(self) -> str | None:
        try:
            import matplotlib

            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
        except ImportError:
            print("  (no chart: matplotlib is not installed)", file=self.stream or sys.stdout)
            return None
        os.makedirs(self.host.out_dir, exist_ok=True)
        path = os.path.join(self.host.out_dir, f"{self.host.name}-balance.png")
        fig, ax = plt.subplots(figsize=(8, 4.5))
        ax.plot(self.spins, self.balances, marker=".", linewidth=1)
        ax.axhline(self.initial_balance, color="grey", linewidth=0.8, linestyle="--")
        ax.set_xlabel("spin")
        ax.set_ylabel("balance")
        ax.set_title(f"{self.strategy}: {self.host.name}")
        ax.grid(alpha=0.3)
        fig.tight_layout()
        fig.savefig(path, dpi=100)
        plt.close(fig)
        return path
