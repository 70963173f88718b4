"""Brevanto_Percentage draws natively from the interpreter's own generator.

While nothing a caller could have substituted is in the way, the 10000 runs
take the state of the generator behind `random.getrandbits` once, draw from a
native copy of its Mersenne Twister and put the state back.  Everything a
caller can see must be as with one getrandbits(6) call per draw (the route
that a `random.Random` subclass instance in the module's `random` takes):
the same results and the same `random.getstate()` afterwards, a substitute
honoured, and signal handlers and other threads that find the generator
exactly as far advanced as the draws made.

The checks that follow a stream replay it through that per-call route, fed by
`functools.partial(next, iterator)` over precomputed 6-bit draws: a C-level
callable, so a replay of millions of draws takes a fraction of a second.
"""

from __future__ import annotations

import _thread
import array
import functools
import itertools
import random
import sys
import threading
import time
import types

import pytest

import Brevanto
import plain_session
from signals import SignalTimer

REPETITIONS = 10000
WORDS = 624  # a block of the Mersenne Twister

# Long enough to span several of the native route's signal checks (every 2 ms;
# some 8 ms of sessions in lanes here, more on slower machines).
LONG_RUNS = (0.01, 1000, 100, 500)  # about 860 spins a session


class Plain(random.Random):
    """A generator of its own type: its getrandbits is random.Random's C
    method, but the exact-type test sends it down the per-call route."""


def per_call(call, generator):
    """call() with `generator` as the module's `random`; returns the result."""
    saved = Brevanto.random
    Brevanto.random = generator
    try:
        return call()
    finally:
        Brevanto.random = saved


def seeded(seed, drawn=0, gauss=False):
    """random seeded with `seed`, then `drawn` outputs drawn (so that the
    state starts inside a block), and gauss_next set if asked; the same for a
    Plain instance, returned."""
    random.seed(seed)
    twin = Plain(seed)
    for generator in (random, twin):
        generator.getrandbits(32 * drawn) if drawn else None
        if gauss:
            generator.gauss()
    assert random.getstate() == twin.getstate()
    return twin


# -- streams ------------------------------------------------------------------

SIX_BITS = bytes(b >> 2 for b in range(256))  # the top 6 bits of a word, from its top byte


def outputs(seed, count):
    """The first `count` 32-bit outputs of random.Random(seed)."""
    raw = random.Random(seed).getrandbits(32 * count).to_bytes(4 * count, "little")
    return array.array("I", raw) if array.array("I").itemsize == 4 else array.array("L", raw)


def sixes(words):
    """getrandbits(6) of each output."""
    return words.tobytes()[3::4].translate(SIX_BITS)


def advance(generator, count):
    """Draws `count` 32-bit outputs, a bounded number of bits at a time."""
    chunk = 1 << 24
    for start in range(0, count, chunk):
        generator.getrandbits(32 * min(chunk, count - start))


def position(state, seed, limit=20_000_000):
    """How many outputs random.Random(seed) draws to reach `state`."""
    generator = random.Random(seed)
    if generator.getstate() == state:
        return 0
    words, index = state[1][:WORDS], state[1][WORDS]
    for block in range(1, limit // WORDS + 2):
        generator.getrandbits(32 * WORDS)
        if generator.getstate()[1][:WORDS] == words:
            found = (block - 1) * WORDS + index
            check = random.Random(seed)
            advance(check, found)
            assert check.getstate() == state
            return found
    raise AssertionError("the state is not on the seed's stream")


def replayed(call, draws):
    """call() on the per-call route fed with `draws` (6-bit values), and how
    many of them were left over (a 63, drawn again, is appended: 1 means the
    call drew exactly `draws`)."""
    remaining = iter(bytes(draws) + b"\x3f")
    result = per_call(call, types.SimpleNamespace(getrandbits=functools.partial(next, remaining)))
    return result, remaining.__length_hint__()


# -- the same as the per-call route ----------------------------------------------

SESSION_SETS = [
    pytest.param((0.1, 100, 10, 50), id="reference"),
    pytest.param((0.125, 100, 5, 20), id="three-decimals"),
    pytest.param((0.07, 33.33, 2.5, 12.6), id="odd-amounts"),
    pytest.param((2.675, 300, 40, 300), id="half-cent-unit"),
    pytest.param((0.01, 100, 10, 50), id="long-runs"),
    pytest.param((0.5, 1e11, 20, 200), id="beyond-cents"),  # the double engine
    pytest.param((100, 1e8, 1000, 3e7), id="balances-beyond-32-bits-of-cents"),  # in cents, not in lanes
    pytest.param((0.1, 100, 0, 50), id="goal-0-draws-nothing"),
    pytest.param((0.1, 100, 5, 1.99), id="no-stake-fits-draws-nothing"),
]


@pytest.mark.parametrize("args", SESSION_SETS)
@pytest.mark.parametrize("seed, drawn, gauss", [(0, 0, False), (7, 1, True), (2024, 623, False), (99, 5000, False)])
def test_results_and_state_as_one_call_per_draw(args, seed, drawn, gauss):
    twin = seeded(seed, drawn, gauss)
    native = Brevanto.Brevanto_Percentage(*args, True)
    assert per_call(lambda: Brevanto.Brevanto_Percentage(*args, True), twin) == native
    assert random.getstate() == twin.getstate()


@pytest.mark.parametrize("seed", range(20))
def test_many_seeds(seed):
    twin = seeded(seed, drawn=seed * 37)
    for args in [(0.1, 100, 10, 50), (0.2, 50, 3, 7.77)]:
        native = Brevanto.Brevanto_Percentage(*args, True)
        assert per_call(lambda args=args: Brevanto.Brevanto_Percentage(*args, True), twin) == native
        assert random.getstate() == twin.getstate()


def test_optimal_base_unit_as_one_call_per_draw(host, capsys):
    host.script("get_base_units", [0.1, 0.2, 0.5, 1, 2, 5])
    twin = seeded(20261222)
    native = Brevanto.Brevanto_Optimal_Base_Unit("Casino", "Table", "EUR", 100, 10, 50)
    assert per_call(lambda: Brevanto.Brevanto_Optimal_Base_Unit("Casino", "Table", "EUR", 100, 10, 50), twin) == native
    assert random.getstate() == twin.getstate()


class Drawing(float):
    """A chip whose comparisons draw from `random`: Python code between two
    candidates of the search, which must find the generator as far as drawn."""

    def __le__(self, other):
        random.getrandbits(32)
        return float(self) <= other


def test_python_code_between_candidates_finds_the_generator_as_far_as_drawn(host):
    chips = [Drawing(c) for c in (0.1, 0.2, 0.5, 1, 2, 5)]
    host.script("get_base_units", chips)
    random.seed(8)
    native = Brevanto.Brevanto_Optimal_Base_Unit("Casino", "Table", "EUR", 100, 10, 50)
    state = random.getstate()
    random.seed(8)
    assert plain_session.optimal_base_unit(chips, 100, 10, 50) == native
    assert random.getstate() == state


# The first candidate (0.01) plays some 40 ms of sessions, longer than a tick
# of Windows' timers (15.6 ms): the signal comes while it plays.
SESSION_OF_THE_CANDIDATES = (1000, 150, 700)


def test_a_handler_that_substitutes_the_percentage_is_honoured_from_the_next_candidate(host, alarm, monkeypatch):
    monkeypatch.setattr(Brevanto, "Brevanto_Percentage", Brevanto.Brevanto_Percentage)  # put back afterwards
    substitute = Counting(lambda *args: (random.getrandbits(32), 99.0)[1])  # it draws, too
    host.script("get_base_units", [0.01, 0.02, 0.05])
    random.seed(9)
    chosen, during = run_with_handler(
        alarm,
        lambda: Brevanto.Brevanto_Optimal_Base_Unit("Casino", "Table", "EUR", *SESSION_OF_THE_CANDIDATES),
        lambda: setattr(Brevanto, "Brevanto_Percentage", substitute),
    )
    if substitute.calls != 2:
        pytest.skip("the signal came after the first candidate")
    assert chosen == (0.02, 99.0)
    # The first candidate played on to its end, then the substitute drew twice.
    state = random.getstate()
    monkeypatch.undo()
    random.seed(9)
    Brevanto.Brevanto_Percentage(0.01, *SESSION_OF_THE_CANDIDATES, True)
    random.getrandbits(32), random.getrandbits(32)
    assert random.getstate() == state


def test_a_bound_method_of_another_instance_is_followed(monkeypatch):
    # random.getrandbits may belong to any instance of exactly random.Random:
    # its state is the one drawn from, and the module's own instance is left alone.
    own = random.getstate()
    other, twin = random.Random(5), Plain(5)
    monkeypatch.setattr(random, "getrandbits", other.getrandbits)
    native = Brevanto.Brevanto_Percentage(0.1, 100, 10, 50, True)
    assert per_call(lambda: Brevanto.Brevanto_Percentage(0.1, 100, 10, 50, True), twin) == native
    assert other.getstate() == twin.getstate()
    assert random.getstate() == own


# -- what sends the runs down the per-call route ------------------------------------


class Counting:
    """Counts calls of the wrapped callable."""

    def __init__(self, wrapped):
        self.wrapped = wrapped
        self.calls = 0

    def __call__(self, *args):
        self.calls += 1
        return self.wrapped(*args)


class LookedUp(random.Random):
    """A random.Random subclass instance that counts lookups of getrandbits."""

    lookups = 0

    def __getattribute__(self, name):
        if name == "getrandbits":
            type(self).lookups += 1
        return super().__getattribute__(name)


def substituted_simulator(monkeypatch):
    fake = Counting(lambda *args: "no")
    monkeypatch.setattr(Brevanto, "Brevanto_Simulator", fake)
    return lambda: fake.calls


def replaced_random(monkeypatch):
    fake = Counting(random.Random(3).getrandbits)
    monkeypatch.setattr(Brevanto, "random", types.SimpleNamespace(getrandbits=fake))
    return lambda: fake.calls


def subclass_instance(monkeypatch):
    LookedUp.lookups = 0
    monkeypatch.setattr(Brevanto, "random", LookedUp(3))
    return lambda: LookedUp.lookups


def system_random(monkeypatch):
    fake = Counting(random.SystemRandom.getrandbits)
    monkeypatch.setattr(random.SystemRandom, "getrandbits", lambda self, k: fake(self, k))
    monkeypatch.setattr(Brevanto, "random", random.SystemRandom())
    return lambda: fake.calls


def wrapper_function(monkeypatch):
    fake = Counting(random.getrandbits)
    monkeypatch.setattr(random, "getrandbits", fake)
    return lambda: fake.calls


# (what is in the way, the least count of calls or lookups it must see)
IN_THE_WAY = [
    pytest.param(substituted_simulator, REPETITIONS, id="substituted-simulator"),
    pytest.param(replaced_random, REPETITIONS, id="replaced-random"),
    pytest.param(subclass_instance, REPETITIONS, id="subclass-instance"),  # one lookup per session
    pytest.param(system_random, REPETITIONS, id="system-random"),
    pytest.param(wrapper_function, REPETITIONS, id="wrapper-function"),
]


@pytest.mark.parametrize("in_the_way, at_least", IN_THE_WAY)
def test_anything_in_the_way_takes_the_per_call_route(monkeypatch, in_the_way, at_least):
    seen = in_the_way(monkeypatch)
    Brevanto.Brevanto_Percentage(0.1, 100, 10, 50, True)
    assert seen() >= at_least


def test_a_wrapper_draws_what_the_native_route_would(monkeypatch):
    random.seed(11)
    native = Brevanto.Brevanto_Percentage(0.1, 100, 10, 50, True)
    state = random.getstate()
    random.seed(11)
    seen = wrapper_function(monkeypatch)
    assert Brevanto.Brevanto_Percentage(0.1, 100, 10, 50, True) == native
    assert random.getstate() == state
    assert seen() > REPETITIONS


# -- Python code that runs during a call ----------------------------------------------


@pytest.fixture
def alarm():
    """A SignalTimer: its handler runs once on a signal, `seconds` after alarm.start(seconds)."""
    with SignalTimer(None) as timer:
        yield timer


def run_with_handler(alarm, call, handler, tries=5):
    """call() with `handler` run by a signal while it runs (tried again, up
    to `tries` times, should the signal come after the call)."""
    for _ in range(tries):
        during = []
        running = [True]

        def on_signal(during=during, running=running):
            if running[0]:
                during.append(handler())

        alarm.handler = lambda *_, on_signal=on_signal: on_signal()
        alarm.start(0.001)
        try:
            result = call()
        finally:
            running[0] = False
            alarm.cancel()
        if during:
            return result, during[0]
    pytest.fail("the signal never came while the call ran")


def test_a_handler_that_reseeds_is_honoured_from_there_on(alarm):
    for _ in range(5):  # a signal of the call's last moment is handled once it returns: tried again
        random.seed(1)
        result, before = run_with_handler(
            alarm,
            lambda: Brevanto.Brevanto_Percentage(*LONG_RUNS, True),
            lambda: (random.getstate(), random.seed(2))[0],
        )
        drawn_before = position(before, 1)  # the handler found the generator as far as drawn
        drawn_after = position(random.getstate(), 2)
        if drawn_after > 0:
            break
    assert drawn_before > 0 and drawn_after > 0
    stream = sixes(outputs(1, drawn_before)) + sixes(outputs(2, drawn_after))
    again, left = replayed(lambda: Brevanto.Brevanto_Percentage(*LONG_RUNS, True), stream)
    assert (again, left) == (result, 1)


def test_a_handler_that_substitutes_the_simulator_is_honoured_from_the_next_run(alarm, monkeypatch):
    own = Brevanto.Brevanto_Simulator
    for _ in range(5):  # a signal of the call's last moment is handled once it returns: tried again
        monkeypatch.setattr(Brevanto, "Brevanto_Simulator", own)  # put back afterwards
        substitute = Counting(lambda *args: "yes")
        random.seed(3)
        result, before = run_with_handler(
            alarm,
            lambda: Brevanto.Brevanto_Percentage(*LONG_RUNS, True),
            lambda substitute=substitute: (random.getstate(), setattr(Brevanto, "Brevanto_Simulator", substitute))[0],
        )
        own_runs = REPETITIONS - substitute.calls
        if own_runs < REPETITIONS:
            break
    assert 0 < own_runs < REPETITIONS
    monkeypatch.undo()
    # The runs before the substitution, one by one: the handler ran while the
    # last of them was played (it found the generator before that run's last
    # draw, or just after it), and after the run before it.
    drawn_before = position(before, 3)
    drawn = position(random.getstate(), 3)
    remaining = iter(sixes(outputs(3, drawn)) + b"\x3f")
    fed = types.SimpleNamespace(getrandbits=functools.partial(next, remaining))
    reached = 0
    done_after_run = []
    for _ in range(own_runs):
        reached += per_call(lambda: Brevanto.Brevanto_Simulator(*LONG_RUNS), fed) == "yes"
        done_after_run.append(drawn + 1 - remaining.__length_hint__())
    assert done_after_run[-1] == drawn
    assert (own_runs == 1 or done_after_run[-2] <= drawn_before) and drawn_before <= done_after_run[-1]
    assert result == round((reached + substitute.calls) * 100 / REPETITIONS, 2)


def test_a_handler_that_runs_a_percentage_of_its_own_draws_from_where_the_call_is(alarm):
    inner_args = (0.1, 100, 10, 50)

    def percentage_of_its_own():
        before = random.getstate()
        inner = Brevanto.Brevanto_Percentage(*inner_args, True)
        return before, inner, random.getstate()

    for _ in range(5):  # a signal of the call's last moment is handled once it returns: tried again
        random.seed(6)
        result, (before, inner, after) = run_with_handler(
            alarm, lambda: Brevanto.Brevanto_Percentage(*LONG_RUNS, True), percentage_of_its_own
        )
        inner_from, inner_to, drawn = position(before, 6), position(after, 6), position(random.getstate(), 6)
        if inner_to < drawn:
            break
    assert 0 < inner_from < inner_to < drawn
    stream = sixes(outputs(6, drawn))
    assert replayed(lambda: Brevanto.Brevanto_Percentage(*inner_args, True), stream[inner_from:inner_to]) == (inner, 1)
    outer_stream = stream[:inner_from] + stream[inner_to:]
    assert replayed(lambda: Brevanto.Brevanto_Percentage(*LONG_RUNS, True), outer_stream) == (result, 1)


@pytest.fixture
def quick_switches():
    """A waiting thread asks for the GIL after 0.5 ms instead of 5 ms, and the
    module's last hand-over of the GIL (at most one every 10 ms) lies further
    back than that: the first signal check of the next call hands over to a
    thread that waits."""
    Brevanto.Brevanto_Percentage(*LONG_RUNS, True)  # a call with signal checks
    previous = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    yield lambda: time.sleep(0.015)
    sys.setswitchinterval(previous)


def drawing_beside_another_thread(seed, switch):
    """One Percentage while another thread draws 64 bits at a time: its result, the
    positions in the stream of the other thread's outputs, and the outputs drawn."""
    random.seed(seed)
    theirs: list[int] = []  # 64 bits a draw: two outputs, never matched by chance
    started, stop = threading.Event(), threading.Event()

    def draw_meanwhile():
        started.set()
        while not stop.is_set():
            theirs.append(random.getrandbits(64))
            time.sleep(0.0001)  # the GIL back to the call at once

    other = threading.Thread(target=draw_meanwhile)
    other.start()
    started.wait()
    switch()
    try:
        result = Brevanto.Brevanto_Percentage(*LONG_RUNS, True)
    finally:
        stop.set()
        other.join()

    words = outputs(seed, position(random.getstate(), seed))
    taken = []  # the positions of the other thread's outputs, in order
    at = 0
    for value in theirs:
        low, high = value & 0xFFFFFFFF, value >> 32
        at = words.index(low, at)
        while words[at + 1] != high:
            at = words.index(low, at + 1)
        taken += [at, at + 1]
        at += 2
    return result, taken, words


def test_another_thread_drawing_meanwhile_gets_its_own_place_in_the_stream(quick_switches):
    """Both threads draw from one stream: the other thread's numbers lie in
    it in order, and the Percentage's draws are exactly the rest."""
    # On a loaded machine the other thread may find no turn during a call, which
    # proves nothing: each round is checked, and rounds go on until one interleaves.
    for seed in range(4, 10):
        result, taken, words = drawing_beside_another_thread(seed, quick_switches)
        all_sixes = sixes(words)
        edges = [-1] + taken + [len(words)]
        ours = b"".join(all_sixes[a + 1 : b] for a, b in itertools.pairwise(edges))
        again, left = replayed(lambda: Brevanto.Brevanto_Percentage(*LONG_RUNS, True), ours)
        assert (again, left) == (result, 1)
        # The other thread drew while the call ran, not only before and after it:
        # the call drew before and after one of its draws.
        if any(b - a > 2 for a, b in zip(taken[0::2], taken[2::2], strict=False)):
            break
    else:
        pytest.fail("in 6 rounds the other thread never drew while the call ran")


def test_getrandbits_of_another_generator_takes_over_between_sessions():
    # Python code runs between two blocks of draws (Ctrl+C, other threads):
    # should it point random.getrandbits at another generator, the sessions
    # after that draw from the other one.
    random.seed(5)
    own, other = random.getrandbits, random.Random(6)
    swapped = []

    def swap():
        random.getrandbits = other.getrandbits
        swapped.append(True)

    timer = threading.Timer(0.005, swap)
    try:
        timer.start()
        Brevanto.Brevanto_Percentage(0.01, 10_000, 5_000, 10_000, True)  # some 0.4 s of sessions
    finally:
        timer.cancel()
        timer.join()
        random.getrandbits = own
    assert swapped == [True]
    # Both drew: the first sessions from the module's generator, the rest from the other.
    assert random.getstate() != random.Random(5).getstate()
    assert other.getstate() != random.Random(6).getstate()


def test_ctrl_c_leaves_the_generator_as_far_as_drawn():
    random.seed(5)
    # Started inside the block and given time enough that, on a loaded machine too, the
    # interrupt finds the call running, never the test itself.
    timer = threading.Timer(0.05, _thread.interrupt_main)
    try:
        with pytest.raises(KeyboardInterrupt):
            timer.start()
            Brevanto.Brevanto_Percentage(0.01, 10_000, 5_000, 10_000, True)  # minutes of sessions
    finally:
        timer.cancel()
    drawn = position(random.getstate(), 5, limit=10**9)
    assert drawn > 0
    # And drawing goes on from there, as along the stream.
    along = random.Random(5)
    advance(along, drawn)
    assert random.getrandbits(32) == along.getrandbits(32)
