"""What the demo's analysis costs with the bankroll planner on, beside what it costs without.

    .venv/bin/python bench/bench_demo_analysis.py [--repeat 5]

For the demo's default settings (and a larger session) it times, best of
--repeat runs in this one process, the analysis the demo shows after a
session (sampled and exact chance, best unit both ways, the odds map) without
and with the planner (--target-chance 70), and the planner alone; the
planner's budget is one second for the whole analysis.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path[:0] = [os.path.join(os.path.dirname(HERE), "simhost")]  # the simulated host's stand-ins and the demo

import Brevanto  # noqa: E402
import host_app  # noqa: E402
import planner  # noqa: E402
import session_report  # noqa: E402
import session_settings  # noqa: E402

BUDGET_SECONDS = 1.0
CASES = {
    "defaults (unit 0.1, balance 100, goal 10, loss limit 60)": {},
    "unit 0.05, balance 500, goal 50, loss limit 300": {
        "base_unit": "0.05",
        "balance": "500",
        "goal": "50",
        "max_loss": "300",
    },
}


def best_of(repeat: int, call) -> float:
    times = []
    for _ in range(repeat):
        started = time.perf_counter()
        with contextlib.redirect_stdout(io.StringIO()):
            call()
        times.append(time.perf_counter() - started)
    return min(times)


def analysis(s):
    chips_host = host_app.Host(balance=s.balance, base_unit=s.base_unit, out_dir="unused", name="analysis")
    session_report.analysis(Brevanto, s, chips_host)
    session_report.odds_map(Brevanto, s)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    repeat = parser.parse_args().repeat
    within = True
    for name, raw in CASES.items():
        s = session_settings.check(
            dict(raw, target_chance="70"), chips=(0.01, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 25, 100)
        )
        s.seed = 1
        without = best_of(repeat, lambda s=s: analysis(s))
        plan = best_of(repeat, lambda s=s: planner.plan(Brevanto, s, s.target_chance))
        total = without + plan
        within &= total <= BUDGET_SECONDS
        print(
            f"{name}: analysis {without * 1e3:.0f} ms, planner {plan * 1e3:.0f} ms, with the planner "
            f"{total * 1e3:.0f} ms ({total / without:.2f}x; budget {BUDGET_SECONDS * 1e3:.0f} ms)"
        )
    return 0 if within else 1


if __name__ == "__main__":
    sys.exit(main())
