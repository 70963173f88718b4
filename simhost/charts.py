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
    marker = "." if len(spins) <= 300 else None  # a long session's points would hide its line
    ax.plot(spins, balances, marker=marker, linewidth=1.2, color="tab:blue", label="balance (the strategy's books)")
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
        # Labelled in the margin right of the plot, where no curve or mark can lie under them.
        ax.annotate(
            f"{label}\n{y:.2f}",
            xy=(1, y),
            xycoords=("axes fraction", "data"),
            xytext=(5, 0),
            textcoords="offset points",
            ha="left",
            va="center",
            fontsize=9,
            color=colour,
            annotation_clip=False,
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
    from matplotlib.ticker import MaxNLocator

    ax.set_xlabel("spins settled")
    ax.set_ylabel("balance")
    ax.set_xlim(0, max(1, last_spin))  # the axis ends at the last spin
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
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


def expected_reach(m: dict) -> float:
    """How far the expected final balance strays from the start over both tables of the map: the
    half-width of the one colour scale they share, so that a colour means the same balance in each."""
    finite = [v for key in ("by_goal", "by_loss") for row in _cell_values(m[key], "expected") for v in row]
    return max([abs(v - m["balance"]) for v in finite if not math.isnan(v)] + [0.01])


def _colour_scale(plt, figure: str, m: dict):
    """The chance on 0 to 100 %; the expected final balance on a diverging scale centred on the
    starting balance, so that an expected loss reads as one (red) however small."""
    from matplotlib.colors import TwoSlopeNorm

    cmap = plt.get_cmap("RdYlGn" if figure == "success" else "RdBu").with_extremes(bad="lightgrey")
    if figure == "success":
        return cmap, {"vmin": 0, "vmax": 100}
    start, reach = m["balance"], expected_reach(m)
    return cmap, {"norm": TwoSlopeNorm(vcenter=start, vmin=start - reach, vmax=start + reach)}


def _odds_panel(plt, fig, ax, m: dict, panel: tuple) -> None:
    key, axis, figure, label = panel
    values = _cell_values(m[key], figure)
    cmap, scale = _colour_scale(plt, figure, m)
    image = ax.imshow(values, cmap=cmap, aspect="auto", origin="lower", **scale)
    ax.set_xticks(range(len(m[axis])), [f"{v:g}" for v in m[axis]])
    ax.set_yticks(range(len(m["chips"])), [f"{c:g}" for c in m["chips"]])
    ax.set_xlabel(label)
    ax.set_ylabel("base unit (the table's chips)")
    for i, row in enumerate(values):
        for j, v in enumerate(row):
            colour = "dimgrey" if math.isnan(v) else "black"
            ax.text(j, i, _cell_text(m[key][i][j], v, figure), ha="center", va="center", fontsize=8, color=colour)
    chosen = m["goal"] if axis == "goals" else m["max_loss"]
    if m["unit"] in m["chips"] and chosen in m[axis]:
        corner = (m[axis].index(chosen) - 0.5, m["chips"].index(m["unit"]) - 0.5)
        ax.add_patch(plt.Rectangle(corner, 1, 1, fill=False, edgecolor="black", linewidth=2.2))
    fixed = f"loss limit {m['max_loss']:g}" if axis == "goals" else f"goal {m['goal']:g}"
    what = (
        "chance of the goal (%)"
        if figure == "success"
        else f"expected final balance (white: the start, {m['balance']:g})"
    )
    ax.set_title(f"{what}, {fixed}", fontsize=10)
    fig.colorbar(image, ax=ax)


def odds_figure(plt, m: dict):
    """The odds map as four panels (in the order of ODDS_PANELS): the chance and the expected final
    balance, by goal and by loss limit."""
    fig, axes = plt.subplots(2, 2, figsize=(12, 8.5))
    for ax, panel in zip(axes.flat, ODDS_PANELS, strict=True):
        _odds_panel(plt, fig, ax, m, panel)
    fig.suptitle(
        f"Brevanto: exact odds of the analysed session from a balance of {m['balance']:g} (framed: "
        "your settings; no bet: the first bet already passes the loss limit)",
        fontsize=11,
    )
    fig.tight_layout()
    return fig


def save_odds_png(m: dict, path: str) -> str | None:
    plt = _pyplot()
    if plt is None:
        return None
    fig = odds_figure(plt, m)
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return path


# ---------------------------------------------------------------- the planner's curve


def _plan_marks(ax, p: dict) -> None:
    """The target chance, the planned loss limit with its chance, and the player's own loss limit."""
    u, yours = p["unit"], p["curve"]["yours"]
    ax.axhline(p["target"], color="tab:green", linestyle="--", linewidth=1, label=f"target {p['target']:g} %")
    planned = "planned loss limit" if u["reached"] else "the best chance, from a loss limit of"
    ax.axvline(
        u["loss_limit"],
        color="tab:purple",
        linestyle=":",
        linewidth=1.4,
        label=f"{planned} {u['loss_limit']:.2f} ({u['chance']:.2f} %)",
    )
    ax.plot([u["loss_limit"]], [u["chance"]], marker="o", color="tab:purple")
    if yours[1] is not None:
        label = f"your loss limit {yours[0]:.2f} ({yours[1]:.2f} %)"
        ax.plot(*yours, marker="s", color="black", linestyle="none", label=label)


def save_plan_png(p: dict, path: str) -> str | None:
    """The planner's curve: the chance of the goal against the loss limit for the chosen unit, with
    the target chance, the planned loss limit and the player's own loss limit marked."""
    plt = _pyplot()
    if plt is None or "curve" not in p:
        return None
    c = p["curve"]
    fig, ax = plt.subplots(figsize=(9, 5))
    xs, ys = zip(*c["points"], strict=True) if c["points"] else ((), ())
    label = f"chance of the goal {p['goal']:.2f}, base unit {c['unit']:g}"
    ax.plot(xs, ys, color="tab:blue", linewidth=1.6, label=label)
    _plan_marks(ax, p)
    if c["declined_from"] is not None:
        ax.axvspan(c["declined_from"], p["balance"], color="lightgrey", alpha=0.6, label="no exact odds")
    ax.set_xlim(0, p["balance"])
    ax.set_ylim(0, 100)
    ax.set_xlabel("loss limit")
    ax.set_ylabel("chance of reaching the goal (%)")
    ax.set_title(
        f"Brevanto planner: the chance of the goal against the loss limit, from a balance of {p['balance']:.2f}",
        fontsize=10,
    )
    ax.grid(alpha=0.3)
    ax.legend(loc="lower right", fontsize=8)
    fig.tight_layout()
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    fig.savefig(path, dpi=100)
    plt.close(fig)
    return path
