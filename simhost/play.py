"""Plays Brevanto live on the simulated table, then shows the analysis for the same settings.

    python simhost/play.py [--mode both] [--seed 1] [--out out] ...

Run as a script, this folder is the first entry of sys.path for this process
only, so the stand-in host modules (Rotavia, Live_Graph, pyautogui) are the
ones imported and never shadow real ones elsewhere.
"""

from __future__ import annotations

import argparse
import contextlib
import os
import re
import shutil
import signal
import sys
import tempfile

import charts
import command_line
import host_app
import live_session
import planner
import session_report
import session_settings
from command_line import OneLineParser, run_folder
from roulette_table import Clock
from session_settings import table_config
from words import money_text

MODES = session_settings.MODES
OPTION_OF = {
    "casino": "--casino",
    "table": "--table",
    "currency": "--currency",
    "base_unit": "--base-unit",
    "balance": "--balance",
    "goal": "--goal",
    "max_loss": "--max-loss",
    "pause_count": "--pause-count",
    "pause_minutes": "--pause-minutes",
    "mode": "--mode",
    "target_chance": "--target-chance",
    "chips": "--chips",
}


def build_parser(prog: str | None = None) -> OneLineParser:
    d = session_settings.DEFAULTS
    p = OneLineParser(
        prog=prog,
        description=__doc__.splitlines()[0],
        epilog=f"{command_line.EPILOG}\n\n{command_line.IN_THE_BROWSER}",
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    add = p.add_argument
    add("--casino", default=d["casino"], help="casino name (default: %(default)s)")
    add("--table", default=d["table"], help="table name (default: %(default)s)")
    add("--currency", default=d["currency"], help="currency of the account (default: %(default)s)")
    add(
        "--base-unit",
        default=d["base_unit"],
        metavar="AMOUNT",
        help="value of one betting unit; a bet is 20 units (default: %(default)s)",
    )
    add("--balance", default=d["balance"], metavar="AMOUNT", help="starting balance (default: %(default)s)")
    add(
        "--goal",
        default=d["goal"],
        metavar="AMOUNT",
        help="profit to reach; the session is won at balance + goal (default: %(default)s)",
    )
    add(
        "--max-loss",
        default=d["max_loss"],
        metavar="AMOUNT",
        help="loss limit: no bet may take the balance below balance - this (default: %(default)s)",
    )
    add(
        "--pause-count",
        default=d["pause_count"],
        metavar="N",
        help="pause after every N losing spins, counted until the balance is back at its best (Conservative "
        "pauses again after each winning spin that follows them, up to the next losing spin); "
        "0: never (default: %(default)s)",
    )
    add(
        "--pause-minutes",
        default=d["pause_minutes"],
        metavar="M",
        help="length of each pause in minutes (default: %(default)s)",
    )
    add(
        "--mode",
        default="both",
        metavar="MODE",
        help='"Agressive", "Conservative" or "both", one after the other (default: %(default)s)',
    )
    command_line.add_run_options(
        p,
        None,
        "wait for real, SPEED times faster than the table's clock (1: real time, 60: a minute "
        "a second); default: no waiting, an hour at the table plays in about a second",
    )
    add("--no-display", action="store_true", help="play without the live display (and so without pause countdowns)")
    add(
        "--target-chance",
        default=d["target_chance"],
        metavar="P",
        help="plan the bankroll: the smallest loss limit whose exact chance of the goal is at least P %% "
        "(for the base unit, and the best of the table's chips)",
    )
    add("--no-analysis", action="store_true", help="skip the analysis and the odds map")
    return p


def parse_args(argv=None) -> argparse.Namespace:
    """The options, converted and checked; a bad value ends the program with one line."""
    parser = build_parser()
    raw = parser.parse_args(argv)
    try:
        run = command_line.run_options(raw, "; leave the option out to play without waiting")
        args = session_settings.check(vars(raw), OPTION_OF, chips=run["chips"], both_modes_allowed=True)
    except session_settings.SettingError as refusal:
        parser.exit(2, f"{parser.prog}: {refusal}\n")
    vars(args).update(run, no_display=raw.no_display, no_analysis=raw.no_analysis)
    return args


class Indented:
    """Writes to `stream` with every line indented once, the strategy's own lines too."""

    def __init__(self, stream, prefix: str = "  ") -> None:
        self.stream, self.prefix, self.at_line_start = stream, prefix, True

    def write(self, text: str) -> int:
        for piece in re.split(r"([\r\n])", text):
            if piece in ("\r", "\n"):
                self.stream.write(piece)
                self.at_line_start = True
            elif piece:
                if self.at_line_start:
                    self.stream.write(self.prefix)
                    self.at_line_start = False
                self.stream.write(piece)
        return len(text)

    def flush(self) -> None:
        self.stream.flush()

    def isatty(self) -> bool:
        return getattr(self.stream, "isatty", lambda: False)()


def play_session(
    strategy, args: argparse.Namespace, mode: str, out_dir: str | None = None, stream=None
) -> host_app.Host:
    """One live session as the host plays it: the form writes the settings file, then the strategy runs."""
    clock = Clock(realtime=args.realtime is not None, speed=args.realtime or 1.0)
    host = host_app.Host(
        balance=args.balance,
        base_unit=args.base_unit,
        out_dir=out_dir or args.out,
        name=mode.lower(),
        config=table_config(args),
        seed=args.seed,
        clock=clock,
        display_stream=stream,
        chart=getattr(args, "chart", True),
        mode=mode,
        settings=args,
    )
    session_settings.write_form_data(args.appdata or os.environ["APPDATA"], args, mode)
    return live_session.play(strategy, args, host, live_stats=not args.no_display)


def session_header(strategy, args: argparse.Namespace, mode: str) -> list[str]:
    start = round(args.balance, 2)
    first_bet = strategy._units_per_bet * round(args.base_unit, 2)
    return [
        f"== {mode} session on {args.casino} / {args.table}, seed {args.seed} ==",
        f"  base unit {money_text(args.base_unit)} (first bet {first_bet:.2f}), "
        f"balance {start:.2f} {args.currency}, goal {args.goal:.2f} (won at {start + round(args.goal, 2):.2f}), "
        f"loss limit {args.max_loss:.2f} (no bet below {start - round(args.max_loss, 2):.2f})",
        f"  pauses: {session_settings.pause_meaning(args.pause_count, args.pause_minutes, mode)}",
    ]


def play_sessions(strategy, args: argparse.Namespace, folder: str) -> int:
    """Each mode's session in turn, with its result; the number of faults found."""
    faults = 0
    for mode in MODES if args.mode == "both" else (args.mode,):
        print("\n" + "\n".join(session_header(strategy, args, mode)), flush=True)
        out = Indented(sys.stdout)
        with contextlib.redirect_stdout(out):
            host = play_session(strategy, args, mode, out_dir=folder, stream=out)
            ending, reason = session_report.end_reason(strategy, args, mode, host, not args.no_display)
            summary = session_report.result_summary(host, args, reason)
            print("\n".join(session_report.result_lines(summary, bool(args.warnings))))
            print(f"chart:  {host.chart_path or '(none)'}")
            print(f"e-mail: {host.email_path}")
        faults += len(host.audit.faults) + len(host.table.refused) + (ending == "unexplained")
    print(f"record: {os.path.join(folder, 'sessions.csv')} (and the spin and balance lists in balances.txt)")
    kept = "" if args.appdata_given else " (in a temporary folder, removed at the end; --appdata keeps it)"
    print(f"settings file: {session_settings.settings_file(args.appdata)}{kept}")
    return faults


def show_analysis(strategy, args: argparse.Namespace, folder: str) -> None:
    print("\n== Analysis for the same settings ==", flush=True)
    with contextlib.redirect_stdout(Indented(sys.stdout)):
        chips_host = host_app.Host(
            balance=args.balance, base_unit=args.base_unit, out_dir=folder, name="analysis", config=table_config(args)
        )
        analysis = session_report.analysis(strategy, args, chips_host)
        odds = session_report.odds_map(strategy, args)
        print("\n".join(session_report.analysis_lines(analysis, args, odds)))
        plan_png = None
        if args.target_chance is not None:
            plan = planner.plan(strategy, args, args.target_chance)
            print("\n".join(planner.plan_lines(plan, lambda why: session_report.exact_words(why, args))))
            plan_png = charts.save_plan_png(plan, os.path.join(folder, "plan.png"))
        path = charts.save_odds_png(odds, os.path.join(folder, "odds.png"))
        print("\n".join(session_report.odds_lines(odds)))
        print(f"odds map: {path or '(none: matplotlib is not installed)'}")
        if plan_png:
            print(f"planner's curve: {plan_png}")


def main(argv=None) -> int:
    args = parse_args(argv)
    if args.check_only:
        return 0
    for warning in args.warnings:
        print(warning)
    signal.signal(signal.SIGTERM, lambda signum, frame: sys.exit(128 + signum))  # a kill cleans up too
    args.appdata_given = args.appdata is not None
    args.appdata = args.appdata or tempfile.mkdtemp(prefix="brevanto-appdata-")
    os.environ["APPDATA"] = args.appdata
    folder = None
    try:
        import Brevanto

        folder = run_folder(args.out, args.mode, args.seed)
        faults = play_sessions(Brevanto, args, folder)
        if not args.no_analysis:
            show_analysis(Brevanto, args, folder)
        return 1 if faults else 0
    except KeyboardInterrupt:
        command_line.remove_if_empty(folder)
        print("\nStopped with Ctrl+C.", flush=True)
        return 130
    finally:
        if not args.appdata_given:
            shutil.rmtree(args.appdata, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
