"""Benchmark of the exact analysis (a script, not a test).

Prints:
  (a) Brevanto_Exact_Percentage against one Brevanto_Percentage call (10000
      simulated sessions) for (0.1, 100, 10, 50), which is the faster;
  (b) Brevanto_Session_Odds over a grid of two-decimal units of 0.1 to 5,
      goals 10 to 100 and loss limits 50 to 500: the time, the states
      expanded, the nanoseconds per state and the estimate against the states
      expanded (goals: at most 50 ns a state, the estimate within 2x, the
      slowest case within 100 ms);
  (b') the grid's largest chain, (0.1, 1000, 100, 500), on one thread and
      on every core (goal: at most 4 ms on every core);
  (c) Brevanto_Exact_Optimal_Base_Unit over the chips 0.1, 0.2, 0.5, 1, 2, 5
      on one thread and on every core, with the same answer (goal: at most
      8 ms at (1000, 100, 500) on every core);
  (d) with --simulated N (default 10**6, 0 to skip), the exact percentage next
      to N simulated sessions of Brevanto_Simulator for a dozen parameter
      sets, in standard errors.

    python bench/bench_exact.py [--repeat R] [--simulated N] [--seed S]

Brevanto must be importable (installed, or on PYTHONPATH).  The host modules
are the test stand-ins from tests/support.
"""

from __future__ import annotations

import argparse
import math
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
# The test stand-ins first, then the host interface table they are built from.
sys.path[:0] = [os.path.join(ROOT, "tests", "support"), os.path.join(ROOT, "simhost")]

import hostfake  # noqa: E402

hostfake.install(hostfake.HostFake())
import Brevanto  # noqa: E402

REFERENCE = (0.1, 100, 10, 50)
GRID_UNITS = (0.1, 0.2, 0.25, 0.5, 1, 2, 5)
GRID_GOALS = (10, 50, 100)
GRID_LOSS_LIMITS = (50, 100, 200, 500)
INITIAL_BALANCE = 1000
LIMIT_SECONDS = 0.1
LIMIT_NS_PER_STATE = 50
LIMIT_ONE_CHAIN_SECONDS = 0.004  # the largest chain of the grid on every core
LIMIT_OPTIMAL_SECONDS = 0.008  # the search over the chips at (1000, 100, 500) on every core
CHIPS = (0.1, 0.2, 0.5, 1, 2, 5)
OPTIMAL_AMOUNTS = ((100, 10, 50), (1000, 100, 500))
SIMULATED_SETS = (
    (0.1, 100, 10, 50),
    (0.125, 100, 5, 20),
    (0.015, 10, 0.5, 2),
    (0.1, 100, 5, 2),
    (0.1, 100, 0, 50),
    (0.1, 100, 5, 1.99),
    (0.1, 100, 100, 10),
    (1, 1000, 50, 200),
    (0.5, 100, 20, 75),
    (0.2, 50, 10, 30),
    (0.05, 20, 3, 10),
    (0.25, 100, 10, 60),
    (2, 500, 100, 300),
    (0.3, 100, 7.77, 33.33),
    (0.1, 100, 100, 500),
)


def best_of(repeat, call):
    times = []
    result = None
    for _ in range(repeat):
        started = time.perf_counter()
        result = call()
        times.append(time.perf_counter() - started)
    return min(times), statistics.median(times), result


def reference(repeat):
    print(f"(a) {REFERENCE}")
    exact_best, exact_median, exact = best_of(repeat, lambda: Brevanto.Brevanto_Exact_Percentage(*REFERENCE))
    sim_best, sim_median, estimate = best_of(repeat, lambda: Brevanto.Brevanto_Percentage(*REFERENCE, True))
    timing = "best {:8.2f} ms  median {:8.2f} ms"
    print(f"    Brevanto_Exact_Percentage  {exact:.6f} %   " + timing.format(exact_best * 1e3, exact_median * 1e3))
    print(f"    Brevanto_Percentage        {estimate:.2f} %       " + timing.format(sim_best * 1e3, sim_median * 1e3))
    faster, slower = ("exact", "the estimate") if exact_best < sim_best else ("the estimate", "exact")
    print(f"    {faster} is {max(sim_best, exact_best) / min(sim_best, exact_best):.2f}x as fast as {slower}")


def grid(repeat):
    print(
        f"(b) grid: initial_balance {INITIAL_BALANCE}, units {GRID_UNITS}, goals {GRID_GOALS}, "
        f"loss limits {GRID_LOSS_LIMITS}; best of {repeat}"
    )
    print(
        f"    {'unit':>5} {'goal':>5} {'loss':>5} {'success':>9} {'spins':>8} {'states':>10} {'estimate':>10} "
        f"{'est/exp':>7} {'ms':>8} {'ns/state':>8}"
    )
    slowest = (0.0, None)
    worst_ratio = 1.0
    total_seconds = total_states = 0.0
    for unit in GRID_UNITS:
        for goal in GRID_GOALS:
            for max_loss in GRID_LOSS_LIMITS:
                args = (unit, INITIAL_BALANCE, goal, max_loss)
                elapsed, _, odds = best_of(repeat, lambda args=args: Brevanto.Brevanto_Session_Odds(*args, threads=1))
                slowest = max(slowest, (elapsed, args))
                states, estimate = odds["states_expanded"], odds["estimated_states"]
                ratio = estimate / states if states else 1.0
                worst_ratio = max(worst_ratio, ratio, 1 / ratio if ratio else 1.0)
                total_seconds += elapsed
                total_states += states
                per_state = f"{elapsed * 1e9 / states:8.1f}" if states else f"{'-':>8}"
                print(
                    f"    {unit:>5} {goal:>5} {max_loss:>5} {odds['success_probability']:>9.5f} "
                    f"{odds['expected_spins']:>8.2f} {states:>10} {estimate:>10} {ratio:>7.3f} "
                    f"{elapsed * 1e3:>8.2f} {per_state}"
                )
    per_state = total_seconds * 1e9 / total_states
    biggest = (GRID_UNITS[0], INITIAL_BALANCE, GRID_GOALS[-1], GRID_LOSS_LIMITS[-1])
    big_elapsed, _, big = best_of(repeat, lambda: Brevanto.Brevanto_Session_Odds(*biggest, threads=1))
    big_per_state = big_elapsed * 1e9 / big["states_expanded"]
    print(
        f"    over the grid: {total_states:.0f} states in {total_seconds * 1e3:.1f} ms, {per_state:.1f} ns a state "
        f"(the largest case alone: {big_per_state:.1f} ns); estimate/expanded within {worst_ratio:.3f}x; "
        f"slowest: {slowest[1]} in {slowest[0] * 1e3:.1f} ms"
    )
    return worst_ratio <= 2.0, per_state <= LIMIT_NS_PER_STATE and slowest[0] <= LIMIT_SECONDS


def one_chain(repeat):
    """The largest chain of the grid alone, on one thread and on every core (goal: at most 4 ms)."""
    args = (GRID_UNITS[0], INITIAL_BALANCE, GRID_GOALS[-1], GRID_LOSS_LIMITS[-1])
    one, one_median, answer_one = best_of(repeat, lambda: Brevanto.Brevanto_Exact_Percentage(*args, threads=1))
    every, every_median, answer_every = best_of(repeat, lambda: Brevanto.Brevanto_Exact_Percentage(*args))
    print(
        f"(b') Brevanto_Exact_Percentage{args}, {os.cpu_count()} cores: 1 thread best {one * 1e3:.2f} ms "
        f"(median {one_median * 1e3:.2f}), every core best {every * 1e3:.2f} ms (median {every_median * 1e3:.2f}), "
        f"{one / every:.2f}x; the same answer: {answer_one == answer_every}"
    )
    return answer_one == answer_every, every <= LIMIT_ONE_CHAIN_SECONDS


def optimal(repeat):
    host = hostfake.HostFake()
    host.script("get_base_units", list(CHIPS))
    hostfake.install(host)
    cores = os.cpu_count()
    print(f"(c) Brevanto_Exact_Optimal_Base_Unit over the chips {CHIPS}, best of {repeat}, {cores} cores")
    same = within = True
    for amounts in OPTIMAL_AMOUNTS:

        def call(threads, amounts=amounts):
            return Brevanto.Brevanto_Exact_Optimal_Base_Unit("casino", "table", "EUR", *amounts, threads=threads)

        one, _, answer_one = best_of(repeat, lambda: call(1))
        every, _, answer_every = best_of(repeat, lambda: call(None))
        alone = [
            best_of(repeat, lambda c=c, amounts=amounts: Brevanto.Brevanto_Exact_Percentage(c, *amounts, threads=1))[0]
            for c in CHIPS
            if c <= amounts[1] and c <= amounts[0] and c <= amounts[2]
        ]
        same = same and answer_one == answer_every
        within = within and (amounts != OPTIMAL_AMOUNTS[-1] or every <= LIMIT_OPTIMAL_SECONDS)
        print(
            f"    {str(amounts):<18} 1 thread {one * 1e3:8.2f} ms, every core {every * 1e3:8.2f} ms "
            f"({one / every:.2f}x), the largest candidate alone {max(alone) * 1e3:8.2f} ms; "
            f"answer {answer_every} (1 thread {answer_one})"
        )
    return same, within


def simulated(sessions, seed):
    print(f"(d) exact against {sessions} simulated sessions each (seed {seed})")
    print(f"    {'parameters':<28} {'exact %':>10} {'simulated %':>12} {'SE %':>8} {'z':>6}")
    worst = 0.0
    for args in SIMULATED_SETS:
        p = Brevanto.Brevanto_Session_Odds(*args, max_states=None)["success_probability"]
        random.seed(seed)
        successes = sum(round(Brevanto.Brevanto_Percentage(*args, True) * 100) for _ in range(sessions // 10000))
        observed = successes / sessions
        se = math.sqrt(p * (1 - p) / sessions)
        z = (observed - p) / se if se > 0 else (0.0 if observed == p else math.inf)
        worst = max(worst, abs(z))
        print(f"    {str(args):<28} {100 * p:>10.4f} {100 * observed:>12.4f} {100 * se:>8.4f} {z:>6.2f}")
    print(f"    largest |z|: {worst:.2f} (bound 4)")
    return worst <= 4


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--simulated", type=int, default=1_000_000)
    parser.add_argument("--seed", type=int, default=20261222)
    options = parser.parse_args()
    reference(options.repeat)
    estimated, grid_within = grid(options.repeat)
    one_chain_same, one_chain_within = one_chain(options.repeat)
    same, optimal_within = optimal(options.repeat)
    agrees = simulated(options.simulated, options.seed) if options.simulated else True
    # The timings are figures of this machine, set beside their targets; only a
    # wrong answer fails the benchmark.
    print(
        f"times within their targets: the grid {grid_within}, the largest chain within "
        f"{LIMIT_ONE_CHAIN_SECONDS * 1e3:.0f} ms on every core {one_chain_within}, the search over the chips within "
        f"{LIMIT_OPTIMAL_SECONDS * 1e3:.0f} ms {optimal_within}"
    )
    print(
        f"answers: the estimate within 2x {estimated}; the same on every thread count {one_chain_same and same}; "
        f"within 4 SE of the simulator {agrees}"
    )
    return 0 if estimated and one_chain_same and same and agrees else 1


if __name__ == "__main__":
    sys.exit(main())
