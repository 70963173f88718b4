"""The PNG charts of a run: the balance of a session, and the exact odds map.

matplotlib is optional: without it no chart is drawn and the callers say so.
"""

from __future__ import annotations

import math
import os


def _pyplot():
    try:
        import matplotlib

        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        return None
    return plt


# ---------------------------------------------------------------- the balance


def _balance_and_account(ax, spins: list, balances: list, account_history: list) -> dict:
    """The strategy's balance, and the table's own account where it differs; the balance by spin."""
    ax.plot(spins, balances, marker=".", linewidth=1.2, color="tab:blue", label="balance (the strategy's books)")
    by_spin = dict(zip(spins, balances, strict=True))
    table_account = [(x, y) for x, y in account_history if x in by_spin]
    if any(abs(by_spin[x] - y) > 0.005 for x, y in table_account):
        ax.plot(
            *zip(*table_account, strict=True),
            linewidth=1.6,
            linestyle="--",
            marker=".",
            color="tab:orange",
            label="the table's own account",
        )
    return by_spin


def _limit_lines(ax, start: float, settings) -> None:
    lines = [(start, "start", "grey")]
    if settings is not None:
        lines += [(start + settings.goal, "goal", "tab:green"), (start - settings.max_loss, "loss limit", "tab:red")]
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


def _pause_marks(ax, pause_marks: list, last_spin: int, settings) -> None:
    # A band at least a few tenths of a percent of the axis wide, so that a
    # pause in a session of thousands of spins still shows.
    half_width = max(0.2, 0.003 * last_spin)
    label = f"pause ({settings.pause_minutes} min)" if settings is not None else "pause"
    for i, x in enumerate(pause_marks):
        ax.axvspan(
            x - half_width, x + half_width, color="tab:purple", alpha=0.25, linewidth=0, label=None if i else label
        )


def _black_and_undo_marks(ax, marks: list, by_spin: dict, start: float) -> None:
    if not marks:
        return
    xs = sorted(set(marks))
    ax.plot(
        xs,
        [by_spin.get(x, start) for x in xs],
        linestyle="none",
        marker="x",
        color="black",
        markersize=6,
        label="black-and-undo (keeps the table awake in a long pause)",
    )


def _balance_titles(ax, host, settings, last_spin: int) -> None:
    ax.set_xlabel("spins settled")
    ax.set_ylabel("balance")
    ax.set_xlim(0, max(1, last_spin))  # the axis ends at the last spin
    result = f"{host.record[7]} at {host.record[6]:.2f}" if host.record else "not finished"
    if settings is not None:
        ax.set_title(
            f"Brevanto {host.mode} on {settings.table}: base unit {settings.base_unit:g}, "
            f"{result}, seed {getattr(settings, 'seed', 'not given')}",
            fontsize=10,
        )
    ax.grid(alpha=0.3)
    ax.legend(loc="best", fontsize=8)


def save_balance_chart(host, spins: list, balances: list, initial_balance: float) -> str | None:
    """The balance against the spins settled, with the start, goal and loss-limit lines, the
    pauses and black-and-undo marked and the table's own account where it differs."""
    plt = _pyplot()
    if plt is None:
        return None
    settings = host.settings
    os.makedirs(host.out_dir, exist_ok=True)
    path = os.path.join(host.out_dir, f"{host.name}-balance.png")
    last_spin = spins[-1] if spins else 0
    fig, ax = plt.subplots(figsize=(9, 5))
    by_spin = _balance_and_account(ax, spins, balances, host.account_history)
    _limit_lines(ax, initial_balance, settings)
    _pause_marks(ax, host.pause_marks, last_spin, settings)
    _black_and_undo_marks(ax, host.black_and_undo_marks, by_spin, initial_balance)
    _balance_titles(ax, host, settings, last_spin)
    fig.tight_layout()
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return path


# ---------------------------------------------------------------- the odds map

ODDS_PANELS = (
    ("by_goal", "goals", "success", "goal"),
    ("by_loss", "losses", "success", "loss limit"),
    ("by_goal", "goals", "expected", "goal"),
    ("by_loss", "losses", "expected", "loss limit"),
)


def _cell_values(rows: list, figure: str) -> list:
    scale = 100 if figure == "success" else 1
    return [[math.nan if c is None or c["no_bet"] else c[figure] * scale for c in row] for row in rows]


def _cell_text(cell, value: float, figure: str) -> str:
    if cell is None:
        return "declined"
    if cell["no_bet"]:
        return "no bet"
    return f"{value:.0f}%" if figure == "success" else f"{value:.1f}"


def _odds_panel(plt, fig, ax, m: dict, panel: tuple) -> None:
    key, axis, figure, label = panel
    values = _cell_values(m[key], figure)
    cmap = plt.get_cmap("RdYlGn").copy()
    cmap.set_bad("lightgrey")
    success = figure == "success"
    image = ax.imshow(
        values, cmap=cmap, aspect="auto", origin="lower", vmin=0 if success else None, vmax=100 if success else None
    )
    ax.set_xticks(range(len(m[axis])), [f"{v:g}" for v in m[axis]])
    ax.set_yticks(range(len(m["chips"])), [f"{c:g}" for c in m["chips"]])
    ax.set_xlabel(label)
    ax.set_ylabel("base unit (the table's chips)")
    for i, row in enumerate(values):
        for j, v in enumerate(row):
            colour = "dimgrey" if math.isnan(v) else "black"
            ax.text(j, i, _cell_text(m[key][i][j], v, figure), ha="center", va="center", fontsize=7, color=colour)
    chosen = m["goal"] if axis == "goals" else m["max_loss"]
    if m["unit"] in m["chips"] and chosen in m[axis]:
        corner = (m[axis].index(chosen) - 0.5, m["chips"].index(m["unit"]) - 0.5)
        ax.add_patch(plt.Rectangle(corner, 1, 1, fill=False, edgecolor="black", linewidth=2.2))
    fixed = f"loss limit {m['max_loss']:g}" if axis == "goals" else f"goal {m['goal']:g}"
    what = "chance of the goal (%)" if success else "expected final balance"
    ax.set_title(f"{what}, {fixed}", fontsize=10)
    fig.colorbar(image, ax=ax)


def save_odds_png(m: dict, path: str) -> str | None:
    """The odds map as four panels: the chance and the expected final balance, by goal and by loss limit."""
    plt = _pyplot()
    if plt is None:
        return None
    fig, axes = plt.subplots(2, 2, figsize=(12, 8.5))
    for ax, panel in zip(axes.flat, ODDS_PANELS, strict=True):
        _odds_panel(plt, fig, ax, m, panel)
    fig.suptitle(
        f"Brevanto: exact odds of the analysed session from a balance of {m['balance']:g} (framed: "
        "your settings; no bet: the first bet already passes the loss limit)",
        fontsize=11,
    )
    fig.tight_layout()
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return path
