"""The command line both demos share: one-line refusals, the options of a run, its folder.

The session's own settings are checked by session_settings.py; this module
adds what a run has besides them (seed, chips, e-mail, folders, speed).
"""

from __future__ import annotations

import argparse
import contextlib
import datetime
import os

import session_settings

EPILOG = "\n".join(
    [
        "Names that change what the strategy does:",
        *(f"  {name}: {what}" for name, what in session_settings.SPECIAL_NAMES.items()),
        "",
        session_settings.BLACK_AND_UNDO,
        "",
        "Each run writes into its own folder under --out, named by time, mode and seed: the balance chart of",
        "each session, sessions.csv (one record per session, with a header), balances.txt, the e-mail of each",
        "session and odds.png. The settings file is <APPDATA>/Orvenna_Roulette/form_data.txt.",
    ]
)
# Each demo's --help points at the other one.
IN_THE_BROWSER = "The same session on the host's page, in a browser: bash scripts/demo.sh --browser [options]."
IN_THE_TERMINAL = "The same session in the terminal: bash scripts/demo.sh [options]."


class OneLineParser(argparse.ArgumentParser):
    """Refusals are one line: what was wrong, and where to look.

    Started by scripts/demo.sh, a demo names that command (BREVANTO_DEMO_COMMAND)
    in its usage and its refusals, not the program the script runs."""

    def __init__(self, *args, **kwargs) -> None:
        if kwargs.get("prog") is None:
            kwargs["prog"] = os.environ.get("BREVANTO_DEMO_COMMAND") or None
        super().__init__(*args, **kwargs)

    def error(self, message: str):
        self.exit(2, f"{self.prog}: {message} (see --help)\n")


def add_run_options(p: argparse.ArgumentParser, realtime_default: str | None, realtime_help: str) -> None:
    """The options that a run has apart from the session's settings, shared by both demos."""
    add = p.add_argument
    add("--seed", default="1", help="seed of the wheel and of the analysis (default: %(default)s)")
    add(
        "--chips",
        default=",".join(f"{c:g}" for c in session_settings.CHIPS),
        metavar="LIST",
        help="the table's chip values, comma-separated (default: %(default)s)",
    )
    add("--email", default=session_settings.EMAIL, help="where the summary e-mail is addressed (default: %(default)s)")
    add(
        "--out",
        default="out",
        metavar="FOLDER",
        help="folder under which each run makes its own folder (default: %(default)s)",
    )
    add("--appdata", metavar="FOLDER", help="APPDATA folder for the settings file (default: a temporary one)")
    add("--realtime", default=realtime_default, metavar="SPEED", help=realtime_help)
    add("--check-only", action="store_true", help="check the options and stop (demo.sh does this before building)")


def run_options(raw: argparse.Namespace, realtime_hint: str = "") -> dict:
    """The run's options converted and checked (SettingError at the first bad one)."""
    realtime = None if raw.realtime is None else session_settings.speed("--realtime", raw.realtime, realtime_hint)
    return {
        "seed": session_settings.whole_number("--seed", raw.seed, None, "the seed is a whole number, such as 7"),
        "chips": session_settings.parse_chips("--chips", raw.chips),
        "email": raw.email,
        "realtime": realtime,
        "out": session_settings.writable_folder("--out", raw.out),
        "appdata": session_settings.writable_folder("--appdata", raw.appdata) if raw.appdata else None,
        "check_only": raw.check_only,
    }


def remove_if_empty(folder: str | None) -> None:
    """A run stopped before it wrote anything leaves no folder behind."""
    if folder is not None:
        with contextlib.suppress(OSError):  # not empty (it keeps what was written), or gone
            os.rmdir(folder)


def run_folder(parent: str, mode: str, seed: int, now: datetime.datetime | None = None) -> str:
    """A folder of its own for this run, named by time, mode and seed."""
    stamp = (now or datetime.datetime.now()).strftime("%Y%m%d-%H%M%S")
    base = os.path.join(parent, f"{stamp}-{mode.lower()}-seed{seed}")
    folder, n = base, 1
    while True:
        try:
            os.makedirs(folder)
            return folder
        except FileExistsError:
            n += 1
            folder = f"{base}-{n}"
