"""How long Ctrl+C takes to end a long exact call, thread count by thread count.

    taskset -c 0-3 .venv/bin/python bench/interrupt_latency.py [REPEATS]

Each case runs in a child process: the call starts, a thread sends the
process SIGINT (a real Ctrl+C) after a while, and the child prints the time
from the signal to the KeyboardInterrupt in the caller.  Under taskset the
calls count the processors they may use; the last case has more threads
than processors all the same: once the call's threads are running, every
thread of the process is pinned to one processor (Linux).  The module used
is the one on the path (installed, or PYTHONPATH).
"""

from __future__ import annotations

import os
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(os.path.dirname(HERE), "tests", "support")
SIMHOST = os.path.join(os.path.dirname(HERE), "simhost")

# About 1e9 states a candidate: far longer than the wait before Ctrl+C.
LONG = (10000, 5000, 5000)
CHILD = f"""
LONG = {LONG!r}
import os, signal, sys, threading, time
import hostfake
from host_interface import stand_ins
import Brevanto

fake = hostfake.HostFake()
hostfake.install(fake)
fake.script("get_base_units", [0.1, 0.1, 0.2, 0.25])
threads = None if sys.argv[1] == "None" else int(sys.argv[1])
sent = []

def ctrl_c():
    time.sleep(float(sys.argv[2]) / 2)
    if sys.argv[3] == "pinned":
        first = min(os.sched_getaffinity(0))
        for thread in os.listdir("/proc/self/task"):
            os.sched_setaffinity(int(thread), {{first}})
    time.sleep(float(sys.argv[2]) / 2)
    sent.append(time.perf_counter())
    os.kill(os.getpid(), signal.SIGINT)

threading.Thread(target=ctrl_c, daemon=True).start()
try:
    with stand_ins(Brevanto, time=fake.clock):
        Brevanto.Brevanto_Exact_Optimal_Base_Unit("C", "T", "EUR", *LONG, max_states=None, threads=threads)
except KeyboardInterrupt:
    print(time.perf_counter() - sent[0])
"""


def latency(threads: str, wait: float, pinned: bool) -> float:
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([SUPPORT, SIMHOST, os.environ.get("PYTHONPATH", "")]))
    how = "pinned" if pinned else "free"
    child = subprocess.run(
        [sys.executable, "-c", CHILD, threads, str(wait), how], env=env, capture_output=True, text=True, check=True
    )
    return float(child.stdout)


def main() -> None:
    repeats = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print(f"{usable} processors usable of {os.cpu_count()}; Ctrl+C after 1 to 3 s of work, {repeats} runs each")
    cases = [(threads, False) for threads in dict.fromkeys(["None", "1", str(usable), str(os.cpu_count())])]
    if hasattr(os, "sched_setaffinity"):
        cases.append(("None", True))
    for threads, pinned in cases:
        times = [latency(threads, 1.0 + 2.0 * i / max(1, repeats - 1), pinned) * 1e3 for i in range(repeats)]
        what = f"threads={threads}" + (", then all on one processor" if pinned else "")
        print(
            f"  {what:<40} median {statistics.median(times):7.1f} ms, worst {max(times):7.1f} ms "
            f"({', '.join(f'{t:.1f}' for t in times)})"
        )


if __name__ == "__main__":
    main()
