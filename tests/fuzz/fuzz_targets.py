"""Coverage-guided fuzz targets (atheris / libFuzzer), each checking the
extension modules against the plain-Python statements of the rules in
tests/support/reference.py.  Run through nox -s fuzz:

    python tests/fuzz/fuzz_targets.py TARGET [libFuzzer options] [corpus dir]

TARGET is one of: rounding, settings, text, simulator.  A difference raises
AssertionError, which atheris reports with the input that caused it."""

from __future__ import annotations

import contextlib
import io
import json
import math
import os
import random
import sys
import tempfile

import atheris

with atheris.instrument_imports():
    import plain_session
    import reference

import Brevanto
import hostfake
import installer_copy
from checks import outcome
from host_interface import stand_ins

WORK = tempfile.mkdtemp(prefix="brevanto-fuzz-")


# ------------------------------------------------------------------ rounding


def rounding(data: bytes) -> None:
    fdp = atheris.FuzzedDataProvider(data)
    number = fdp.ConsumeFloat() if fdp.ConsumeBool() else fdp.ConsumeIntInRange(-(10**7), 10**7) / 100
    for name in ("round_to_next_multiple_of_0_4", "round_to_next_multiple_of_0_04"):
        ours = outcome(getattr(Brevanto, name), number)
        theirs = outcome(getattr(reference, name), number)
        assert ours[0] == theirs[0], (name, number, ours, theirs)
        if ours[0] == "ok":
            assert reference.same_float(ours[1], theirs[1]), (name, number, ours, theirs)


# ------------------------------------------------------------------ settings file and conversions

SETTINGS = os.path.join(WORK, "form_data.txt")
APPDATA = os.path.join(WORK, "appdata")
os.environ["APPDATA"] = APPDATA


def settings(data: bytes) -> None:
    with open(SETTINGS, "wb") as f:
        f.write(data)
    ours = outcome(Brevanto.read_data_from_file, SETTINGS)
    theirs = outcome(reference.read_data_from_file, SETTINGS)
    same = ours == theirs or (ours[0] == theirs[0] == "ok" and json.dumps(ours[1]) == json.dumps(theirs[1]))
    assert same, (data, ours, theirs)
    if ours[0] != "ok" or ours[1] is None:
        return
    triple = outcome(Brevanto.process_pause_mins, ours[1])
    assert triple == outcome(reference.process_pause_mins, theirs[1]), (data, triple)
    if triple[0] != "ok":
        return
    # The session's conversion of the pause and the minutes, with no progression to play.
    pause, mins, _ = triple[1]
    text = json.dumps({"pause": pause, "mins": mins, "option_menu_mode": "Manual"})
    os.makedirs(os.path.join(APPDATA, "Orvenna_Roulette"), exist_ok=True)
    with open(os.path.join(APPDATA, "Orvenna_Roulette", "form_data.txt"), "w") as f:
        f.write(text)
    fake = hostfake.HostFake()
    hostfake.install(fake)
    with stand_ins(Brevanto, time=fake.clock):
        session = outcome(Brevanto.Brevanto_Strategy, "C", "T", "USD", 1, 100, 10, 100, 0, "p@example.com", "v", False)
    loaded = json.loads(text)
    expected = outcome(reference.pause_setting, (loaded["pause"], loaded["mins"], "Manual"))
    if expected[0] == "ok":
        assert session == ("ok", None), (text, session)
        assert fake.of("send_email")
    else:
        assert session == expected, (text, session, expected)
        assert fake.trace == []


# ------------------------------------------------------------------ text editing


INSTALLER = None
PAGE = os.path.join(WORK, "page.html")


def _edit(function, content, args):
    with open(PAGE, "wb") as f:
        f.write(content)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        kind, value = outcome(function, PAGE, *args)
    with open(PAGE, "rb") as f:
        return kind, value if kind == "raised" else None, printed.getvalue(), f.read()


def text(data: bytes) -> None:
    global INSTALLER
    if INSTALLER is None:
        INSTALLER = installer_copy.load_installer_copy(os.path.join(WORK, "installer"))
    fdp = atheris.FuzzedDataProvider(data)
    name = reference.TEXT_FUNCTIONS[fdp.ConsumeIntInRange(0, 4)]
    if name.startswith("add_"):
        args = (fdp.ConsumeUnicodeNoSurrogates(8), fdp.ConsumeUnicodeNoSurrogates(6))
    else:
        args = ([fdp.ConsumeUnicodeNoSurrogates(4) for _ in range(fdp.ConsumeIntInRange(0, 3))],)
    content = fdp.ConsumeBytes(fdp.remaining_bytes())
    ours = _edit(getattr(INSTALLER, name), content, args)
    theirs = _edit(getattr(reference, name), content, args)
    assert ours == theirs, (name, content, args, ours, theirs)


# ------------------------------------------------------------------ simulator arguments

HUGE = 10**400
ODD = [None, "1", math.nan, math.inf, True, HUGE, [1], 0, -1]


def simulator(data: bytes) -> None:
    fdp = atheris.FuzzedDataProvider(data)

    def value(low, high):
        if fdp.ConsumeIntInRange(0, 9) == 0:
            return ODD[fdp.ConsumeIntInRange(0, len(ODD) - 1)]
        return round(fdp.ConsumeFloatInRange(low, high), fdp.ConsumeIntInRange(0, 4))

    args = (value(0.001, 5), value(-5, 500), value(-5, 50), value(-5, 300))
    if math.isinf(args[2] if isinstance(args[2], float) else 0) or math.isinf(
        args[3] if isinstance(args[3], float) else 0
    ):
        return  # an infinite goal or loss limit plays without end, as the rules say
    seed = fdp.ConsumeInt(4)
    random.seed(seed)
    ours = outcome(Brevanto.Brevanto_Simulator, *args)
    state = random.getstate()
    random.seed(seed)
    theirs = outcome(lambda: plain_session.simulate_session(*args, spin_limit=10**6))
    if ours == ("raised", OverflowError) and any(a is HUGE for a in args):
        # An int beyond a double's range is refused at once, where plain Python
        # may fail on another argument first or even play with it (a noted difference).
        return
    assert ours == theirs, (args, seed, ours, theirs)
    assert state == random.getstate(), (args, seed)


TARGETS = {"rounding": rounding, "settings": settings, "text": text, "simulator": simulator}

if __name__ == "__main__":
    target = TARGETS[sys.argv.pop(1)]
    atheris.Setup(sys.argv, target)
    atheris.Fuzz()
