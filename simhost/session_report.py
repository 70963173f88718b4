"""What a session and the analysis come to, in words and figures: result, why it ended, odds.

The rules are the strategy module's own: the stop tests are asked of it, and
the odds are its exact solver's.  Used by the terminal demo and by the host's
page alike; the charts are drawn by charts.py.
"""

from __future__ import annotations

import contextlib
import io
import math
import random
import re
import tempfile

import host_app
import live_session
from roulette_table import Clock, TableConfig
from words import plural

SAMPLED_SESSIONS = 10000
Z95 = 1.959963984540054
# The grid of the odds map stays within a few seconds: cells beyond this are declined.
ODDS_MAP_STATES = 5_000_000
GOAL_FACTORS = (0.5, 1, 1.5, 2, 3)
LOSS_FACTORS = (0.5, 0.75, 1, 1.25, 1.5)


# ---------------------------------------------------------------- the session


class _Staked(Exception):
    def __init__(self, stake: float) -> None:
        super().__init__(stake)
        self.stake = stake


def refused_stake(strategy, s, mode: str, turn: int, live_stats: bool) -> float | None:
    """The stake the strategy sized, and refused, in its betting turn `turn`.

    The host never sees a refused bet.  The same session is played again with
    the loss limit and the table's limits lifted: every earlier decision is the
    same (same wheel, same clock), and the turn's bet is placed instead of
    refused, so the host sees its stake.
    """
    lifted = TableConfig(
        chips=tuple(s.chips),
        instant=s.table == "Instant Roulette",
        limits={kind: 1e12 for kind in TableConfig().limits},
    )

    def stop_at_the_turn(event: str, data: dict) -> None:
        if replay.turns != turn:
            return
        declared = replay.turn.declared if replay.turn is not None else None
        if event == "graph" and declared is not None:  # the bet, not the end of a pause's countdown
            raise _Staked(declared / 100)
        if event == "bet" and not live_stats:  # without the display, the chips on the table tell it
            raise _Staked(data["stake"])

    with tempfile.TemporaryDirectory(prefix="brevanto-replay-") as scratch:
        replay = host_app.Host(
            balance=1e12,
            base_unit=s.base_unit,
            out_dir=scratch,
            name="replay",
            config=lifted,
            seed=s.seed,
            clock=Clock(),
            chart=False,
            mode=mode,
            settings=s,
            listeners=[stop_at_the_turn],
        )
        number = [s.pause_count, s.pause_minutes, mode]
        with contextlib.redirect_stdout(io.StringIO()):
            try:
                live_session.play(strategy, s, replay, live_stats=live_stats, number=number, max_loss=1e12)
            except _Staked as staked:
                return staked.stake
    return None


def end_reason(strategy, s, mode: str, host: host_app.Host, live_stats: bool) -> tuple[str, str]:
    """Why the session ended, as (kind, the reason with its figures).

    The kind is the strategy's own answer ("goal", "loss limit", "split
    limit"), or "unexplained" when it stopped although its next bet passed
    both of its stop tests.
    """
    balance, split_limit = host.record[6], host.table.config.limits["split"]
    start, goal, max_loss = round(s.balance, 2), round(s.goal, 2), round(s.max_loss, 2)

    def stop(stake):
        return strategy._stop_reason(balance, stake, s.balance, s.goal, s.max_loss, split_limit)

    if stop(None) == "goal":
        return "goal", f"goal reached: the balance {balance:.2f} is at or above {start:.2f} + {goal:.2f}"
    stake = refused_stake(strategy, s, mode, host.turns, live_stats)
    if stake is None:
        return "unexplained", "the strategy stopped without sizing another bet"
    kind = stop(stake)
    if kind == "loss limit":
        limit = round(start - max_loss, 2)
        return kind, (
            f"the next stake {stake:.2f} would take the balance from {balance:.2f} to "
            f"{balance - stake:.2f}, below the loss limit {limit:.2f} ({start:.2f} - {max_loss:.2f})"
        )
    if kind == "split limit":
        return kind, (
            f"the next stake {stake:.2f} would put {0.1 * stake:.2f} on the split 0/2, "
            f"over the table's split limit {split_limit:.2f}"
        )
    return "unexplained", f"the strategy stopped although its next stake {stake:.2f} passes both limits"


def table_account(host: host_app.Host) -> float:
    return (host.table.account + host.table.stake) / 100


def result_summary(host: host_app.Host, s, reason: str) -> dict:
    record = host.record
    spins = host.saved_lists[0][-1] - 1 if host.saved_lists else 0
    return {
        "result": record[7],
        "balance": record[6],
        "table_account": table_account(host),
        "spins": spins,
        "duration": record[8],
        "pauses": host.pauses,
        "black_and_undo": host.counts.get("click_on_black", 0),
        "reason": reason,
        "audit": host.audit.summary(),
        "faults": [str(f) for f in host.audit.faults],
        "refused": list(host.table.refused),
        "currency": s.currency,
    }


def result_lines(summary: dict, books_may_drift: bool) -> list[str]:
    currency = summary["currency"]
    balance = f"balance {summary['balance']:.2f} {currency}"
    if books_may_drift or abs(summary["table_account"] - summary["balance"]) > 0.005:
        balance += f" by the strategy's books, {summary['table_account']:.2f} {currency} on the table"
    lines = [
        f"Result: {summary['result']}, {balance} after {plural(summary['spins'], 'spin')}, "
        f"{summary['duration']} on the table clock ({plural(summary['pauses'], 'pause')}, "
        f"{summary['black_and_undo']} black-and-undo)",
        f"Ended: {summary['reason']}",
        summary["audit"],
    ]
    lines += [f"  {f}" for f in summary["faults"][:20]]
    lines += [f"  refused by the table: {r}" for r in summary["refused"][:20]]
    return lines


# ---------------------------------------------------------------- the analysis


def interval95(percentage: float, sessions: int = SAMPLED_SESSIONS) -> tuple[float, float]:
    """Wilson's 95 % interval for a share of `sessions`, in percent."""
    p, n = percentage / 100, sessions
    centre = (p + Z95**2 / (2 * n)) / (1 + Z95**2 / n)
    half = Z95 * math.sqrt(p * (1 - p) / n + Z95**2 / (4 * n * n)) / (1 + Z95**2 / n)
    return 100 * (centre - half), 100 * (centre + half)


EXACT_RANGE = 2**36  # the largest amount the exact solver takes
_STATES = re.compile(r"would take (about|more than) ([0-9.e+]+) states, above max_states=([0-9.e+]+)")


def _large_number(text: str) -> str:
    value = float(text)
    return f"{value:,.0f}" if value < 1e9 else f"{value:.1e}".replace("e+", " x 10^")


def exact_words(refusal: str, s=None, figures: bool = True) -> str:
    """A refusal of the exact solver in the player's words (without the session's own
    state count unless `figures`, so that refusals of one kind read alike)."""
    if "2**36" in refusal:
        amounts = {} if s is None else {"goal": s.goal, "balance": s.balance, "loss limit": s.max_loss}
        largest = max(amounts, key=amounts.get, default=None)
        what = (
            f"this {largest} is larger" if largest and amounts[largest] > EXACT_RANGE else "this session's are larger"
        )
        return f"the exact odds cover amounts up to {EXACT_RANGE:,}; {what}"
    found = _STATES.search(refusal)
    if found:
        about, states, limit = found.groups()
        if not figures:
            return (
                f"the exact odds would follow more states of the session than the {_large_number(limit)} allowed here"
            )
        return (
            f"the exact odds would follow {about} {_large_number(states)} states of the session, "
            f"more than the {_large_number(limit)} allowed here"
        )
    return refusal.split("; Brevanto_Percentage estimates")[0]


def _exact(strategy, unit, s, **limits):
    """The exact percentage, or the solver's reason for declining."""
    try:
        return strategy.Brevanto_Exact_Percentage(unit, s.balance, s.goal, s.max_loss, **limits), None
    except ValueError as refusal:
        return None, str(refusal)


def _expected_spins(strategy, s) -> float | None:
    try:
        return strategy.Brevanto_Session_Odds(s.base_unit, s.balance, s.goal, s.max_loss)["expected_spins"]
    except ValueError:
        return None


def analysis(strategy, s, host: host_app.Host) -> dict:
    """The sampled and exact chance of the goal, and the best base unit by both methods.

    `host` answers the chips; the generator is seeded, so a run repeats.
    """
    random.seed(s.seed)
    settings = (s.balance, s.goal, s.max_loss)
    out = {"unit": s.base_unit, "chips": list(s.chips)}
    with live_session.wired(strategy, host):
        out["sampled"] = strategy.Brevanto_Percentage(s.base_unit, *settings, False)
        out["interval"] = interval95(out["sampled"])
        out["exact"], out["exact_declined"] = _exact(strategy, s.base_unit, s)
        out["exact_spins"] = _expected_spins(strategy, s) if out["exact"] is not None else None
        out["best_sampled"] = strategy.Brevanto_Optimal_Base_Unit(s.casino, s.table, s.currency, *settings)
        try:
            out["best_exact"] = strategy.Brevanto_Exact_Optimal_Base_Unit(s.casino, s.table, s.currency, *settings)
            out["best_exact_declined"] = None
        except ValueError as refusal:
            out["best_exact"], out["best_exact_declined"] = None, str(refusal)
    out["note"] = None
    if out["best_exact"] is not None and out["best_sampled"][0] != out["best_exact"][0]:
        picked = out["best_sampled"][0]
        picked_exact, _ = _exact(strategy, picked, s)
        if picked_exact is not None:
            gap = out["best_exact"][1] - picked_exact
            p = out["best_exact"][1] / 100
            # Two independent 10000-session estimates differ by up to this much (95 %).
            noise = 100 * Z95 * math.sqrt(2 * p * (1 - p) / SAMPLED_SESSIONS)
            within = "only within" if gap <= noise else "by more than"
            out["note"] = (
                f"the two best units differ {within} the sampling noise: exactly, {picked:g} gives "
                f"{picked_exact:.2f} % and {out['best_exact'][0]:g} {out['best_exact'][1]:.2f} %, "
                f"{gap:.2f} points apart, against +-{noise:.2f} points between two estimates"
            )
    return out


# The simulator and the exact odds play simulated sessions of their own: their bets are the
# Agressive progression's, with no pause and no table limit, whatever mode the live session played.
ANALYSED_BETS = (
    "bets like Agressive's (20 units, doubled after a losing spin and repeated after a win until the balance "
    "is back at its best), with no pauses and no split limit"
)


def what_the_analysis_plays(mode: str | None) -> str:
    """One line: the progression the analysis's sessions play, against the mode the player chose."""
    against = {
        "Agressive": "the Agressive session without its pauses and split limit",
        "Conservative": "not Conservative's",
    }.get(mode, "whichever mode is played")
    return f"The analysis plays simulated sessions of its own, {against}: {ANALYSED_BETS}."


def analysis_lines(a: dict, s=None, odds=None) -> list[str]:
    """The analysis in lines, starting with what its sessions play; each refusal of the exact
    solver (here or in the odds map) is said once, in the player's words."""
    low, high = a["interval"]
    if a["exact"] is not None:
        spins = f" in {a['exact_spins']:.1f} spins on average" if a.get("exact_spins") is not None else ""
        exact = f"; exact {a['exact']:.2f} %{spins}"
    else:
        exact = ""
    lines = [
        what_the_analysis_plays(getattr(s, "mode", None)),
        f"Chance of reaching the goal with base unit {a['unit']:g}: {a['sampled']:.2f} % from "
        f"{SAMPLED_SESSIONS} simulated sessions (95 % interval {low:.2f} to {high:.2f} %){exact}",
    ]
    unit, pct = a["best_sampled"]
    best = (
        f"Best base unit among the table's chips ({', '.join(f'{c:g}' for c in a['chips'])}): "
        f"{unit:g} by sampling ({pct:.2f} %)"
    )
    if a["best_exact"] is not None:
        best += f", {a['best_exact'][0]:g} by the exact odds ({a['best_exact'][1]:.2f} %)"
    lines.append(best)
    lines += declined_lines([a["exact_declined"], a["best_exact_declined"]], odds, s)
    if a["note"]:
        lines.append(f"note: {a['note']}")
    return lines


def declined_lines(refusals: list, odds: dict | None, s) -> list[str]:
    """One line per reason, whether the analysis or cells of the odds map were declined for it."""
    kind_of = {exact_words(r, s): exact_words(r, s, figures=False) for r in refusals if r}  # said once each
    in_map = {d["why"]: d for d in (odds or {}).get("declined", [])}
    lines = []
    for why, kind in kind_of.items():
        cells = in_map.pop(kind, None)
        also = f" (nor for {cells['count']} of {cells['cells']} cells of the odds map)" if cells else ""
        lines.append(f"No exact odds: {why}{also}")
    for d in in_map.values():
        units = ", ".join(f"{u:g}" for u in d["units"])
        lines.append(
            f"The odds map has no exact figures in {d['count']} of {d['cells']} cells (units {units}): {d['why']}"
        )
    return lines


# ---------------------------------------------------------------- the odds map


def _odds(strategy, unit, s, goal, max_loss):
    try:
        odds = strategy.Brevanto_Session_Odds(unit, s.balance, goal, max_loss, max_states=ODDS_MAP_STATES)
        return {
            "success": odds["success_probability"],
            "expected": odds["expected_final_balance"],
            "spins": odds["expected_spins"],
            "no_bet": odds["states_expanded"] == 0,
        }, None
    except ValueError as refusal:
        return None, str(refusal)


def odds_map(strategy, s) -> dict:
    """Exact success probability and expected final balance over the chips x goals and x loss limits."""
    goals = sorted({round(s.goal * f, 2) for f in GOAL_FACTORS})
    losses = sorted({round(min(s.max_loss * f, s.balance), 2) for f in LOSS_FACTORS})
    declined: dict = {}  # the reason in the player's words -> [cells declined, their units]

    def cell(unit, goal, max_loss):
        odds, why = _odds(strategy, unit, s, goal, max_loss)
        if why:
            words = exact_words(why, s, figures=False)
            count, seen = declined.setdefault(words, [0, []])
            declined[words][0] = count + 1
            if unit not in seen:
                seen.append(unit)
        return odds

    units = sorted(set(s.chips) | {s.base_unit})  # the chosen unit has a row even when no chip has its value
    by_goal = [[cell(unit, goal, s.max_loss) for goal in goals] for unit in units]
    by_loss = [[cell(unit, s.goal, loss) for loss in losses] for unit in units]
    cells = len(goals) + len(losses)
    return {
        "chips": units,
        "goals": goals,
        "losses": losses,
        "by_goal": by_goal,
        "by_loss": by_loss,
        "balance": s.balance,
        "goal": round(s.goal, 2),
        "max_loss": round(s.max_loss, 2),
        "unit": s.base_unit,
        "declined": [
            {"why": why, "count": count, "cells": cells * len(units), "units": seen}
            for why, (count, seen) in declined.items()
        ],
    }


def _cell(cell, chosen: bool) -> str:
    mark = "*" if chosen else " "
    if cell is None:
        return f"{'declined':>14}{mark}"
    if cell["no_bet"]:
        return f"{'no bet':>14}{mark}"
    return f"{100 * cell['success']:6.1f}% {cell['expected']:7.2f}{mark}"


def odds_lines(m: dict) -> list[str]:
    lines = []
    for key, axis, fixed, chosen_value in (
        ("by_goal", "goals", f"loss limit {m['max_loss']:.2f}", m["goal"]),
        ("by_loss", "losses", f"goal {m['goal']:.2f}", m["max_loss"]),
    ):
        label = "goal" if axis == "goals" else "loss"
        lines.append(f"Exact chance of the goal and expected final balance, {fixed} (* = your settings):")
        lines.append("unit   " + "".join(f"{label + ' ' + format(v, 'g'):>14} " for v in m[axis]))
        for unit, row in zip(m["chips"], m[key], strict=True):
            cells = "".join(
                _cell(c, unit == m["unit"] and v == chosen_value) for c, v in zip(row, m[axis], strict=True)
            )
            lines.append(f"{unit:<7g}{cells}")
    return lines
