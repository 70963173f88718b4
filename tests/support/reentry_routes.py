"""Routes by which Python code that Brevanto or its installer runs calls back
into them, again and again: a host answer, a substituted generator or
simulator, a number's __float__, a substituted open().

`run(route, depth)` runs one route in this process, each level calling back
until `depth` levels are open (None: without end), and returns how it ended:
("returned", levels) or (the exception's type name and text, levels).  The
deep re-entry tests run it in a child process on a thread with a small
stack; bench/reentry_stack.py measures the stack one level takes.
"""

from __future__ import annotations

import builtins
import importlib.util
import os
import shutil
import sys
import tempfile
import threading
import types

import hostfake

CASINO, TABLE, CURRENCY = "Casino", "Table", "USD"


class Nesting:
    """Calls `again` once from every level until `depth` levels are open (a
    route may run its Python code many times a level: a draw, a run);
    `levels` is the deepest call made (the module may have refused it)."""

    def __init__(self, depth: int | None, again) -> None:
        self.depth = depth
        self.again = again
        self.open = 1  # the first call
        self.levels = 1
        self.nested_from: set[int] = set()

    def __call__(self, *args, **kwargs):
        if self.open in self.nested_from or (self.depth is not None and self.open >= self.depth):
            return
        self.nested_from.add(self.open)
        self.open += 1
        self.levels = max(self.levels, self.open)
        try:
            self.again()
        finally:
            self.open -= 1


def _strategy():
    import Brevanto

    host = hostfake.HostFake()
    hostfake.install(host)
    Brevanto.time = host.clock
    return Brevanto, host


def live_session(depth):
    Brevanto, host = _strategy()

    def session():
        Brevanto.Brevanto_Strategy(CASINO, TABLE, CURRENCY, 1, 100, 10, 50, [0, 0, "Manual"], "p@x", "v", False)

    nest = Nesting(depth, session)
    host.script("is_light", lambda *args: nest() or False)
    return nest, session


def simulator(depth):
    Brevanto, _ = _strategy()

    def simulate():
        Brevanto.Brevanto_Simulator(0.1, 100, 10, 50)

    nest = Nesting(depth, simulate)
    Brevanto.random = types.SimpleNamespace(getrandbits=lambda bits: nest() or 1)
    return nest, simulate


def percentage(depth):
    Brevanto, _ = _strategy()

    def estimate():
        Brevanto.Brevanto_Percentage(0.1, 100, 10, 50, True)

    nest = Nesting(depth, estimate)
    Brevanto.Brevanto_Simulator = lambda *args: nest() or "yes"
    return nest, estimate


def optimal_base_unit(depth, function="Brevanto_Optimal_Base_Unit"):
    Brevanto, host = _strategy()

    def search():
        getattr(Brevanto, function)(CASINO, TABLE, CURRENCY, 100, 10, 50)

    nest = Nesting(depth, search)
    host.script("get_base_units", lambda *args: nest() or [0.1])
    return nest, search


def exact_optimal_base_unit(depth):
    return optimal_base_unit(depth, "Brevanto_Exact_Optimal_Base_Unit")


def rounding(depth):
    import Brevanto

    class Amount:
        def __float__(self):
            nest()
            return 0.5

    def lift():
        Brevanto.round_to_next_multiple_of_0_4(Amount())

    nest = Nesting(depth, lift)
    return nest, lift


def installer(depth):
    """delete_blocks_from_html_file through a substituted open(): the
    installer, loaded from a copy beside a throwaway index.html."""
    folder = tempfile.mkdtemp(prefix="brevanto-reentry-")
    found = importlib.util.find_spec("Add_strategy_Brevanto")
    given = os.environ.get("BREVANTO_INSTALLER_FILE")
    source = given or found.origin
    copy = os.path.join(folder, os.path.basename(source))
    shutil.copy2(source, copy)
    page = os.path.join(folder, "index.html")
    with builtins.open(page, "w") as file:
        file.write("A\n")
    loading = importlib.util.spec_from_file_location("Add_strategy_Brevanto", copy)
    module = importlib.util.module_from_spec(loading)
    loading.loader.exec_module(module)
    real_open = builtins.open

    def remove():
        module.delete_blocks_from_html_file(page, ["<div"])

    nest = Nesting(depth, remove)

    def substituted_open(*args, **kwargs):
        nest()
        return real_open(*args, **kwargs)

    builtins.open = substituted_open
    return nest, remove


ROUTES = {
    "Brevanto_Strategy": live_session,
    "Brevanto_Simulator": simulator,
    "Brevanto_Percentage": percentage,
    "Brevanto_Optimal_Base_Unit": optimal_base_unit,
    "Brevanto_Exact_Optimal_Base_Unit": exact_optimal_base_unit,
    "round_to_next_multiple_of_0_4": rounding,
    "delete_blocks_from_html_file": installer,
}


def run(route: str, depth: int | None = None):
    nest, call = ROUTES[route](depth)
    try:
        call()
    except Exception as error:  # noqa: BLE001 - how the route ended is the answer
        return f"{type(error).__name__}: {error}", nest.levels
    return "returned", nest.levels


def run_on_thread(route: str, depth: int | None, stack_size: int | None):
    """run() on a thread with `stack_size` bytes of stack (None: this thread)."""
    if stack_size is None:
        return run(route, depth)
    ended = []
    threading.stack_size(stack_size)
    worker = threading.Thread(target=lambda: ended.append(run(route, depth)))
    worker.start()
    worker.join()
    return ended[0]


if __name__ == "__main__":
    # python reentry_routes.py ROUTE DEPTH|none STACK_BYTES|none
    route, depth, stack = sys.argv[1:4]
    how, levels = run_on_thread(route, None if depth == "none" else int(depth), None if stack == "none" else int(stack))
    print(levels, how)
