"""A live session's betting in plain Python floats: both progressions
("Agressive" and "Conservative"), how each turn's bet goes on the table, the
pause rule, the stop tests and the result word, each written straight from
its rules with round(x, 2) for money.

`play(settings, spins)` plays the session on a table that takes a bet on every
pass and then settles it, with the winning numbers `spins` in turn, and says
what the session did: every betting turn, the balance after every spin, the
graph lists it stores, its final balance and its result word.  The tests hold
the module's live session to it on the recording host.
"""

from __future__ import annotations

from dataclasses import dataclass, field

from plain_session import CORNERS, RETURN_UNITS, SPLIT, STREETS
from reference import round_to_next_multiple_of_0_04, round_to_next_multiple_of_0_4

# The aggressive progression pays RETURN_UNITS (plain_session), what the layout
# returns on a hit, stake included, in units: 2 units lie on the split and on each
# street, 3 on each corner.  The conservative progression pays from the shares of
# the bet instead: (payout factor, share of the bet on the position hit).
RETURN_ON_SHARE = {
    **dict.fromkeys(SPLIT, (18, 0.1)),
    **dict.fromkeys(STREETS, (12, 0.1)),
    **dict.fromkeys(CORNERS, (9, 0.15)),
}


@dataclass(frozen=True)
class Settings:
    base_unit: float
    initial_balance: float
    goal: float
    max_loss: float
    max_split: float  # the table's largest stake on the split
    mode: str  # "Agressive" or "Conservative"
    pause_count: int = 0  # a pause after every so many losing spins; 0: none


@dataclass(frozen=True)
class Turn:
    paused: bool  # the pause rule held at the start of the turn
    bet_amount: float  # the bet sized this turn, unrounded (also when refused)
    placing: str | None  # "fresh" (the layout from nothing), "repeat" or "double"; None: refused
    unit: float | None = None  # the unit of a fresh layout

    @property
    def stake(self) -> float:
        """What leaves the balance."""
        return round(self.bet_amount, 2)


def layout_amounts(unit: float) -> tuple[float, float]:
    """What one split or street, and one corner, of a fresh layout carry."""
    return round(unit * 2, 2), round(unit * 3, 2)


@dataclass
class Played:
    turns: list[Turn] = field(default_factory=list)
    after_spin: list[float] = field(default_factory=list)  # the balance after each settled spin
    spins: list[int] = field(default_factory=list)  # the graph lists, as the session stores them
    balances: list[float] = field(default_factory=list)
    balance: float = 0.0
    word: str = ""


class SpinsRanOut(Exception):
    """The session wanted another spin beyond those given; args[0] is what it
    had played until then."""


class _Session:
    def __init__(self, s: Settings) -> None:
        self.s = s
        self.initial_balance = round(s.initial_balance, 2)
        self.balance = round(self.initial_balance, 2)
        self.max_loss = round(s.max_loss, 2)
        self.goal = round(s.goal, 2)
        self.base_unit = s.base_unit  # never rounded itself
        self.spin = 1
        self.level = 1
        self.last_balance = round(self.initial_balance, 2)
        self.win_from_first_level = False
        self.conservative_mode = False
        self.pause_possibility = False
        self.level_pause = 1
        self.can_i_double = False
        self.bet_amount: float | None = None
        self.difference = 0.0

    # -- a turn -----------------------------------------------------------

    def pause_due(self) -> bool:
        p = self.s.pause_count
        return p != 0 and (self.level_pause - 1) % p == 0 and self.level_pause != 1 and self.pause_possibility

    def size(self) -> tuple[str, float | None]:
        """Sets bet_amount; gives how the bet goes on the table (and a layout's unit)."""
        rb = round(self.base_unit, 2)
        if self.level == 1:
            self.bet_amount = 20 * rb
            return ("repeat", None) if self.win_from_first_level else ("fresh", self.base_unit)
        if self.s.mode == "Conservative" and self.conservative_mode:
            last_bet_amount = self.bet_amount
            lift = round_to_next_multiple_of_0_04 if self.base_unit < 0.1 else round_to_next_multiple_of_0_4
            self.difference = lift(self.difference)
            new_base_unit = round(self.difference / 4, 2)
            self.bet_amount = round(20 * new_base_unit, 2)
            return ("repeat", None) if self.bet_amount == last_bet_amount else ("fresh", new_base_unit)
        if not self.can_i_double:
            return "repeat", None
        if self.s.mode == "Conservative":
            self.bet_amount = 2 * self.bet_amount
        else:
            self.bet_amount = (20 * 2 ** (self.level - 1)) * rb
        return "double", None

    def refused(self) -> bool:
        b = self.bet_amount
        return self.balance - b < self.initial_balance - self.max_loss or round(0.1 * b, 2) > self.s.max_split

    # -- a spin -----------------------------------------------------------

    def settle(self, result) -> None:
        if result in RETURN_UNITS:
            self.win(result)
        else:
            self.loss()

    def win(self, result) -> None:
        self.can_i_double = False
        self.win_from_first_level = self.level == 1
        if self.s.mode == "Conservative":
            factor, share = RETURN_ON_SHARE[result]
            self.balance = round(self.balance + factor * round(share * self.bet_amount, 2), 2)
        else:
            self.pause_possibility = False
            won = round((RETURN_UNITS[result] * 2 ** (self.level - 1)) * self.base_unit, 2)
            self.balance = round(self.balance + won, 2)
        if self.balance >= self.last_balance:
            self.last_balance = round(self.balance, 2)
            self.level = 1
            self.level_pause = 1
        if self.s.mode == "Conservative":
            self.difference = round(self.last_balance - self.balance, 2)
            # would a street hit on the same bet win back more than the shortfall?
            self.conservative_mode = 12 * round(0.1 * self.bet_amount, 2) - self.bet_amount > self.difference

    def loss(self) -> None:
        self.level += 1
        self.can_i_double = True
        self.pause_possibility = True
        self.level_pause += 1
        if self.s.mode == "Conservative":
            self.difference = round(self.last_balance - self.balance, 2)
            # would a street hit on twice the bet win back more than the shortfall?
            self.conservative_mode = 12 * round(0.2 * self.bet_amount, 2) - 2 * self.bet_amount > self.difference

    # -- the end ----------------------------------------------------------

    def result_word(self) -> str:
        if self.balance >= self.initial_balance + self.goal:
            return "Won"
        if self.balance - self.bet_amount < self.initial_balance and self.balance != self.initial_balance:
            return "Lost"
        if self.balance == self.initial_balance:
            return "Tied"
        return "Table Limit"


def play(settings: Settings, spins) -> Played:
    """The session over the winning numbers `spins`; SpinsRanOut when it wants more."""
    session = _Session(settings)
    played = Played()
    wheel = iter(spins)
    while session.balance < session.initial_balance + session.goal:
        played.spins.append(session.spin - 1)
        played.balances.append(session.balance)
        paused = session.pause_due()
        placing, unit = session.size()
        if session.refused():
            played.turns.append(Turn(paused, session.bet_amount, None))
            break
        played.turns.append(Turn(paused, session.bet_amount, placing, unit))
        session.balance = round(session.balance - round(session.bet_amount, 2), 2)
        session.spin += 1
        result = next(wheel, None)
        if result is None:
            raise SpinsRanOut(played)
        session.settle(result)
        played.after_spin.append(session.balance)
    played.spins.append(session.spin)
    played.balances.append(session.balance)
    played.balance = session.balance
    played.word = session.result_word()
    return played
