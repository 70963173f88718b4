"""No entry point keeps references or memory from one call to the next.

Every entry point is called many times, on its normal path and on its error
paths, with the same argument objects: the reference count of each argument
must come back to what it was, and neither the memory the interpreter
allocates (tracemalloc) nor the process's resident memory (/proc/self/statm;
the working set on Windows) may grow with the number of calls.
BREVANTO_MEMORY_CALLS sets the number of calls (the long checks run 10**5)."""

from __future__ import annotations

import contextlib
import gc
import json
import os
import sys
import tracemalloc
import types

import pytest

import Brevanto
from host_interface import HOST_OPERATIONS, stand_ins

pytestmark = pytest.mark.slow

CALLS = int(os.environ.get("BREVANTO_MEMORY_CALLS", "2000"))


if sys.platform == "win32":
    import ctypes
    from ctypes import wintypes

    class ProcessMemoryCounters(ctypes.Structure):
        """PROCESS_MEMORY_COUNTERS of psapi.h."""

        _fields_ = [("cb", wintypes.DWORD), ("PageFaultCount", wintypes.DWORD)] + [
            (name, ctypes.c_size_t)
            for name in (
                "PeakWorkingSetSize",
                "WorkingSetSize",
                "QuotaPeakPagedPoolUsage",
                "QuotaPagedPoolUsage",
                "QuotaPeakNonPagedPoolUsage",
                "QuotaNonPagedPoolUsage",
                "PagefileUsage",
                "PeakPagefileUsage",
            )
        ]

    GET_CURRENT_PROCESS = ctypes.WinDLL("kernel32").GetCurrentProcess
    GET_CURRENT_PROCESS.restype = wintypes.HANDLE
    GET_MEMORY_INFO = ctypes.WinDLL("psapi", use_last_error=True).GetProcessMemoryInfo
    GET_MEMORY_INFO.argtypes = [wintypes.HANDLE, ctypes.POINTER(ProcessMemoryCounters), wintypes.DWORD]
    GET_MEMORY_INFO.restype = wintypes.BOOL

    def resident_bytes() -> int:
        """The working set: the pages of the process that are resident in memory."""
        counters = ProcessMemoryCounters(cb=ctypes.sizeof(ProcessMemoryCounters))
        if not GET_MEMORY_INFO(GET_CURRENT_PROCESS(), ctypes.byref(counters), counters.cb):
            raise ctypes.WinError(ctypes.get_last_error())
        return counters.WorkingSetSize

else:
    PAGE = os.sysconf("SC_PAGE_SIZE")

    def resident_bytes() -> int:
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * PAGE


def counts(objects):
    return [sys.getrefcount(o) for o in objects]


def measure(call, watched, calls):
    """(reference count changes, tracemalloc growth, resident growth) over `calls` calls,
    after as many calls again (at most 10**4) have filled the interpreter's caches and
    free lists, whose filling is no leak."""
    for _ in range(min(calls, 10_000)):
        call()
    gc.collect()
    before = counts(watched)
    rss_before = resident_bytes()
    tracemalloc.start()
    traced_before = tracemalloc.get_traced_memory()[0]
    for _ in range(calls):
        call()
    gc.collect()
    traced_growth = tracemalloc.get_traced_memory()[0] - traced_before
    tracemalloc.stop()
    rss_growth = resident_bytes() - rss_before
    return [a - b for a, b in zip(counts(watched), before, strict=True)], traced_growth, rss_growth


def expect(error):
    """A call wrapper that insists on the error."""

    def run(call):
        def wrapped():
            try:
                call()
            except error:
                return
            raise AssertionError(f"{call} did not raise {error.__name__}")

        return wrapped

    return run


# ------------------------------------------------------------------ a quiet host


class Display:
    def __init__(self, *args):
        pass

    def update_graph(self, *args):
        pass

    def keep_alive(self):
        pass

    def run(self):
        pass


def quiet_host(results, fail_at=None):
    """A host without recording: spins 7, 5, 0 (a loss, a pause, a won session)."""
    state = {"spins": iter(results), "calls": 0}

    def op(answer):
        def call(*args, **kwargs):
            state["calls"] += 1
            if state["calls"] == fail_at:
                raise RuntimeError("host failure")
            return answer(*args) if callable(answer) else answer

        return call

    names = dict(
        max_bets=[0, 1e9],
        is_light=False,
        can_I_bet=True,
        bet_time_closed=True,
        result_check=lambda *a: next(state["spins"]),
        get_base_units=[0.1, 0.5],
        find_best_combination=lambda c, t, cur, amount, v: {amount: 1},
        format_time="0:00:01",
    )
    return types.SimpleNamespace(**{name: op(names.get(name)) for name in HOST_OPERATIONS})


@pytest.fixture
def quiet_world():
    # Within the test each call assigns a fresh host; the wiring puts the
    # original back afterwards, and keeps none of the replaced ones.
    with stand_ins(
        Brevanto,
        LiveGraph=Display,
        pyautogui=types.SimpleNamespace(size=lambda: (1920, 1080)),
        time=types.SimpleNamespace(sleep=lambda s: None, time=lambda: 1e9),
    ):

        def use(host):
            Brevanto.Rotavia = host

        yield use


# ------------------------------------------------------------------ the entry points


def strategy_args():
    return ["Casino", "Table", "USD", 1.0, 100.0, 10.0, 100.0, [1, 1, "Agressive"], "p@example.com", ["v"], True]


CASES = {}


def case(name, share=1.0):
    """An entry point's call, made CALLS / share times (fewer for the slow file
    rewrites, more for the sessions, whose caches move by more)."""

    def register(build):
        CASES[name] = (build, share)
        return build

    return register


@case("round_to_next_multiple_of_0_4")
def _(ctx):
    x = 0.41
    return (lambda: Brevanto.round_to_next_multiple_of_0_4(x)), [x]


@case("round_to_next_multiple_of_0_04 refused text")
def _(ctx):
    x = "0.41"
    return expect(TypeError)(lambda: Brevanto.round_to_next_multiple_of_0_04(x)), [x]


@case("round_to_next_multiple_of_0_04")
def _(ctx):
    x = 0.05
    return (lambda: Brevanto.round_to_next_multiple_of_0_04(x)), [x]


@case("read_data_from_file")
def _(ctx):
    path = str(ctx.tmp_path / "form_data.txt")
    with open(path, "w") as f:
        json.dump({"pause": "2", "mins": "1", "option_menu_mode": "Agressive"}, f)
    return (lambda: Brevanto.read_data_from_file(path)), [path]


@case("read_data_from_file empty")
def _(ctx):
    path = str(ctx.tmp_path / "empty.txt")
    open(path, "w").close()
    return (lambda: Brevanto.read_data_from_file(path)), [path]


@case("read_data_from_file bad JSON")
def _(ctx):
    path = str(ctx.tmp_path / "bad.txt")
    with open(path, "w") as f:
        f.write("{bad")
    return expect(json.JSONDecodeError)(lambda: Brevanto.read_data_from_file(path)), [path]


@case("read_data_from_file missing")
def _(ctx):
    path = str(ctx.tmp_path / "missing.txt")
    return expect(FileNotFoundError)(lambda: Brevanto.read_data_from_file(path)), [path]


@case("process_pause_mins")
def _(ctx):
    data = {"pause": "2", "mins": "1", "option_menu_mode": "Agressive"}
    return (lambda: Brevanto.process_pause_mins(data)), [data, data["pause"], data["option_menu_mode"]]


@case("process_pause_mins refused list")
def _(ctx):
    data = [1, 2, 3]
    return expect(AttributeError)(lambda: Brevanto.process_pause_mins(data)), [data]


@case("Brevanto_Strategy won session with a pause", share=0.2)
def _(ctx):
    args = strategy_args()

    def call():
        ctx.world(quiet_host([7, 5, 0]))
        Brevanto.Brevanto_Strategy(*args)

    return call, args


@case("Brevanto_Strategy host failure in the pause", share=0.2)
def _(ctx):
    args = strategy_args()

    def call():
        ctx.world(quiet_host([7, 5, 0], fail_at=40))
        Brevanto.Brevanto_Strategy(*args)

    return expect(RuntimeError)(call), args


@case("Brevanto_Strategy settings from the file", share=0.2)
def _(ctx):
    args = strategy_args()
    args[7] = 0
    path = ctx.appdata
    path.parent.mkdir(parents=True, exist_ok=True)
    text = json.dumps({"pause": "1", "mins": "1", "option_menu_mode": "Conservative"})

    def call():
        path.write_text(text)
        ctx.world(quiet_host([7, 5, 0, 5, 5, 5, 5, 5]))
        Brevanto.Brevanto_Strategy(*args)

    return call, args


@case("Brevanto_Simulator")
def _(ctx):
    args = [0.1, 100.0, 5.0, 20.0]
    return (lambda: Brevanto.Brevanto_Simulator(*args)), args


@case("Brevanto_Simulator refused unit")
def _(ctx):
    args = [0.0, 100.0, 5.0, 20.0]
    return expect(ValueError)(lambda: Brevanto.Brevanto_Simulator(*args)), args


@case("Brevanto_Percentage")
def _(ctx):
    args = [0.1, 100.0, 0.0, 20.0, True]
    return (lambda: Brevanto.Brevanto_Percentage(*args)), args


@case("Brevanto_Optimal_Base_Unit")
def _(ctx):
    args = ["Casino", "Table", "USD", 100.0, 5.0, 20.0]
    ctx.world(types.SimpleNamespace(get_base_units=lambda *a: [0.1, 0.5, 50.0]))
    ctx.monkeypatch.setattr(Brevanto, "Brevanto_Percentage", lambda *a: 12.5)
    return (lambda: Brevanto.Brevanto_Optimal_Base_Unit(*args)), args


@case("Brevanto_Exact_Percentage")
def _(ctx):
    args = [0.1, 100.0, 5.0, 20.0]
    return (lambda: Brevanto.Brevanto_Exact_Percentage(*args)), args


@case("Brevanto_Session_Odds")
def _(ctx):
    args = [0.1, 100.0, 5.0, 20.0]
    return (lambda: Brevanto.Brevanto_Session_Odds(*args)), args


@case("Brevanto_Exact_Optimal_Base_Unit")
def _(ctx):
    args = ["Casino", "Table", "USD", 100.0, 5.0, 20.0]
    ctx.world(types.SimpleNamespace(get_base_units=lambda *a: [0.1, 0.5, 50.0]))
    return (lambda: Brevanto.Brevanto_Exact_Optimal_Base_Unit(*args)), args


HTML = "<div>\n" + '<option value="Castivar">Castivar</option> \n' * 3 + "<div id='m'>\n x\n</div>\n</div>\n"

for _function, _extra, _share in [
    ("add_code_after_line", ("\nX\n", "Castivar"), 10),
    ("add_code_after_two_lines", ("X\n", "Castivar"), 10),
    ("add_code_after_three_lines", ("X\n", "Castivar"), 10),
    ("add_code_after_line not found", ("X\n", "absent"), 1),
    ("add_code_after_line missing file", ("X\n", "Castivar"), 1),
    ("delete_blocks_from_html_file", (["id='m'"],), 10),
    ("delete_blocks_from_js_file", (["{"],), 10),
]:

    def _build(ctx, function=_function, extra=_extra):
        name = function.split(" ")[0]
        target = ctx.tmp_path / ("missing.html" if "missing" in function else "page.html")
        path = str(target)
        call_function = getattr(ctx.installer, name)
        args = [path, *extra]

        def call():
            if "missing" not in function:
                target.write_text(HTML)
            call_function(*args)

        return call, args

    CASES[_function] = (_build, _share)


class Context:
    pass


FIGURES = []


@pytest.mark.parametrize("name", list(CASES))
def test_no_reference_or_memory_is_kept(name, tmp_path, monkeypatch, quiet_world, installer, appdata):
    ctx = Context()
    ctx.tmp_path, ctx.monkeypatch, ctx.world, ctx.installer, ctx.appdata = (
        tmp_path,
        monkeypatch,
        quiet_world,
        installer,
        appdata,
    )
    build, share = CASES[name]
    # The entry points' message lines go to a sink that keeps nothing.
    with open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink):
        call, watched = build(ctx)
        calls = max(min(int(CALLS / share), max(CALLS, 10_000)), 100)
        refs, traced, rss = measure(call, watched, calls)
    FIGURES.append((name, calls, refs, traced, rss))
    assert refs == [0] * len(watched), f"{name}: reference counts changed by {refs} over {calls} calls"
    if os.environ.get("BREVANTO_SANITIZED"):
        return  # AddressSanitizer holds freed memory in quarantine: only the counts tell here
    # One object kept per call would be at least 32 bytes a call; the allowance
    # is what the free lists and caches move by without a leak (up to about
    # 100 KiB for a session, whether over 2000 calls or 10**5).
    assert traced < (256 << 10) + 8 * calls, f"{name}: {traced} bytes more traced after {calls} calls"
    assert rss < (1 << 20) + 8 * calls, f"{name}: resident memory grew by {rss} bytes over {calls} calls"


def teardown_module(module):
    for name, calls, refs, traced, rss in FIGURES:
        print(
            f"\nmemory: {name}: {calls} calls, refcount change {max(map(abs, refs))}, "
            f"traced growth {traced} B, resident growth {rss} B",
            end="",
        )
    print()
