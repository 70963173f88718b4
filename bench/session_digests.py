"""Digests of whole long live sessions and analysis results, to hold two builds
of Brevanto against each other: a change that keeps the behaviour prints the
same lines before and after.

    .venv/bin/python bench/session_digests.py

Each live session plays on the recording host of tests/support with seeded
spins (both modes, pauses with their countdowns, the live display); its line
is the number of host calls and the SHA-256 of the whole trace, every call
with its arguments.  The analysis lines are success percentages and exact
odds after fixed seeds.  The module used is the one on the path (installed,
or PYTHONPATH).
"""

from __future__ import annotations

import datetime
import hashlib
import os
import random
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# The test stand-ins, then the host interface table they are built from.
sys.path += [os.path.join(os.path.dirname(HERE), "tests", "support"), os.path.join(os.path.dirname(HERE), "simhost")]

import Brevanto  # noqa: E402 - after the stand-in host modules are on the path
import hostfake  # noqa: E402
from host_interface import stand_ins  # noqa: E402

SESSIONS = [
    # mode, seed, base unit, goal, pause count
    ("Agressive", 1, 0.01, 250.0, 3),
    ("Agressive", 4, 0.01, 250.0, 3),
    ("Conservative", 1, 0.01, 150.0, 3),
    ("Conservative", 4, 0.05, 500.0, 3),
    ("Agressive", 7, 0.125, 400.0, 2),
    ("Conservative", 7, 0.03, 300.0, 1),
]
ANALYSIS_SEEDS = [1, 2, 3]
ANALYSIS_ARGS = [(0.1, 100, 10, 50), (0.2, 100, 10, 50), (0.05, 200, 30, 100), (1, 100, 10, 50)]


def live_session(mode, seed, base_unit, goal, pause_count):
    host = hostfake.HostFake()
    hostfake.install(host)
    rng = random.Random(seed)
    host.script("max_bets", [10.0, 50.0, 10.0])
    host.script("can_I_bet", True)
    host.script("bet_time_closed", True)
    host.script("result_check", lambda casino, table, one: rng.randrange(37))
    today = hostfake.FakeDateTimeModule(datetime.date(2025, 3, 5))
    with stand_ins(Brevanto, time=host.clock, datetime=today):
        Brevanto.Brevanto_Strategy(
            "Casino",
            "Table",
            "USD",
            base_unit,
            5000.0,
            goal,
            5000.0,
            [pause_count, 1, mode],
            "player@example.com",
            "v7",
            True,
        )
    digest = hashlib.sha256()
    for call in host.trace:
        digest.update(repr(call).encode())
    return len(host.trace), digest.hexdigest()


def main() -> None:
    try:
        for session in SESSIONS:
            calls, digest = live_session(*session)
            print(f"session {session}: {calls} calls, sha256 {digest}")
    finally:
        hostfake.install(None)
    for args in ANALYSIS_ARGS:
        for seed in ANALYSIS_SEEDS:
            random.seed(seed)
            percentage = Brevanto.Brevanto_Percentage(*args, True)
            state = hashlib.sha256(repr(random.getstate()).encode()).hexdigest()[:16]
            print(f"percentage {args} seed {seed}: {percentage} (generator state {state})")
        print(f"exact {args}: {Brevanto.Brevanto_Exact_Percentage(*args)!r}")


if __name__ == "__main__":
    main()
