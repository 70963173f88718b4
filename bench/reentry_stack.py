"""The C stack that one level of re-entry takes, route by route.

    .venv/bin/python bench/reentry_stack.py

Each route of tests/support/reentry_routes.py runs in a child process on a
thread of a given stack size, to a few levels and to many; the smallest stack
on which it still ends normally is found by bisection (a stack too small ends
the child with a crash), and the difference between the two depths, divided
by the levels between them, is the stack a level takes.  The module's nesting
bound must fit its levels into 256 KB with room for the host's own frames.
The modules used are the ones on the path (installed, or PYTHONPATH).
"""

from __future__ import annotations

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.path.join(os.path.dirname(HERE), "tests", "support")
SIMHOST = os.path.join(os.path.dirname(HERE), "simhost")  # the host interface the stand-ins read
ROUTES_SCRIPT = os.path.join(SUPPORT, "reentry_routes.py")
# Levels below the modules' nesting bound (16), which a search's inner
# Brevanto_Percentage call counts against too; a thread's smallest stack
# (32 KB) is enough for a few levels, so the slope is read between 8 and 14.
BOUND, SHALLOW, DEEP = 16, 8, 14
PAGE = 4096


def ends_normally(route: str, depth: int, stack: int) -> bool:
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([SUPPORT, SIMHOST, os.environ.get("PYTHONPATH", "")]))
    child = subprocess.run(
        [sys.executable, ROUTES_SCRIPT, route, str(depth), str(stack)],
        env=env,
        capture_output=True,
        text=True,
        check=False,
    )
    last_line = child.stdout.splitlines()[-1:] or [""]
    return child.returncode == 0 and last_line[0].split()[:2] == [str(depth), "returned"]


def smallest_stack(route: str, depth: int) -> int:
    """The smallest stack, in pages, on which the route ends normally at `depth`."""
    low, high = 8 * PAGE - 1, 4096 * PAGE  # below the 32 KB that threading.stack_size takes, to 16 MB
    while high - low > PAGE:
        middle = (low + high) // 2 // PAGE * PAGE
        if ends_normally(route, depth, middle):
            high = middle
        else:
            low = middle
    return high


def main() -> None:
    sys.path[:0] = [SUPPORT, SIMHOST]
    import reentry_routes

    header = f"{'route':34} {'at ' + str(SHALLOW):>8} {'at ' + str(DEEP):>8} {'per level':>10} {'at ' + str(BOUND):>8}"
    print(header + "  (smallest thread stack on which the route ends normally)")
    for route in reentry_routes.ROUTES:
        shallow, deep = smallest_stack(route, SHALLOW), smallest_stack(route, DEEP)
        per_level = (deep - shallow) / (DEEP - SHALLOW)
        at_bound = deep + per_level * (BOUND - DEEP)
        print(
            f"{route:34} {shallow / 1024:>5.0f} KB {deep / 1024:>5.0f} KB {per_level / 1024:>7.1f} KB "
            f"{at_bound / 1024:>5.0f} KB"
        )


if __name__ == "__main__":
    main()
