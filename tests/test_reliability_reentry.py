"""Python code that runs inside the modules' loops and turns on them.

Every call the modules make into Python (a host operation, a comparison, a
str subclass's method, write() of a substituted file, a lookup on a
substituted `random`) may run code that mutates the lists it was handed or
can reach, deletes or replaces module globals of Brevanto, or calls back into
Brevanto.  Each row below is one such object; the call must end with a Python
exception or a defined result, and leave the interpreter intact: the objects
passed in keep their reference counts, a garbage collection finds nothing
broken, and the next call works.  The sanitizer run (PYTHONMALLOC=malloc, so
that AddressSanitizer sees Python's own objects) turns any use of a freed
object into a failure.
"""

from __future__ import annotations

import builtins
import gc
import os
import subprocess
import sys

import pytest

import Brevanto
import host_interface
import hostfake
import reentry_routes
from checks import HANG_SECONDS, outcome
from session_support import CASINO, CURRENCY, TABLE, TO_ADDR, VERSION, answers
from signals import SignalTimer

SANITIZED = bool(os.environ.get("BREVANTO_SANITIZED"))


def refcounts(objects):
    return [sys.getrefcount(o) for o in objects]


def ending(call):
    """The result of `call`, or the type of the exception it ended with."""
    return outcome(call)[1]


def follow_up():
    """A plain call of the module after the hostile one: it must simply work."""
    assert Brevanto.Brevanto_Simulator(0.1, 100, 5, 1.99) == "no"
    assert Brevanto.round_to_next_multiple_of_0_04(0.05) == 0.08


def every_list_holding(item):
    return [r for r in gc.get_referrers(item) if isinstance(r, list)]


# ---------------------------------------------------------------------------
# The installer's text functions
# ---------------------------------------------------------------------------


class ClearingLine(str):
    """A line whose containment test empties every list that holds it."""

    def __contains__(self, other):
        for holder in every_list_holding(self):
            holder.clear()
        gc.collect()
        return str.__contains__(self, other)

    def count(self, *args):
        for holder in every_list_holding(self):
            holder.clear()
        return str.count(self, *args)


class SubstitutedFile:
    """What a substituted open() hands out: real file access, plus `hostile`
    run before every line is read back or written."""

    def __init__(self, path, mode, hostile):
        self.real = builtins_open(path, mode)
        self.hostile = hostile

    def readlines(self):
        lines = [ClearingLine(line) for line in self.real.readlines()]
        self.hostile(lines)
        return lines

    def write(self, text):
        self.hostile(text)
        return self.real.write(text)

    def __getattr__(self, name):
        return getattr(self.real, name)


builtins_open = builtins.open


def substituted_open(monkeypatch, hostile):
    monkeypatch.setattr(builtins, "open", lambda path, mode="r", *a, **k: SubstitutedFile(path, mode, hostile))


def clear_lists_holding(value):
    """write() that empties every list holding the line being written."""
    if isinstance(value, ClearingLine):
        for holder in every_list_holding(value):
            holder.clear()
    gc.collect()


def keep(lines):
    """readlines() that keeps its list: the lines' own methods then clear it."""
    keep.kept = lines


class EmptyingMarkers(list):
    """Markers whose every walk first empties the lists of lines being walked."""

    def __iter__(self):
        for holder in gc.get_objects():
            if type(holder) is list and any(type(item) is ClearingLine for item in holder):
                holder.clear()
        return super().__iter__()


def plain(lines):
    """readlines() that does nothing hostile itself."""


INSTALLER_CASES = {
    # the walk over the lines, whose own methods clear the list of lines (and ours)
    "removal, lines clear their list": (
        "delete_blocks_from_html_file",
        keep,
        "A\n<div m>\nB\n</div>\nC\n",
        ["m"],
        "A\nC\n",
    ),
    "removal, js": ("delete_blocks_from_js_file", keep, "A {\nm {\n}\n}\nC\n", ["m"], "A {\n}\nC\n"),
    # the markers, walked afresh for every line, empty the lines on each walk
    "removal, markers empty the lines": (
        "delete_blocks_from_html_file",
        plain,
        "A\n<div m>\n</div>\nC\n",
        EmptyingMarkers(["m"]),
        "A\nC\n",
    ),
    "insertion, lines clear their list": ("add_code_after_line", keep, "A\nT\nB\n", "T", "A\nT\nX\nB\n"),
    "insertion, after three lines": (
        "add_code_after_three_lines",
        keep,
        "T\nB\nC\nD\nE\n",
        "T",
        "T\nB\nC\nD\n\nX\nE\n",
    ),
    # write() that empties every list holding the text being written
    "rewrite, write clears the entries": ("add_code_after_line", clear_lists_holding, "A\nT\nB\n", "T", "A\nT\nX\nB\n"),
    "removal rewrite, write clears": (
        "delete_blocks_from_html_file",
        clear_lists_holding,
        "A\n<div m>\n</div>\nC\n",
        ["m"],
        "A\nC\n",
    ),
}


@pytest.mark.parametrize(
    ("function", "hostile", "content", "argument", "expected"), INSTALLER_CASES.values(), ids=INSTALLER_CASES.keys()
)
def test_installer_walks_survive_their_lists_being_emptied(
    installer, tmp_path, monkeypatch, function, hostile, content, argument, expected
):
    path = tmp_path / "page.txt"
    path.write_text(content)
    code = "\nX\n"
    arguments = (str(path), code, argument) if function.startswith("add") else (str(path), argument)
    before = refcounts(arguments)
    substituted_open(monkeypatch, hostile)

    result = getattr(installer, function)(*arguments)

    monkeypatch.undo()
    gc.collect()
    assert refcounts(arguments) == before
    assert result is None
    # the walk went over the lines as they were read, whatever became of the list
    assert path.read_text() == expected
    first = expected.split("\n")[0]
    installer.add_code_after_line(str(path), "\nY\n", first)  # and the next call works
    assert path.read_text().startswith(first + "\nY\n")


def test_ctrl_c_ends_a_long_block_removal_inside_its_walk(installer, tmp_path, monkeypatch):
    """A 2 MB line tried against 5000 markers takes seconds; Ctrl+C (here a
    timer's signal whose handler raises KeyboardInterrupt, delivered like
    SIGINT) ends the walk itself, before the rewrite asks for the file's name."""
    path = tmp_path / "big.html"
    path.write_text(("x" * 2_000_000 + "\n") * 2)
    markers = [f"marker {i}" for i in range(5000)]
    rewrites = []
    monkeypatch.setattr(os, "fsdecode", rewrites.append)  # a C method: runs no Python code of its own

    def interrupt(signum, frame):
        raise KeyboardInterrupt

    with SignalTimer(interrupt) as timer:
        timer.start(0.2)
        with pytest.raises(KeyboardInterrupt):
            installer.delete_blocks_from_html_file(str(path), markers)
    assert rewrites == []


def test_failed_import_raises_the_real_error(installer_module_file, tmp_path):
    """An initialisation that fails raises what the same steps in Python
    would raise, not a wrapping ImportError."""
    folder = tmp_path / "host"
    folder.mkdir()
    copy = folder / installer_module_file.name
    copy.write_bytes(installer_module_file.read_bytes())
    code = (
        f"import sys; sys.path.insert(0, {str(folder)!r}); sys._MEIPASS = 3\n"
        "try:\n    import Add_strategy_Brevanto\n"
        "except BaseException as e:\n    print(type(e).__name__, e.__cause__ is None, e.__context__ is None)\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert done.stdout == "TypeError True True\n", done.stderr


# ---------------------------------------------------------------------------
# The analysis
# ---------------------------------------------------------------------------


def vanishing_random_type(generator):
    """A `random` whose attribute lookup first deletes the module global it
    came from (its last reference) and then answers through __getattr__: the
    lookup must not go on with a freed object."""

    class VanishingRandom:
        def __getattribute__(self, name):
            if "random" in vars(Brevanto):
                del Brevanto.random
                gc.collect()
            raise AttributeError(name)

        def __getattr__(self, name):
            return getattr(generator, name)

    return VanishingRandom


class ReplacingSimulator:
    """A Brevanto_Simulator that puts something else in its own place."""

    def __init__(self, replacement):
        self.replacement = replacement

    def __call__(self, *args):
        Brevanto.Brevanto_Simulator = self.replacement
        gc.collect()
        return "yes"


class Percent(float):
    """A percentage whose comparisons empty every list that holds it."""

    def __gt__(self, other):
        for holder in every_list_holding(self):
            holder.clear()
        gc.collect()
        return float.__gt__(self, other)


class ShrinkingChip(float):
    """A chip whose admission test empties the host's list of chips."""

    def __le__(self, other):
        for holder in every_list_holding(self):
            holder.clear()
        return float.__le__(self, other)


def vanishing_random(monkeypatch):
    import random

    monkeypatch.setattr(Brevanto, "random", vanishing_random_type(random.Random(5))())


def replaced_simulator(monkeypatch):
    monkeypatch.setattr(Brevanto, "Brevanto_Simulator", ReplacingSimulator(lambda *args: "no"))


def deleting_simulator(monkeypatch):
    def simulator(*args):
        del Brevanto.Brevanto_Simulator
        return "no"

    monkeypatch.setattr(Brevanto, "Brevanto_Simulator", simulator)


def percentages_clear_their_list(monkeypatch):
    monkeypatch.setattr(Brevanto, "Brevanto_Percentage", lambda unit, *args: Percent(unit * 10))


def chips_clear_their_list(monkeypatch):
    chips = [ShrinkingChip(0.1), ShrinkingChip(0.2), 0.5]
    hostfake.current().script("get_base_units", lambda *args: chips)


def recursive_analysis(monkeypatch):
    def percentage(unit, *args):
        return Brevanto.Brevanto_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, 100, -1, 50)[1]

    monkeypatch.setattr(Brevanto, "Brevanto_Percentage", percentage)


ANALYSIS = {
    "simulator": lambda: Brevanto.Brevanto_Simulator(0.1, 100, 10, 50),
    "percentage": lambda: Brevanto.Brevanto_Percentage(0.1, 100, 10, 50, True),
    "optimal": lambda: Brevanto.Brevanto_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, 100, 10, 50),
    "exact optimal": lambda: Brevanto.Brevanto_Exact_Optimal_Base_Unit(CASINO, TABLE, CURRENCY, 100, 10, 50),
}

ANALYSIS_CASES = [
    # (how the world turns, the call, what it ends with)
    ("random deletes itself while getrandbits is looked up", vanishing_random, "simulator", {"yes", "no"}),
    ("the same, in a run of 10000", vanishing_random, "percentage", {NameError}),
    ("the simulator replaces itself", replaced_simulator, "percentage", {0.01}),
    ("the simulator deletes itself", deleting_simulator, "percentage", {NameError}),
    ("percentages clear their list in max()", percentages_clear_their_list, "optimal", {IndexError, ValueError}),
    ("chips clear the host's list while admitted", chips_clear_their_list, "optimal", {IndexError}),
    ("chips clear the host's list (exact)", chips_clear_their_list, "exact optimal", {IndexError}),
    ("the analysis calls itself back", recursive_analysis, "optimal", {tuple}),
]


@pytest.mark.parametrize(("world", "call", "ends"), [c[1:] for c in ANALYSIS_CASES], ids=[c[0] for c in ANALYSIS_CASES])
def test_analysis_survives_what_its_callees_do(host, monkeypatch, capsys, world, call, ends):
    world(monkeypatch)
    result = ending(ANALYSIS[call])
    got = type(result) if isinstance(result, tuple) else result
    assert got in ends
    monkeypatch.undo()
    gc.collect()
    follow_up()


# ---------------------------------------------------------------------------
# The live session
# ---------------------------------------------------------------------------


class HugeLimit(int):
    """A split limit beyond a double's range whose own comparisons raise:
    Python's float-against-int comparison never asks them."""

    def __gt__(self, other):
        raise AssertionError("asked")

    __lt__ = __ge__ = __le__ = __eq__ = __gt__
    __hash__ = int.__hash__


def session(host, *, number=(0, 0, "Agressive"), live=True, base_unit=1, max_loss=100):
    return Brevanto.Brevanto_Strategy(
        CASINO, TABLE, CURRENCY, base_unit, 100, 10, max_loss, list(number), TO_ADDR, VERSION, live
    )


def three_spins(host):
    host.script("can_I_bet", answers(True, True, True, True, True, True))
    host.script("bet_time_closed", answers(True, True, True))
    host.script("result_check", answers(7, 5, 0))


def clear_display_lists(host):
    three_spins(host)

    def update_graph(title, spins, balances, amount):
        spins.clear()
        balances.clear()

    host.script("update_graph", update_graph)


def delete_globals_mid_session(host):
    three_spins(host)

    def click_at(*args):
        for name in ("time", "pyautogui", "round_to_next_multiple_of_0_4"):
            if hasattr(Brevanto, name):
                delattr(Brevanto, name)
        gc.collect()

    host.script("click_at", click_at)


def mutating_combination(host):
    three_spins(host)
    combination = {1.0: 1, 0.5: 2}

    def select(*args):
        combination[len(combination)] = 1

    host.script("find_best_combination", lambda *args: combination)
    host.script("click_at_base_unit", select)


def nested_session(host):
    three_spins(host)
    nested = []

    def mute_then_nest(*args):
        if not nested:
            nested.append(ending(lambda: session(host, number=(0, 0, "Manual"), live=False)))
        return False

    host.script("is_light", mute_then_nest)


SESSION_CASES = [
    ("the display empties the lists it is handed", clear_display_lists, None),
    ("a click deletes module globals", delete_globals_mid_session, NameError),
    ("the chip combination grows while it is placed", mutating_combination, RuntimeError),
    ("the light check plays a session of its own", nested_session, None),
]


@pytest.mark.parametrize(("world", "ends"), [c[1:] for c in SESSION_CASES], ids=[c[0] for c in SESSION_CASES])
def test_session_survives_what_the_host_does(host, monkeypatch, capsys, world, ends):
    world(host)
    saved = {name: getattr(Brevanto, name) for name in ("time", "pyautogui", "round_to_next_multiple_of_0_4")}
    number = [0, 0, "Agressive"]
    before = refcounts(number)
    result = ending(
        lambda: Brevanto.Brevanto_Strategy(CASINO, TABLE, CURRENCY, 1, 100, 10, 100, number, TO_ADDR, VERSION, True)
    )
    assert result is ends
    for name, value in saved.items():
        setattr(Brevanto, name, value)
    gc.collect()
    assert refcounts(number) == before
    follow_up()


@pytest.mark.parametrize("sign, word, balance", [(1, "Won", 126.0), (-1, "Tied", 100.0)])
def test_huge_split_limit_counts_as_its_sign(host, capsys, sign, word, balance):
    three_spins(host)
    host.script("result_check", answers(7, 5, 0))
    host.script("max_bets", [0, HugeLimit(sign * 10**400)])
    session(host)
    [email] = host.of("send_email")
    assert (email.args[3], email.args[7]) == (word, balance)


# The modules bound the nesting of their own calls on a thread; this is the
# bound, as their RecursionError states it.
NESTING_BOUND = 16
# The child imports the host stand-ins as the tests do: the support folder, then the simulated host's.
CHILD_PATH = [os.path.dirname(reentry_routes.__file__), os.path.dirname(host_interface.__file__)]


@pytest.mark.parametrize("route", list(reentry_routes.ROUTES))
def test_deep_reentry_ends_in_recursion_error(installer_module_file, route):
    """Python code that calls back into the module without end: the module's
    nesting bound stops it with RecursionError, never the end of the C stack.
    In the release build on a thread of 256 KB, as a packaged host's worker
    may have; instrumented (sanitizer) frames are several times larger, so
    there on the main thread's default stack."""
    stack = "none" if SANITIZED else str(256 * 1024)
    env = dict(
        os.environ,
        PYTHONPATH=os.pathsep.join(filter(None, [*CHILD_PATH, os.environ.get("PYTHONPATH")])),
        BREVANTO_INSTALLER_FILE=str(installer_module_file),
    )
    child = subprocess.run(
        [sys.executable, reentry_routes.__file__, route, "none", stack],
        env=env,
        capture_output=True,
        text=True,
        timeout=HANG_SECONDS,
        check=False,
    )
    assert child.returncode == 0, child.stderr[-2000:]
    levels, ending = child.stdout.splitlines()[-1].split(" ", 1)
    module = "Add_strategy_Brevanto" if route.startswith("delete_") else "Brevanto"
    assert ending.startswith(f"RecursionError: {route}: calls into {module} nested more than {NESTING_BOUND} deep")
    assert int(levels) == NESTING_BOUND + 1  # the call that would have gone deeper is the one refused


def test_reentry_to_the_bound_works(host, capsys):
    """Nesting up to the bound is allowed: a host that runs a whole session from
    inside a session, a few levels deep, gets every session played."""
    played = []

    def nest(*args):
        if len(played) < NESTING_BOUND - 1:
            played.append(1)
            session(host, number=(0, 0, "Manual"), live=False)
        return False

    host.script("is_light", nest)
    session(host, number=(0, 0, "Manual"), live=False)
    assert len(played) == NESTING_BOUND - 1
    assert len(host.of("save_data")) == NESTING_BOUND
    follow_up()
