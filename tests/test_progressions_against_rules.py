"""Both live progressions against their rules in plain Python
(tests/support/plain_live_session.py), over seeded random sessions on the
recording host: every turn's pause, placing, layout amounts and stake, the
stored spin and balance lists, the final balance and the result word."""

from __future__ import annotations

import random
from dataclasses import replace

import pytest

from hostfake import Call
from plain_live_session import Played, Settings, SpinsRanOut, Turn, layout_amounts, play
from session_support import placement_kind, start

MODES = ["Agressive", "Conservative"]
SESSIONS_PER_MODE = 300
BATCHES = 5  # per mode, so that the sessions spread over the workers
LONGEST = 20_000  # spins; the settings below keep every session far shorter
NO_SPLIT_LIMIT = 1e9


class Wheel:
    """Seeded winning numbers, drawn as they are asked for, the same for the
    module's session and the plain one."""

    def __init__(self, seed, first=()) -> None:
        self.rng = random.Random(seed)
        self.drawn = list(first)

    def __getitem__(self, index: int) -> int:
        if index >= LONGEST:
            raise AssertionError(f"a session longer than {LONGEST} spins")
        while len(self.drawn) <= index:
            self.drawn.append(self.rng.randrange(37))
        return self.drawn[index]

    def __iter__(self):
        index = 0
        while True:
            yield self[index]
            index += 1


def with_odd_cents(rng, amount: float) -> float:
    """Now and then an amount the session must round first (100.005 is 100.0)."""
    return amount + rng.choice([0.001, 0.004, 0.005, 0.006]) if rng.random() < 0.15 else amount


def first_spins(settings: Settings, wheel: Wheel) -> Played:
    """What the rules play over the first 200 spins."""
    try:
        return play(settings, [wheel[i] for i in range(200)])
    except SpinsRanOut as ran_out:
        return ran_out.args[0]


def exact_goal(settings: Settings, wheel: Wheel, rng) -> float:
    """A goal that a balance of the session reaches exactly: the profit of one of
    its new highs within the first 200 spins (the goal as it is without one)."""
    start, highs = round(settings.initial_balance, 2), []
    for balance in first_spins(replace(settings, goal=1e12), wheel).after_spin:
        if balance > max([start, *highs]):
            highs.append(balance)
    return round(rng.choice(highs) - start, 2) if highs else settings.goal


def table_limit(settings: Settings, wheel: Wheel, rng) -> float:
    """A split limit that stops the session while it is ahead by at least the
    refused bet ("Table Limit"): the largest split share staked before a turn
    whose larger share would be refused so, and an earlier bet has a share of
    exactly the limit (no limit when no turn would do)."""
    played = first_spins(settings, wheel)
    start, largest, limits = round(settings.initial_balance, 2), 0.0, []
    for turn, balance in zip(played.turns, played.balances, strict=False):
        share = round(0.1 * turn.bet_amount, 2)
        if share > largest and largest > 0 and balance - turn.bet_amount >= start and balance != start:
            limits.append(largest)
        largest = max(largest, share)
    return rng.choice(limits) if limits else NO_SPLIT_LIMIT


def random_session(mode: str, seed: int) -> tuple[Settings, Wheel]:
    rng = random.Random(f"{mode} {seed}")
    # units with two decimals and with three (staked rounded to cents, paid unrounded)
    unit = rng.randint(1, 200) / 100 if rng.random() < 0.5 else rng.randint(6, 1500) / 1000
    bet = 20 * round(unit, 2)
    size = rng.random()
    if size < 0.4:
        balance = round(bet * rng.uniform(1, 12), 2)  # a few bets
    elif size < 0.8:
        balance = round(bet * rng.uniform(12, 400), 2)
    else:
        balance = round(rng.uniform(1e4, 1e7), 2)  # large amounts, cents far from the point
    limit = rng.random()
    if limit < 0.05:
        max_loss = round(bet * rng.uniform(0, 1), 2)  # not even the first bet fits
    elif limit < 0.3 and balance < 400 * bet:
        max_loss = balance  # the whole balance
    elif limit < 0.55:
        max_loss = round(bet * (2 ** rng.randint(1, 6) - 1), 2)  # a losing run lands exactly on it
    else:
        max_loss = round(bet * rng.uniform(1, 60), 2)
    split_limit = rng.random()
    settings = Settings(
        base_unit=unit,
        initial_balance=with_odd_cents(rng, balance),
        goal=with_odd_cents(rng, round(bet * rng.uniform(0.05, 5), 2)),
        max_loss=with_odd_cents(rng, max_loss),
        # the split's share of the bet at some level as the limit
        max_split=round(0.1 * bet * 2 ** rng.randint(0, 5), 2) if split_limit < 0.15 else NO_SPLIT_LIMIT,
        mode=mode,
        pause_count=rng.choice([0, 0, 1, 2, 3]),
    )
    wheel = Wheel(seed)
    if split_limit > 0.8:
        settings = replace(settings, goal=round(bet * rng.uniform(4, 12), 2))
        settings = replace(settings, max_split=table_limit(settings, wheel, rng))
    elif rng.random() < 0.4:
        settings = replace(settings, goal=exact_goal(settings, wheel, rng))
    return settings, wheel


# -- the live session on the recording host ----------------------------------------

# What the comparison reads; everything else the host is asked is not recorded.
READ = {"size", "get_base_units", "find_best_combination", "click_at_repeat", "click_at_double", "update_graph"}
READ |= {"result_check", "save_balance", "save_data"}
PLACING_CALLS = {"find_best_combination", "click_at_repeat", "click_at_double"}


def lean_recording(monkeypatch, host) -> None:
    """Record only what the comparison reads, without copies: the display's lists
    are left out (the stored lists hold the same) and nothing recorded changes later."""

    def record(name: str, args: tuple, kwargs: dict) -> None:
        if name in READ:
            host.trace.append(Call(name, args[:1] + args[3:] if name == "update_graph" else args))

    monkeypatch.setattr(host, "record", record)


def play_live(host, settings: Settings, wheel: Wheel) -> None:
    host.forget_calls()
    spins = iter(wheel)
    host.script("max_bets", [100.0, settings.max_split, 100.0])
    host.script("can_I_bet", True)
    host.script("bet_time_closed", True)
    host.script("result_check", lambda casino, table, one: next(spins))
    start(
        host,
        base_unit=settings.base_unit,
        initial_balance=settings.initial_balance,
        goal=settings.goal,
        max_loss=settings.max_loss,
        pause=settings.pause_count,
        minutes=0,  # a pause takes no countdown steps: its calls stay few
        mode=settings.mode,
    )


def turns_seen(trace: list[Call]) -> list[tuple]:
    """Each betting turn as the host saw it: (paused, placing, layout amounts,
    stake shown after the bet); a refused bet is placed nowhere and shows no stake."""
    cuts = [i for i, call in enumerate(trace) if call.name == "size"]
    seen = []
    for a, b in zip(cuts, [*cuts[1:], len(trace)], strict=True):
        turn = trace[a:b]
        placing = placement_kind(turn)
        amounts = tuple(call.args[3] for call in turn if call.name == "find_best_combination")
        stake = None
        if placing is not None:
            placed = max(i for i, call in enumerate(turn) if call.name in PLACING_CALLS)
            stake = next(call.args[1] for call in turn[placed:] if call.name == "update_graph")
        seen.append((any(call.name == "get_base_units" for call in turn), placing, amounts, stake))
    return seen


def as_seen(turn: Turn) -> tuple:
    amounts = layout_amounts(turn.unit) if turn.placing == "fresh" else ()
    return turn.paused, turn.placing, amounts, turn.stake if turn.placing else None


def assert_same_session(host, settings: Settings, wheel: Wheel) -> None:
    play_live(host, settings, wheel)
    rules = play(settings, wheel)
    label = f"{settings}, spins {wheel.drawn[: len(rules.after_spin)]}"
    got, want = turns_seen(host.trace), [as_seen(t) for t in rules.turns]
    for k, (g, w) in enumerate(zip(got, want, strict=False)):
        assert g == w, f"turn {k + 1}: host saw {g}, the rules say {w}; {label}"
    assert len(got) == len(want), label
    assert len(host.of("result_check")) == len(rules.after_spin), label
    stored_spins, stored_balances = (call.args[0] for call in host.of("save_balance"))
    assert stored_spins == rules.spins, label
    assert stored_balances == rules.balances, label
    assert host.of("save_data")[0].args[0][6:8] == [rules.balance, rules.word], label


@pytest.fixture
def lean_host(host, monkeypatch):
    lean_recording(monkeypatch, host)
    return host


@pytest.mark.parametrize("batch", range(BATCHES))
@pytest.mark.parametrize("mode", MODES)
def test_random_sessions_follow_the_rules(lean_host, capsys, mode, batch):
    per_batch = SESSIONS_PER_MODE // BATCHES
    for seed in range(batch * per_batch, (batch + 1) * per_batch):
        assert_same_session(lean_host, *random_session(mode, seed))
    assert capsys.readouterr().out == f"{mode} mode is applied\n" * per_batch


def test_the_sessions_cover_what_they_should():
    # Guards the generator: the cases the comparison is meant to meet do occur.
    words, kinds = {mode: set() for mode in MODES}, set()
    exact = refused = at_loss_limit = at_split_limit = three_decimals = paused = from_shortfall = 0
    for mode in MODES:
        for seed in range(SESSIONS_PER_MODE):
            settings, wheel = random_session(mode, seed)
            rules = play(settings, wheel)
            words[mode].add(rules.word)
            kinds |= {t.placing for t in rules.turns}
            floor = round(settings.initial_balance, 2) - round(settings.max_loss, 2)
            placed = [(t, b) for t, b in zip(rules.turns, rules.balances, strict=False) if t.placing]
            exact += rules.balance == round(settings.initial_balance, 2) + round(settings.goal, 2)
            refused += rules.turns[-1].placing is None if rules.turns else 0
            at_loss_limit += any(b - t.bet_amount == floor for t, b in placed)
            at_split_limit += any(round(0.1 * t.bet_amount, 2) == settings.max_split for t, b in placed)
            three_decimals += round(settings.base_unit, 2) != settings.base_unit
            paused += any(t.paused for t in rules.turns)
            from_shortfall += any(t.placing == "fresh" and t.unit != settings.base_unit for t in rules.turns)
    assert all(w == {"Won", "Lost", "Tied", "Table Limit"} for w in words.values()), words
    assert kinds == {"fresh", "repeat", "double", None}
    total = len(MODES) * SESSIONS_PER_MODE
    assert exact > total // 10 and refused > total // 5, (exact, refused)
    assert at_loss_limit > 20 and at_split_limit > 20, (at_loss_limit, at_split_limit)
    assert total // 3 < three_decimals < 2 * total // 3 and paused > total // 5 and from_shortfall > 20


# -- a recorded session ---------------------------------------------------------------

# unit 0.2, 498.06 to start, goal 29.99, the whole balance as the loss limit: after the
# corner 5 on the bet of 32.00 the balance is 497.26, 0.80 short of 498.06.  That shortfall,
# rounded to cents, is on the 0.4 grid already: the next unit is 0.20 and the bet 4.00
# (left unrounded, 0.8000000000000114 would be lifted to 1.20, a bet of 6.00).
RECORDED = Settings(0.2, 498.06, 29.99, 498.06, NO_SPLIT_LIMIT, "Conservative")
RECORDED_SPINS = [18, 29, 22, 30, 22, 8, 5, 26]


def test_recorded_conservative_session(lean_host):
    wheel = Wheel(2027, first=RECORDED_SPINS)
    assert_same_session(lean_host, RECORDED, wheel)
    rules = play(RECORDED, wheel)
    assert [t.stake for t in rules.turns[:8]] == [4.0, 8.0, 8.0, 16.0, 16.0, 32.0, 32.0, 4.0]
    assert rules.after_spin[6] == 497.26
    assert rules.turns[7].placing == "fresh" and rules.turns[7].unit == 0.2
