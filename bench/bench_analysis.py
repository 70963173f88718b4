"""Benchmark of the analysis entry points (a script, not a test).

Runs, side by side and after the same seed:
  (a) Brevanto_Percentage(0.1, 100, 10, 50, True) and Brevanto_Optimal_Base_Unit
      over the chips 0.1, 0.2, 0.5, 1, 2, 5 with (100, 10, 50), on the native
      route (the interpreter's generator drawn natively);
  (b) the same on the per-call route (a getrandbits(6) call into Python per
      draw), forced by a trivial random.Random subclass instance, seeded
      alike, as the module's `random`;
  (c) the same computations in plain Python (tests/support/plain_session.py, drawing
      with random.randrange(37));
  (d) three floors, by the helper extension built from bench/CMakeLists.txt:
      the same number of getrandbits(6) calls made from C++ (the per-call
      route's floor), and the same number of Mersenne Twister outputs
      generated natively a block at a time, by the portable generator (MT
      floor) and by the SIMD build the module runs (block floor: the native
      route's floor, at this processor's vector width);
and prints the success counts and generator states of every route (they
must be identical), spins per second, and the ratios.

    python bench/bench_analysis.py [--seed S] [--repeat N] [--build-dir DIR] [--check-engines CASES]

Brevanto must be importable (installed, or on PYTHONPATH).  The host modules
are the test stand-ins from tests/support.
"""

from __future__ import annotations

import argparse
import contextlib
import importlib
import io
import os
import random
import subprocess
import sys
import tempfile
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path[:0] = [HERE, os.path.join(ROOT, "tests", "support"), os.path.join(ROOT, "simhost")]

import hostfake  # noqa: E402
import plain_session  # noqa: E402

CHIPS = [0.1, 0.2, 0.5, 1, 2, 5]
ARGS = (100, 10, 50)  # initial_balance, goal, max_loss


def build_floor(build_dir: str):
    """Configure and build the helper extension; returns the imported module."""
    import pybind11

    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        subprocess.run(
            [
                "cmake",
                "-S",
                HERE,
                "-B",
                build_dir,
                "-DCMAKE_BUILD_TYPE=Release",
                f"-DPython_EXECUTABLE={sys.executable}",
                f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
            ],
            check=True,
            stdout=subprocess.DEVNULL,
        )
    subprocess.run(["cmake", "--build", build_dir, "--config", "Release"], check=True, stdout=subprocess.DEVNULL)
    for candidate in (build_dir, os.path.join(build_dir, "Release")):
        if candidate not in sys.path:
            sys.path.insert(0, candidate)
    return importlib.import_module("_brevanto_floor")


class Plain(random.Random):
    """Its getrandbits is random.Random's C method, but the exact-type test
    sends the module down the per-call route."""


def best_times(runs, repeat: int):
    """The best of `repeat` timings of each run, given as (setup, call): setup()
    untimed, then call() timed; in interleaved rounds, so that a noisy machine
    affects all alike.  Returns (times, results of the last round)."""
    best = [float("inf")] * len(runs)
    results = [None] * len(runs)
    for _ in range(repeat):
        for i, (setup, call) in enumerate(runs):
            setup()
            start = time.perf_counter()
            results[i] = call()
            best[i] = min(best[i], time.perf_counter() - start)
    return best, results


def counted_draws(Brevanto, function, seed: int):
    """Runs function() with a counting getrandbits on the module; (calls, spins)."""
    counts = {"calls": 0, "spins": 0}
    real = random.getrandbits

    def getrandbits(k):
        value = real(k)
        counts["calls"] += 1
        if value < 37:
            counts["spins"] += 1
        return value

    saved = Brevanto.random
    Brevanto.random = types.SimpleNamespace(getrandbits=getrandbits)
    try:
        random.seed(seed)
        function()
    finally:
        Brevanto.random = saved
    return counts["calls"], counts["spins"]


def per_call_route(Brevanto, call, seed):
    """call() with a Plain instance seeded with `seed` as the module's random;
    returns (result, the instance's state afterwards)."""
    generator = Plain(seed)
    saved = Brevanto.random
    Brevanto.random = generator
    try:
        return call(), generator.getstate()
    finally:
        Brevanto.random = saved


def parse_options():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--repeat", type=int, default=25, help="timings per measurement (best is kept)")
    parser.add_argument("--plain-repeat", type=int, default=2)
    parser.add_argument("--build-dir", default=os.path.join(tempfile.gettempdir(), "brevanto-bench-build"))
    parser.add_argument(
        "--check-engines",
        type=int,
        default=200000,
        metavar="CASES",
        help="random sessions for the C++ cross-check of the two engines (0: skip)",
    )
    return parser.parse_args()


def routes_agree(Brevanto, seed: int) -> bool:
    """The same results and the same draws on every route: per-candidate
    success counts, and the generator's state afterwards."""
    admitted = [c for c in CHIPS if c <= ARGS[1] and c <= ARGS[0] and c <= ARGS[2]]
    random.seed(seed)
    native_counts = [round(Brevanto.Brevanto_Percentage(c, *ARGS, True) * 100) for c in admitted]
    native_state = random.getstate()
    per_call_counts, per_call_state = per_call_route(
        Brevanto, lambda: [round(Brevanto.Brevanto_Percentage(c, *ARGS, True) * 100) for c in admitted], seed
    )
    random.seed(seed)
    plain_counts = [plain_session.success_count(c, *ARGS) for c in admitted]
    plain_state = random.getstate()
    same_states = native_state == per_call_state == plain_state
    print(
        f"success counts per admitted chip {admitted}:\n  native {native_counts}\n  per-call {per_call_counts}\n"
        f"  plain {plain_counts}\n  generator states equal: {same_states}"
    )
    return native_counts == per_call_counts == plain_counts and same_states


def measure(Brevanto, floor, name, ours, plain, options):
    """One workload on every route and its floors, side by side in
    interleaved rounds; a row of the tables."""
    seed = options.seed
    interpreter_random = Brevanto.random
    plain_generator = Plain()

    def seed_random():
        Brevanto.random = interpreter_random
        random.seed(seed)

    def seed_plain():
        plain_generator.seed(seed)
        Brevanto.random = plain_generator

    with contextlib.redirect_stdout(io.StringIO()):  # the progress lines of the timed calls
        calls, spins = counted_draws(Brevanto, ours, seed)
        random.seed(seed)
        start_state = random.getstate()[1]
        try:
            times, results = best_times(
                [
                    (seed_random, ours),
                    (seed_plain, ours),
                    (seed_random, lambda: floor.draw_calls(random.getrandbits, calls)),
                    (seed_random, lambda: floor.native_outputs(start_state, calls)),
                    (seed_random, lambda: floor.block_floor(start_state, calls)),
                ],
                options.repeat,
            )
        finally:
            Brevanto.random = interpreter_random
        (t_plain,), (r_plain,) = best_times([(seed_random, plain)], options.plain_repeat)
    return {
        "name": name,
        "spins": spins,
        "calls": calls,
        "times": dict(zip(("native", "per-call", "calls floor", "MT floor", "block floor"), times, strict=True)),
        "plain": t_plain,
        "results": (results[0], results[1], r_plain),
    }


def print_rows(rows, level: str) -> None:
    print(f"SIMD build in force: {level}")
    print(
        f"{'workload':42} {'spins':>8} {'draws':>8} {'native':>9} {'per-call':>9} {'plain':>9} "
        f"{'calls floor':>11} {'MT floor':>9} {'block floor':>11}   (ms)"
    )
    for row in rows:
        t = row["times"]
        print(
            f"{row['name']:42} {row['spins']:8d} {row['calls']:8d} {t['native'] * 1e3:9.3f} "
            f"{t['per-call'] * 1e3:9.3f} {row['plain'] * 1e3:9.1f} {t['calls floor'] * 1e3:11.3f} "
            f"{t['MT floor'] * 1e3:9.3f} {t['block floor'] * 1e3:11.3f}"
        )
    print(
        f"{'workload':42} {'Mspin/s native':>14} {'native/block floor':>18} {'calls floor/native':>18} "
        f"{'plain/native':>12} {'per-call/native':>15}"
    )
    for row in rows:
        t = row["times"]
        native, per_call, plain = row["results"]
        print(
            f"{row['name']:42} {row['spins'] / t['native'] / 1e6:14.1f} {t['native'] / t['block floor']:18.2f} "
            f"{t['calls floor'] / t['native']:18.2f} {row['plain'] / t['native']:12.0f} "
            f"{t['per-call'] / t['native']:15.2f}   result {native!r} (per-call {per_call!r}, plain {plain!r})"
        )
    print("goals: native/block floor <= 5 (percentage) and <= 7 (optimal unit), plain/native >= 300")


def main() -> int:
    options = parse_options()
    host = hostfake.HostFake()
    host.script("get_base_units", list(CHIPS))
    hostfake.install(host)
    import Brevanto

    floor = build_floor(options.build_dir)
    floor.choose_level(Brevanto.simd_level)  # the floor at the module's own vector width
    all_ok = routes_agree(Brevanto, options.seed)
    workloads = {
        "Percentage(0.1, 100, 10, 50)": (
            lambda: Brevanto.Brevanto_Percentage(0.1, *ARGS, True),
            lambda: plain_session.success_percentage(0.1, *ARGS),
        ),
        "Optimal_Base_Unit(6 chips, 100, 10, 50)": (
            lambda: Brevanto.Brevanto_Optimal_Base_Unit("casino", "table", "EUR", *ARGS),
            lambda: plain_session.optimal_base_unit(CHIPS, *ARGS),
        ),
    }
    rows = [measure(Brevanto, floor, name, ours, plain, options) for name, (ours, plain) in workloads.items()]
    all_ok = all_ok and all(len(set(row["results"])) == 1 for row in rows)
    print_rows(rows, Brevanto.simd_level)

    if options.check_engines:
        report = floor.check_engines(options.check_engines, options.seed)
        print(
            f"engine cross-check: {report['cases']} sessions ({report['planned']} planned in cents, "
            f"{report['spins']} spins), mismatches: {len(report['mismatches'])}"
        )
        all_ok = all_ok and not report["mismatches"]

    print("identical on every route:", "yes" if all_ok else "NO")
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
