"""Plays Brevanto live on the simulated table, then shows the analysis for the same settings.

    python simhost/play.py [--mode both] [--seed 1] [--out out] ...

This folder goes on sys.path for this process only, so the stand-in host
modules (Rotavia, Live_Graph, pyautogui) never shadow real ones elsewhere.
"""

from __future__ import annotations

import argparse
import contextlib
import json
import os
import random
import sys
import tempfile
import types

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import host_app  # noqa: E402
import live_view  # noqa: E402
from roulette_table import Clock, TableConfig  # noqa: E402

MODES = ("Agressive", "Conservative")
VERSION = "simhost-1"


def parse_args(argv=None) -> argparse.Namespace:
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--casino", default="Demo Casino")
    p.add_argument("--table", default="European Roulette")
    p.add_argument("--currency", default="USD")
    p.add_argument("--base-unit", type=float, default=0.1)
    p.add_argument("--balance", type=float, default=100.0, help="starting balance")
    p.add_argument("--goal", type=float, default=10.0)
    p.add_argument("--max-loss", type=float, default=60.0, help="loss limit")
    p.add_argument("--pause-count", type=int, default=2, help="pause after this many losing spins (0: never)")
    p.add_argument("--pause-minutes", type=int, default=6)
    p.add_argument("--mode", choices=MODES + ("both",), default="both")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--chips", type=lambda s: tuple(float(v) for v in s.split(",")),
                   default=TableConfig().chips, help="the table's chip values, comma-separated")
    p.add_argument("--email", default="player@example.com", help="where the summary e-mail is addressed")
    p.add_argument("--out", default="out", help="folder for the chart, the record and the e-mail")
    p.add_argument("--appdata", help="APPDATA folder for the settings file (default: a temporary one)")
    p.add_argument("--realtime", type=float, metavar="SPEED", default=0.0,
                   help="wait for real (1 = real speed, 10 = ten times faster); default: no waiting")
    p.add_argument("--no-display", action="store_true", help="play without the live display")
    p.add_argument("--no-analysis", action="store_true")
    return p.parse_args(argv)


def table_config(args: argparse.Namespace) -> TableConfig:
    return TableConfig(chips=args.chips, instant=args.table == "Instant Roulette")


def write_settings(appdata: str, pause_count: int, pause_minutes: int, mode: str) -> str:
    """The host's form stores its pause and mode fields as text in form_data.txt."""
    folder = os.path.join(appdata, "Orvenna_Roulette")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "form_data.txt")
    with open(path, "w") as f:
        json.dump({"pause": str(pause_count), "mins": str(pause_minutes), "option_menu_mode": mode}, f)
    return path


@contextlib.contextmanager
def wired(strategy, host: host_app.Host):
    """Points the strategy module's host, display, screen and clock at `host` for the block."""
    names = ("Rotavia", "LiveGraph", "pyautogui", "time")
    saved = {n: getattr(strategy, n) for n in names}
    strategy.Rotavia = host_app
    strategy.LiveGraph = live_view.LiveGraph
    strategy.pyautogui = types.SimpleNamespace(size=host_app.screen_size)
    strategy.time = host.clock
    host_app.install(host)
    try:
        yield host
    finally:
        for n, v in saved.items():
            setattr(strategy, n, v)
        host_app.install(None)


def play_session(strategy, args: argparse.Namespace, mode: str, stream=None) -> host_app.Host:
    clock = Clock(realtime=args.realtime > 0, speed=args.realtime or 1.0)
    host = host_app.Host(balance=args.balance, base_unit=args.base_unit, out_dir=args.out, name=mode.lower(),
                         config=table_config(args), seed=args.seed, clock=clock,
                         display_stream=stream, chart=getattr(args, "chart", True))
    write_settings(args.appdata, args.pause_count, args.pause_minutes, mode)
    with wired(strategy, host):
        strategy.Brevanto_Strategy(args.casino, args.table, args.currency, args.base_unit, args.balance,
                                   args.goal, args.max_loss, 0, args.email, VERSION, not args.no_display)
    return host


def describe(host: host_app.Host, currency: str) -> list[str]:
    record = host.record or []
    spins = host.saved_lists[0][-1] - 1 if host.saved_lists else 0
    lines = [f"Result: {record[7]}, balance {record[6]:.2f} {currency} after {spins} spins, "
             f"{record[8]} on the table clock ({host.pauses} pauses, "
             f"{host.counts.get('click_on_black', 0)} black-and-undo)"]
    lines.append(host.audit.summary())
    lines += [f"  {f}" for f in host.audit.findings[:20]]
    lines += [f"  refused by the table: {r}" for r in host.table.refused[:20]]
    lines.append(f"chart:  {host.chart_path or '(none)'}")
    lines.append(f"record: {host.record_path}")
    lines.append(f"e-mail: {host.email_path}")
    return lines


def analysis(strategy, args: argparse.Namespace) -> list[str]:
    random.seed(args.seed)
    host = host_app.Host(balance=args.balance, base_unit=args.base_unit, out_dir=args.out, name="analysis",
                         config=table_config(args))
    chips = list(args.chips)
    settings = (args.balance, args.goal, args.max_loss)
    with wired(strategy, host):
        pct = strategy.Brevanto_Percentage(args.base_unit, *settings, False)
        lines = [f"Chance of reaching the goal with base unit {args.base_unit}: {pct:.2f} % (10000 simulated sessions)"]
        unit, pct = strategy.Brevanto_Optimal_Base_Unit(args.casino, args.table, args.currency, *settings)
        lines.append(f"Best base unit among the table's chips {chips}: {unit} ({pct:.2f} %)")
        try:
            odds = strategy.Brevanto_Session_Odds(args.base_unit, *settings)
            lines.append(f"Exact chance with base unit {args.base_unit}: {100 * odds['success_probability']:.4f} %"
                         f" (loss limit {100 * odds['loss_limit_probability']:.4f} %, "
                         f"{odds['expected_spins']:.1f} spins and a final balance of "
                         f"{odds['expected_final_balance']:.2f} expected)")
            unit, pct = strategy.Brevanto_Exact_Optimal_Base_Unit(args.casino, args.table, args.currency, *settings)
            lines.append(f"Best base unit by the exact chance: {unit} ({pct:.4f} %)")
        except ValueError as refusal:  # beyond what the exact analysis covers within its budget
            lines.append(f"Exact analysis: {refusal}")
    return lines


def main(argv=None) -> int:
    args = parse_args(argv)
    args.appdata = args.appdata or tempfile.mkdtemp(prefix="brevanto-appdata-")
    os.environ["APPDATA"] = args.appdata
    import Brevanto

    faults = 0
    for mode in MODES if args.mode == "both" else (args.mode,):
        print(f"\n== {mode} session: {args.casino} / {args.table}, base unit {args.base_unit}, balance "
              f"{args.balance:.2f}, goal {args.goal:.2f}, loss limit {args.max_loss:.2f}, pause "
              f"{args.pause_count} x {args.pause_minutes} min, seed {args.seed} ==", flush=True)
        host = play_session(Brevanto, args, mode, stream=sys.stdout)
        print("\n".join(describe(host, args.currency)))
        faults += len(host.audit.faults) + len(host.table.refused)
    print(f"settings file: {os.path.join(args.appdata, 'Orvenna_Roulette', 'form_data.txt')}")
    if not args.no_analysis:
        print("\n== Analysis for the same settings ==", flush=True)
        print("\n".join(analysis(Brevanto, args)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
