"""A host or display call that raises ends a long live session with that very
error: nothing is called after it, nothing is saved or e-mailed, and the
settings file is left as the session had left it.

Medium sessions of both modes, with pauses, the live display, a light wait and
chip combinations of several pairs, fail at every k; a long session of each
mode fails at a sampled set of k (every k would replay millions of calls).
BREVANTO_FAULT_SAMPLES raises the sample size for the long runs."""

from __future__ import annotations

import json
import os
import random

import pytest

import Brevanto
import hostfake
from session_support import ListView

SETTINGS = {"pause": "2", "mins": "1", "option_menu_mode": None}


class HostDown(Exception):
    """An ordinary host failure."""


class DisplayGone(BaseException):
    """A failure outside Exception, as a GUI toolkit's exit may raise."""


# The injected error at k is of kind KINDS[k % len(KINDS)]: every kind fails at many points.
KINDS = [HostDown, KeyboardInterrupt, SystemExit, DisplayGone, MemoryError, OSError]


def error_for(k: int) -> BaseException:
    return KINDS[k % len(KINDS)](f"failure at call {k}")


class Session:
    """One scripted live session, rebuilt from nothing on each fresh fake host."""

    def __init__(self, monkeypatch, appdata, *, mode, turns, seed, arrives_while_waiting, goal, base_unit=0.5):
        self.monkeypatch = monkeypatch
        self.appdata = appdata
        self.mode = mode
        self.turns = turns
        self.seed = seed
        self.arrives = arrives_while_waiting
        self.goal = goal
        self.base_unit = base_unit
        self.settings_text = json.dumps(dict(SETTINGS, option_menu_mode=mode))

    def script(self, fake: hostfake.HostFake) -> None:
        spins = random.Random(self.seed)
        results = iter([spins.randrange(37) for _ in range(self.turns)])
        fake.script("is_light", _light_then_dark())
        fake.script("can_I_bet", True)
        fake.script("bet_time_closed", True)
        fake.script("result_check", lambda *_: next(results))
        # Two pairs per amount: the chip selection repeats before every pair of every position.
        fake.script("find_best_combination", lambda c, t, cur, amount, v: {0.1: 1, round(amount - 0.1, 2): 1})
        fake.script("max_bets", [100.0, 1e9, 100.0])

    def run(self, fake: hostfake.HostFake) -> None:
        summarise_lists(fake)
        hostfake.install(fake)
        self.monkeypatch.setattr(Brevanto, "time", fake.clock)
        self.script(fake)
        self.appdata.parent.mkdir(parents=True, exist_ok=True)
        if self.arrives:
            # Empty at the start; the host's form writes the settings during the third read.
            self.appdata.write_text("")
            reads = []

            def read(path, original=reference_read):
                reads.append(path)
                if len(reads) == 3:
                    with open(path, "w") as f:
                        f.write(self.settings_text)
                return original(path)

            self.monkeypatch.setattr(Brevanto, "read_data_from_file", read)
        else:
            self.appdata.write_text(self.settings_text)
            self.monkeypatch.setattr(Brevanto, "read_data_from_file", reference_read)
        Brevanto.Brevanto_Strategy(
            "Casino", "Table", "USD", self.base_unit, 1000, self.goal, 1000, 0, "p@example.com", "v1", True
        )

    def file_after_settings(self) -> bytes:
        return self.settings_text.encode() if self.arrives else b""


reference_read = Brevanto.read_data_from_file


def summarise_lists(fake: hostfake.HostFake) -> None:
    """Records every list argument by its length and last item: long sessions hand
    the display lists of thousands of points on every update."""
    record = fake.record

    def summarising(name, args, kwargs):
        record(name, tuple(ListView.of(a) if isinstance(a, list) else a for a in args), kwargs)

    fake.record = summarising


def _light_then_dark():
    answers = iter([True, True])
    return lambda *_: next(answers, False)


def calls_without_sleeps(fake):
    return [c for c in fake.trace if c.name != "sleep"]


def reference_trace(session: Session) -> list:
    fake = hostfake.HostFake()
    session.run(fake)
    calls = calls_without_sleeps(fake)
    names = [c.name for c in calls]
    # The session is what it should be: pauses with countdowns, and a complete ending.
    assert names.count("send_email") == 1 and names[-1] == "run"
    assert any(c.name == "update_graph" and str(c.args[0]).startswith("Pause: ") for c in calls)
    assert "mute" in names and "speak_message" in names
    return calls


def fail_at(session: Session, expected: list, k: int) -> None:
    fake = hostfake.HostFake()
    error = error_for(k)
    fake.fail_at(k, error)
    with pytest.raises(BaseException) as raised:
        session.run(fake)
    assert raised.value is error, f"k={k}: {raised.value!r} instead of the injected error"
    assert calls_without_sleeps(fake) == expected[:k], f"k={k}: the calls differ from the session's own"
    made = {c.name for c in fake.trace}
    finished = {c.name for c in expected[: k - 1]}
    # Nothing is stored or mailed unless the session had got to it before the failure.
    for name in ("save_balance", "save_data", "send_email"):
        assert (name in made) == (name in finished or expected[k - 1].name == name)
    assert session.appdata.read_bytes() == session.file_after_settings(), f"k={k}: settings file changed"


MEDIUM = [
    # mode, spins, seed, settings arrive while waiting
    ("Agressive", 14, 34, False),
    ("Agressive", 14, 34, True),
    ("Conservative", 14, 18, False),
    ("Conservative", 14, 18, True),
]


@pytest.mark.parametrize("mode, turns, seed, arrives", MEDIUM)
def test_every_call_of_a_medium_session_can_fail(monkeypatch, appdata, mode, turns, seed, arrives):
    session = Session(monkeypatch, appdata, mode=mode, turns=turns, seed=seed, arrives_while_waiting=arrives, goal=3)
    expected = reference_trace(session)
    assert len(expected) > 300
    for k in range(1, len(expected) + 1):
        fail_at(session, expected, k)
    FIGURES.append((f"medium {mode}{' waiting' if arrives else ''}", len(expected), len(expected)))


LONG_SAMPLES = int(os.environ.get("BREVANTO_FAULT_SAMPLES", "16"))


@pytest.mark.slow
@pytest.mark.parametrize("mode, seed", [("Agressive", 5), ("Conservative", 1)])
def test_sampled_calls_of_a_long_session_can_fail(monkeypatch, appdata, mode, seed):
    session = Session(
        monkeypatch, appdata, mode=mode, turns=100_000, seed=seed, arrives_while_waiting=False, goal=150, base_unit=0.1
    )
    expected = reference_trace(session)
    assert len(expected) > 5000
    n = len(expected)
    picks = random.Random(seed).sample(range(1, n + 1), min(LONG_SAMPLES, n))
    # The first calls, the last turn and every closing call are always among them.
    sample = sorted(set(picks) | set(range(1, 8)) | set(range(n - 12, n + 1)))
    for k in sample:
        fail_at(session, expected, k)
    FIGURES.append((f"long {mode}", n, len(sample)))


FIGURES: list[tuple[str, int, int]] = []


def teardown_module(module):
    for name, calls, faults in FIGURES:
        print(f"\nfault injection: {name}: {calls} host/display calls, {faults} runs with an injected fault")
