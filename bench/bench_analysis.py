"""Benchmark of the analysis entry points (a script, not a test).

Runs, side by side and after the same seed:
  (a) Brevanto_Percentage(0.1, 100, 10, 50, True) and Brevanto_Optimal_Base_Unit
      over the chips 0.1, 0.2, 0.5, 1, 2, 5 with (100, 10, 50);
  (b) the same computations in plain Python (tests/support/plain_session.py, drawing
      with random.randrange(37)), which must give identical success counts;
  (c) the floor: the same number of getrandbits(6) calls made from C++ alone,
      by the helper extension built from bench/CMakeLists.txt.
and prints spins per second and the ratios ours / plain Python and ours / floor.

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
sys.path[:0] = [HERE, os.path.join(ROOT, "tests", "support")]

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
                "cmake", "-S", HERE, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                f"-DPython_EXECUTABLE={sys.executable}", f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
            ],
            check=True, stdout=subprocess.DEVNULL,
        )
    subprocess.run(["cmake", "--build", build_dir, "--config", "Release"], check=True, stdout=subprocess.DEVNULL)
    for candidate in (build_dir, os.path.join(build_dir, "Release")):
        if candidate not in sys.path:
            sys.path.insert(0, candidate)
    return importlib.import_module("_brevanto_floor")


def best_times(functions, seed: int, repeat: int):
    """The best of `repeat` timings of each function() after random.seed(seed),
    taken in interleaved rounds so that a noisy machine affects all alike;
    returns (times, results)."""
    best = [float("inf")] * len(functions)
    results = [None] * len(functions)
    for _ in range(repeat):
        for i, function in enumerate(functions):
            random.seed(seed)
            start = time.perf_counter()
            results[i] = function()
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


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=20261222)
    parser.add_argument("--repeat", type=int, default=25, help="timings per measurement (best is kept)")
    parser.add_argument("--plain-repeat", type=int, default=2)
    parser.add_argument("--build-dir", default=os.path.join(tempfile.gettempdir(), "brevanto-bench-build"))
    parser.add_argument("--check-engines", type=int, default=200000, metavar="CASES",
                        help="random sessions for the C++ cross-check of the two engines (0: skip)")
    options = parser.parse_args()

    host = hostfake.HostFake()
    host.script("get_base_units", list(CHIPS))
    hostfake.install(host)
    import Brevanto

    floor = build_floor(options.build_dir)
    seed = options.seed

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

    # The same results and the same draws: per-candidate success counts, the
    # chosen unit, and the generator's state afterwards.
    random.seed(seed)
    ours_counts = [round(Brevanto.Brevanto_Percentage(c, *ARGS, True) * 100) for c in CHIPS if c <= ARGS[1] and c <= ARGS[0] and c <= ARGS[2]]
    ours_state = random.getstate()
    random.seed(seed)
    plain_counts = [plain_session.success_count(c, *ARGS) for c in CHIPS if c <= ARGS[1] and c <= ARGS[0] and c <= ARGS[2]]
    plain_state = random.getstate()
    identical = ours_counts == plain_counts and ours_state == plain_state
    print(f"success counts per admitted chip: ours {ours_counts}, plain {plain_counts}, "
          f"generator state equal: {ours_state == plain_state}")

    all_ok = identical
    print(f"{'workload':42} {'spins':>9} {'calls':>9} {'ours s':>9} {'plain s':>9} {'floor s':>9} "
          f"{'ours Mspin/s':>12} {'plain Mspin/s':>13} {'floor Mspin/s':>13} {'plain/ours':>10} {'ours/floor':>10}")
    for name, (ours, plain) in workloads.items():
        with contextlib.redirect_stdout(io.StringIO()):  # the progress lines of the timed calls
            calls, spins = counted_draws(Brevanto, ours, seed)
            (t_ours, t_floor), (r_ours, _) = best_times(
                [ours, lambda: floor.draw_calls(random.getrandbits, calls)], seed, options.repeat)
        (t_plain,), (r_plain,) = best_times([plain], seed, options.plain_repeat)
        same = r_ours == r_plain
        all_ok = all_ok and same
        print(f"{name:42} {spins:9d} {calls:9d} {t_ours:9.4f} {t_plain:9.4f} {t_floor:9.4f} "
              f"{spins / t_ours / 1e6:12.2f} {spins / t_plain / 1e6:13.2f} {spins / t_floor / 1e6:13.2f} "
              f"{t_plain / t_ours:10.1f} {t_ours / t_floor:10.3f}   result {r_ours!r} (plain {r_plain!r})")

    if options.check_engines:
        report = floor.check_engines(options.check_engines, seed)
        print(f"engine cross-check: {report['cases']} sessions ({report['planned']} planned in cents, "
              f"{report['spins']} spins), mismatches: {len(report['mismatches'])}")
        all_ok = all_ok and not report["mismatches"]

    print("identical to plain Python:", "yes" if all_ok else "NO")
    return 0 if all_ok else 1


if __name__ == "__main__":
    sys.exit(main())
