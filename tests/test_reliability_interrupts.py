"""Ctrl+C and other Python threads while a call blocks.

The host here answers through functions written in C ("".format and the
like), so no Python code of the host runs during the loops under test: only
the module's own checks can let Ctrl+C in and give other threads their turn.
A loop that does neither would run on for good; faulthandler turns that into
a failure after a generous timeout instead of a hung test run."""

from __future__ import annotations

import _thread
import contextlib
import json
import os
import random
import threading
import time
import types

import pytest

import Brevanto
from host_interface import DISPLAY_OPERATIONS, HOST_OPERATIONS, stand_ins
from signals import ConsoleCtrlC

REAL_SLEEP = time.sleep
pytestmark = pytest.mark.usefixtures("hang_is_a_failure")

NOTHING = "".format  # accepts any arguments, returns "" (falsy)
YES = "yes".format  # accepts any arguments, returns "yes" (truthy)


def c_host(**answers):
    """A host module whose every operation is a C function."""
    # The few operations called once per session or per turn may be Python functions.
    operations = dict.fromkeys(HOST_OPERATIONS, NOTHING)
    operations.update(max_bets=lambda *_: [100.0, 1e9, 100.0], get_base_units=lambda *_: [0.1, 1.0])
    operations.update(answers)
    return types.SimpleNamespace(**operations)


class CDisplay:
    def __init__(self, *args):
        for name in DISPLAY_OPERATIONS:
            setattr(self, name, NOTHING)


@pytest.fixture
def c_world():
    """Installs a C host, a C display, a C screen and a clock whose sleep is a C no-op."""
    with contextlib.ExitStack() as wiring:

        def install(**answers):
            host = c_host(**answers)
            wiring.enter_context(
                stand_ins(
                    Brevanto,
                    Rotavia=host,
                    LiveGraph=CDisplay,
                    pyautogui=types.SimpleNamespace(size=(1920, 1080).__iter__),
                    time=types.SimpleNamespace(sleep=NOTHING, time=time.time),
                )
            )
            return host

        yield install


def session(number, live=True, base_unit=1.0):
    Brevanto.Brevanto_Strategy(
        "Casino", "Table", "USD", base_unit, 1000.0, 100.0, 1000.0, number, "p@example.com", "v1", live
    )


# Each place: the host's answers that make the session stay in it, and the settings.
PLACES = {
    "light-wait": (dict(is_light=YES), [0, 0, "Agressive"]),
    "betting-window-poll": (dict(can_I_bet=NOTHING, bet_time_closed=YES), [0, 0, "Agressive"]),
    # One loss, then a pause of a million minutes with the display on.
    "pause-countdown": (
        dict(can_I_bet=YES, bet_time_closed=YES, result_check=lambda *_: 7, find_best_combination=lambda *_: {1.0: 1}),
        [1, 10**6, "Agressive"],
    ),
    # A combination of 10**18 chips of one value: the placement clicks on and on.
    "placement": (dict(can_I_bet=YES, find_best_combination=lambda *_: {1.0: 10**18}), [0, 0, "Conservative"]),
}


def from_the_terminal(seconds):
    """Ctrl+C as the terminal sends it, from outside the interpreter: SIGINT
    from another process, or on Windows the console's Ctrl+C as it comes in."""
    return ConsoleCtrlC(seconds)


def from_a_timer_thread(seconds):
    """Ctrl+C as a host thread raises it: _thread.interrupt_main from a timer."""
    timer = threading.Timer(seconds, _thread.interrupt_main)
    timer.start()
    return timer


SOURCES = {"interrupt_main": from_a_timer_thread, "SIGINT": from_the_terminal}


@pytest.mark.parametrize("source", list(SOURCES))
@pytest.mark.parametrize("place", list(PLACES))
def test_ctrl_c_ends_the_session_where_it_waits(c_world, place, source):
    answers, number = PLACES[place]
    c_world(**answers)
    timer = SOURCES[source](0.2)
    with pytest.raises(KeyboardInterrupt):
        session(number)
    timer.join()


def test_a_terminals_ctrl_c_ends_the_settings_wait(c_world, appdata):
    # (interrupt_main during this wait is a test of the session frame)
    c_world()
    appdata.parent.mkdir(parents=True)
    appdata.write_text("")
    timer = from_the_terminal(0.2)
    with pytest.raises(KeyboardInterrupt):
        session(0)
    timer.join()
    assert appdata.read_text() == ""


ANALYSES = {
    # Ten thousand long sessions per chip, for a hundred chips.
    "Brevanto_Percentage": lambda: Brevanto.Brevanto_Percentage(0.01, 10_000, 5_000, 10_000, True),
    "Brevanto_Optimal_Base_Unit": lambda: Brevanto.Brevanto_Optimal_Base_Unit(
        "Casino", "Table", "USD", 10_000, 5_000, 10_000
    ),
}


@pytest.mark.parametrize("source", list(SOURCES))
@pytest.mark.parametrize("analysis", list(ANALYSES))
def test_ctrl_c_ends_a_long_analysis(c_world, analysis, source):
    c_world(get_base_units=lambda *_: [0.01 * (1 + i % 3) for i in range(100)])
    timer = SOURCES[source](0.2)
    with pytest.raises(KeyboardInterrupt):
        ANALYSES[analysis]()
    timer.join()


# ------------------------------------------------------------------ other threads


class Ticker:
    """Another Python thread that notes the time of each of its passes (on the
    performance counter: Windows' time.monotonic() moves in steps of 15.6 ms)."""

    def __init__(self):
        self.ticks: list[float] = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self.stop.is_set():
            self.ticks.append(time.perf_counter())
            REAL_SLEEP(0.001)

    def __enter__(self):
        self.thread.start()
        while not self.ticks:
            time.sleep(0.001)
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()

    def passes_between(self, start, end):
        return sum(1 for t in self.ticks if start < t < end)


def run_until_the_other_thread_has_run(call, ticker, passes=20):
    """Interrupts `call` once the other thread has made `passes` passes after the
    call began: a call that holds the GIL never lets that happen, and hangs."""
    started = time.perf_counter()

    def watch():
        while ticker.passes_between(started, float("inf")) < passes:
            time.sleep(0.001)
        _thread.interrupt_main()

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    with pytest.raises(KeyboardInterrupt):
        call()
    watcher.join()
    assert ticker.passes_between(started, time.perf_counter()) >= passes


@pytest.mark.parametrize("place", list(PLACES))
def test_other_threads_run_while_the_session_waits(c_world, place):
    answers, number = PLACES[place]
    c_world(**answers)
    with Ticker() as ticker:
        run_until_the_other_thread_has_run(lambda: session(number), ticker)


@pytest.mark.parametrize("analysis", list(ANALYSES))
def test_other_threads_run_during_a_long_analysis(c_world, analysis):
    c_world(get_base_units=lambda *_: [0.01 * (1 + i % 3) for i in range(100)])
    with Ticker() as ticker:
        run_until_the_other_thread_has_run(ANALYSES[analysis], ticker)


def test_other_threads_run_during_the_sessions_sleeps(c_world, monkeypatch):
    # Every wait of the session is the interpreter's time.sleep, looked up at call
    # time; here each one lasts until the other thread has made 20 passes in it.
    lights = iter([True, True])
    c_world(is_light=lambda *_: next(lights, False))
    monkeypatch.setattr(Brevanto, "time", time)
    slept = []
    with Ticker() as ticker:

        def sleep(seconds, real=REAL_SLEEP):
            began = time.perf_counter()
            while ticker.passes_between(began, float("inf")) < 20:
                real(0.001)
            slept.append(seconds)

        monkeypatch.setattr(time, "sleep", sleep)
        session([0, 0, "Manual"])
    assert slept == [7]


# ------------------------------------------------------------------ the host writes the settings

WRITER_RUNS = int(os.environ.get("BREVANTO_WRITER_RUNS", "40"))


def pieces_of(text: str, rng: random.Random) -> list[str]:
    cuts = sorted(rng.sample(range(1, len(text)), rng.randrange(1, 6)))
    return [text[a:b] for a, b in zip([0, *cuts], [*cuts, len(text)], strict=True)]


def written_in_pieces(appdata, pieces, delays, monkeypatch, seen) -> bool:
    """One session while a host thread writes the settings piece by piece once
    the session polls; whether the session ended normally."""
    original = Brevanto.read_data_from_file
    polling = threading.Event()
    reads = []

    def read(path):
        reads.append(path)
        if len(reads) == 2:
            polling.set()  # past its first read and the emptying: the session waits
        return original(path)

    def form():
        polling.wait()
        with open(appdata, "w") as f:
            for piece, delay in zip(pieces, delays, strict=True):
                time.sleep(delay)
                f.write(piece)
                f.flush()

    def process(data):
        seen.append(data)
        return data.get("pause"), data.get("mins"), data.get("option_menu_mode")

    monkeypatch.setattr(Brevanto, "process_pause_mins", process)
    monkeypatch.setattr(Brevanto, "read_data_from_file", read)
    writer = threading.Thread(target=form)
    writer.start()
    try:
        Brevanto.Brevanto_Strategy("Casino", "Table", "USD", 1, 100, 0, 100, 0, "p@example.com", "v1", False)
        return True
    except Exception:  # noqa: BLE001 - counted, and the count must be 0
        return False
    finally:
        writer.join()
        monkeypatch.setattr(Brevanto, "read_data_from_file", original)


def test_settings_written_in_pieces_by_a_host_thread_are_never_lost(host, appdata, monkeypatch):
    """The host's form writes the settings in several pieces, with random pauses,
    while the session polls the file; every run must pick up the whole object."""
    monkeypatch.setattr(Brevanto, "time", time)  # the real clock: the settle time of a half-written text is real
    appdata.parent.mkdir(parents=True)
    seen = []
    rng = random.Random(2026)
    failures = 0
    for run in range(WRITER_RUNS):
        settings = {
            "pause": str(rng.randrange(0, 9)),
            "mins": str(rng.randrange(0, 5)),
            "option_menu_mode": "Manual",
            "casino": "x" * rng.randrange(0, 3000),
        }
        text = json.dumps(settings)
        pieces = pieces_of(text, rng)
        delays = [rng.uniform(0, 0.01) for _ in pieces]
        appdata.write_text("")
        if not written_in_pieces(appdata, pieces, delays, monkeypatch, seen):
            failures += 1
        assert seen and seen[-1] == settings, f"run {run}: the session read {seen[-1:]!r}"
        assert appdata.read_text() == text, f"run {run}: what the host wrote was not kept"
    assert failures == 0
    print(f"\nconcurrent writer: {WRITER_RUNS} runs, {failures} failed sessions, 0 settings lost")
