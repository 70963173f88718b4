"""The live display: a terminal view while playing, a PNG chart of the balance at the end.

Everything the strategy shows is also published to the host's listeners (the
host's page draws its own chart from it).
"""

from __future__ import annotations

import math
import os
import sys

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
        self.host.chart_path = self.save_chart() if self.host.chart else None

    # -------------------------------------------------------------- the chart
    def save_chart(self) -> str | None:
        try:
            import matplotlib

            matplotlib.use("Agg")
            import matplotlib.pyplot as plt
        except ImportError:
            print("(no chart: matplotlib is not installed)", file=self.stream or sys.stdout)
            return None
        host, settings = self.host, self.host.settings
        os.makedirs(host.out_dir, exist_ok=True)
        path = os.path.join(host.out_dir, f"{host.name}-balance.png")
        fig, ax = plt.subplots(figsize=(9, 5))
        ax.plot(
            self.spins,
            self.balances,
            marker=".",
            linewidth=1.2,
            color="tab:blue",
            label="balance (the strategy's books)",
        )
        by_spin = dict(zip(self.spins, self.balances, strict=True))
        table_account = [(x, y) for x, y in host.account_history if x in by_spin]
        if any(abs(by_spin[x] - y) > 0.005 for x, y in table_account):
            ax.plot(
                *zip(*table_account, strict=True),
                linewidth=1.6,
                linestyle="--",
                marker=".",
                color="tab:orange",
                label="the table's own account",
            )
        start = self.initial_balance
        lines = [(start, "start", "grey")]
        if settings is not None:
            lines += [
                (start + settings.goal, "goal", "tab:green"),
                (start - settings.max_loss, "loss limit", "tab:red"),
            ]
        for y, label, colour in lines:
            ax.axhline(y, color=colour, linewidth=0.9, linestyle="--")
            ax.annotate(
                f"{label} {y:.2f}",
                xy=(1, y),
                xycoords=("axes fraction", "data"),
                xytext=(-4, 3),
                textcoords="offset points",
                ha="right",
                fontsize=8,
                color=colour,
            )
        for i, x in enumerate(host.pause_marks):
            ax.axvspan(
                x - 0.2,
                x + 0.2,
                color="tab:purple",
                alpha=0.18,
                linewidth=0,
                label=None if i else f"pause ({settings.pause_minutes} min)" if settings else "pause",
            )
        if host.black_and_undo_marks:
            xs = sorted(set(host.black_and_undo_marks))
            ax.plot(
                xs,
                [by_spin.get(x, start) for x in xs],
                linestyle="none",
                marker="x",
                color="black",
                markersize=6,
                label="black-and-undo (keeps the table awake in a long pause)",
            )
        ax.set_xlabel("spins settled")
        ax.set_ylabel("balance")
        result = f"{host.record[7]} at {host.record[6]:.2f}" if host.record else "not finished"
        if settings is not None:
            ax.set_title(
                f"Brevanto {host.mode} on {settings.table}: base unit {settings.base_unit:g}, "
                f"{result}, seed {getattr(settings, 'seed', 'not given')}",
                fontsize=10,
            )
        ax.grid(alpha=0.3)
        ax.legend(loc="best", fontsize=8)
        fig.tight_layout()
        fig.savefig(path, dpi=100)
        plt.close(fig)
        return path
