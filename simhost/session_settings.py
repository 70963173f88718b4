"""The settings of one demo session, checked before anything is built or played.

The terminal demo's options and the host page's form go through the same
checks.  Each refusal is one line that names the bad value and says what would
be right; `check` returns the settings converted, with any warnings.
"""

from __future__ import annotations

import argparse
import collections
import contextlib
import json
import math
import os
import tempfile

from roulette_table import TableConfig, cents
from words import has_more_than_two_decimals

CASINO = "Demo Casino"
TABLE = "European Roulette"
CURRENCY = "USD"
MODES = ("Agressive", "Conservative")
CHIPS = TableConfig().chips
EMAIL = "player@example.com"

DEFAULTS = {
    "casino": CASINO,
    "table": TABLE,
    "currency": CURRENCY,
    "base_unit": "0.1",
    "balance": "100",
    "goal": "10",
    "max_loss": "60",
    "pause_count": "2",
    "pause_minutes": "6",
    "mode": "Agressive",
    "target_chance": "",
}

# The casino and table names that make the strategy itself behave differently.
SPECIAL_NAMES = {
    "Stake_us": "casino: no black-and-undo during pauses; 0.5 s instead of 0.2 s between repeat and double",
    "Pragmatic Roulette Classic": "table: no black-and-undo during pauses",
    "Instant Roulette": "table: no black-and-undo and no wait for the betting window after a pause; "
    "this simulated table has no timer and spins as soon as chips lie on it",
}
BLACK_AND_UNDO = (
    "Black-and-undo: in a pause of more than 5 minutes, whenever the table is taking bets, the "
    "strategy puts the smallest chip on black and takes it back at once, so that the casino "
    "sees a player and does not close the idle session. Nothing is played."
)


class SettingError(ValueError):
    """One line: the bad value and what would be right; `key` names the setting."""

    def __init__(self, message: str, key: str | None = None) -> None:
        super().__init__(message)
        self.key = key


def refuse(name: str, text, reason: str):
    if str(text).strip() == "":
        raise SettingError(f"{name} is empty: {reason}")
    raise SettingError(f"{name} {text}: {reason}")


def _amount(name: str, text, what: str, example: str) -> float:
    if str(text).strip() == "":
        refuse(name, text, f"give {what}, a positive amount of money such as {example}")
    try:
        value = float(text)
    except (TypeError, ValueError):
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        refuse(name, text, f"{what} must be a positive amount of money, such as {example}")
    return value


def whole_number(name: str, text, smallest: int | None, meaning: str, largest: int | None = None) -> int:
    if str(text).strip() == "":
        refuse(name, text, meaning)
    try:
        value = int(str(text).strip())
    except ValueError:
        value = None
    if value is None or (smallest is not None and value < smallest) or (largest is not None and value > largest):
        refuse(name, text, meaning)
    return value


def target_chance(name: str, text) -> float | None:
    """The chance of the goal the planner is asked for, in percent; None when not given."""
    if str(text).strip() == "":
        return None
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (0 < value <= 100):
        refuse(name, text, "the target chance is a percentage above 0 and at most 100, such as 75")
    return value


def speed(name: str, text, hint: str = "") -> float:
    """How many times faster than the table's clock a run waits."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        refuse(name, text, "the speed is a positive number (1: real time, 60: a minute a second)" + hint)
    return value


def parse_chips(name: str, text) -> tuple:
    try:
        chips = tuple(sorted({float(v) for v in str(text).split(",")}))
        if not all(math.isfinite(c) and c > 0 for c in chips):
            raise ValueError
        for c in chips:
            cents(c)
    except ValueError:
        refuse(name, text, "chip values are positive amounts in whole cents, comma-separated, such as 0.1,0.5,1,5")
    return chips


def chip_list(chips) -> str:
    return ", ".join(f"{c:g}" for c in chips)


def _makeable(largest: int, chips) -> bytearray:
    """makeable[n]: whether chips of these values add up to exactly n cents."""
    chip_cents = [cents(c) for c in chips]
    makeable = bytearray(largest + 1)
    makeable[0] = 1
    for total in range(1, largest + 1):
        makeable[total] = any(c <= total and makeable[total - c] for c in chip_cents)
    return makeable


def _within_reach(amount_cents: int, chips, reach: int = 100_000) -> int:
    """A huge amount less some of the largest chips: makeable when that is."""
    largest = cents(max(chips))
    if amount_cents > reach:
        amount_cents -= largest * ((amount_cents - reach) // largest)
    return amount_cents


def position_amounts(strategy, unit: float) -> list[tuple[float, str]]:
    """For each number of units that a position of the strategy's bet stakes (its
    own layout, in placement order): the amount the table is asked for, and
    where it goes ("the 2 units on the split and on each street")."""
    places: dict[int, list[str]] = {}
    for (kind, units), count in collections.Counter(strategy._layout).items():
        places.setdefault(units, []).append(f"the {kind}" if count == 1 else f"each {kind}")
    return [
        (round(unit * units, 2), f"the {units} units on " + " and on ".join(where)) for units, where in places.items()
    ]


def _check_placeable(name: str, text, s, modes, strategy, chips_option: str | None) -> None:
    """Every amount the strategy will ask the table for must be a sum of its chips."""
    unit, chips = s.base_unit, s.chips
    amounts = position_amounts(strategy, unit)
    asked = {amount: _within_reach(cents(amount), chips) for amount, _ in amounts}
    makeable = _makeable(max(asked.values()), chips)
    other_chips = f", or other chips with {chips_option}" if chips_option else ""
    for amount, where in amounts:
        if not makeable[asked[amount]]:
            refuse(
                name,
                text,
                f"the table's chips ({chip_list(chips)}) cannot make {amount:.2f}, {where}; "
                f"choose a unit such as {min(chips):g}{other_chips}",
            )
    if "Conservative" in modes:
        _check_conservative_units(name, text, strategy, strategy._new_unit_grid(unit), s, chips_option)


def _check_conservative_units(name: str, text, strategy, grid_unit: float, s, chips_option: str | None) -> None:
    """After a loss the Conservative progression sizes bets from a new unit on the
    strategy's grid, up to what the loss limit and the goal allow: the units of
    each position (2 and 3) of each such unit must be sums of the chips."""
    grid, chips = cents(grid_unit), s.chips
    position_units = sorted({units for _, units in strategy._layout})
    steps = min(1000, max(1, math.ceil(cents(round(s.max_loss + s.goal, 2)) / (strategy._units_per_bet * grid))))
    makeable = _makeable(position_units[-1] * grid * steps, chips)
    for step in range(1, steps + 1):
        for units in position_units:
            if not makeable[units * grid * step]:
                new_unit = grid * step / 100
                refuse(
                    name,
                    text,
                    f"in Conservative mode a bet after a loss can have the unit {new_unit:.2f}, "
                    f"and the table's chips ({chip_list(chips)}) cannot make "
                    f"{units * new_unit:.2f} ({units} units of it); "
                    + (
                        f"add a {grid_unit:.2f} chip with {chips_option} or play Agressive"
                        if chips_option
                        else f"this table has no {grid_unit:.2f} chip: play Agressive"
                    ),
                )


def importable_strategy():
    """The strategy module when it is built and importable here, else None (the
    demo checks its options before building it)."""
    try:
        import Brevanto
    except ImportError:
        return None
    return Brevanto


def writable_folder(name: str, path: str) -> str:
    try:
        os.makedirs(path, exist_ok=True)
        with tempfile.TemporaryFile(dir=path):
            pass
    except OSError as error:
        refuse(name, path, f"cannot write there ({error.strerror or error}); name a folder you can write to")
    return path


@contextlib.contextmanager
def _setting(key: str):
    """A refusal raised inside names the setting `key`."""
    try:
        yield
    except SettingError as refusal:
        refusal.key = refusal.key or key
        raise


def _check_names(s, text, names) -> None:
    for key in ("casino", "table", "currency"):
        with _setting(key):
            setattr(s, key, text(key))
            if not getattr(s, key):
                refuse(names[key], "", "give a name (for example " + DEFAULTS[key] + ")")


def _check_amounts(s, text, names) -> None:
    with _setting("base_unit"):
        s.base_unit = _amount(names["base_unit"], text("base_unit"), "a base unit", "0.1")
        if round(s.base_unit, 2) <= 0:
            refuse(
                names["base_unit"],
                text("base_unit"),
                "rounds to 0.00, so no bet would stake anything; use 0.01 or more",
            )
    with _setting("balance"):
        s.balance = _amount(names["balance"], text("balance"), "the starting balance", "100")
    with _setting("goal"):
        s.goal = _amount(names["goal"], text("goal"), "the goal", "10")
    with _setting("max_loss"):
        s.max_loss = _amount(names["max_loss"], text("max_loss"), "the loss limit", "60")
        if s.max_loss > s.balance:
            refuse(
                names["max_loss"],
                text("max_loss"),
                f"more than the balance {s.balance:.2f}: the table could not take such bets; give at most the balance",
            )


def _check_pauses(s, text, names) -> None:
    with _setting("pause_count"):
        s.pause_count = whole_number(
            names["pause_count"],
            text("pause_count"),
            0,
            "a pause comes after this many losing spins: give a whole number, 0 for no pauses",
        )
    with _setting("pause_minutes"):
        s.pause_minutes = whole_number(
            names["pause_minutes"],
            text("pause_minutes"),
            1 if s.pause_count else 0,
            "a pause lasts a whole number of minutes, 1 or more (a pause count of 0 means no pauses)",
        )


def _drift_warning(strategy, unit: float) -> str:
    on_table = sum(round(unit * units, 2) for _, units in strategy._layout)
    per_bet = strategy._units_per_bet
    return (
        f"warning: the base unit {unit:g} has more than two decimals: the strategy deducts "
        f"{per_bet} x {round(unit, 2):.2f} = {per_bet * round(unit, 2):.2f} per first bet while "
        f"the chips on the table make {on_table:.2f}, so its books will drift from the table's account"
    )


def check(raw, names=None, chips=CHIPS, both_modes_allowed=False, strategy=None) -> argparse.Namespace:
    """The settings of `raw` (texts or numbers by attribute name, the defaults for the others),
    converted and checked in turn.

    `names` gives the name each value is known by to the user (an option or a
    form label; by default the attribute's own; "chips" names where other
    chips are chosen, if anywhere); the mode "both" plays each mode in turn
    where it is allowed.  The strategy module (by default the importable one)
    answers its own rules and figures (the amounts it asks the table for, the
    drift of a unit with more decimals); without it they are not checked.  Raises
    SettingError, naming the setting, at the first bad value.
    """
    names = names or {key: key for key in DEFAULTS}

    def text(key):
        return str(raw.get(key, DEFAULTS.get(key, ""))).strip()

    strategy = strategy if strategy is not None else importable_strategy()
    s = argparse.Namespace(warnings=[], typed={key: text(key) for key in DEFAULTS})
    _check_names(s, text, names)
    _check_amounts(s, text, names)
    _check_pauses(s, text, names)
    with _setting("mode"):
        s.mode = text("mode")
        if s.mode not in MODES and not (both_modes_allowed and s.mode == "both"):
            choices = [f'"{m}"' for m in MODES] + (['"both"'] if both_modes_allowed else [])
            refuse(names["mode"], text("mode"), "the mode is " + " or ".join(choices))
    s.chips = tuple(chips)
    modes = MODES if s.mode == "both" else (s.mode,)
    if strategy is not None:
        with _setting("base_unit"):
            _check_placeable(names["base_unit"], text("base_unit"), s, modes, strategy, names.get("chips"))
    with _setting("target_chance"):
        s.target_chance = target_chance(names.get("target_chance", "target_chance"), text("target_chance"))
    if strategy is not None and has_more_than_two_decimals(s.base_unit):
        s.warnings.append(_drift_warning(strategy, s.base_unit))
    return s


def table_config(s) -> TableConfig:
    """The simulated table these settings play on."""
    return TableConfig(chips=tuple(s.chips), instant=s.table == "Instant Roulette")


def pause_meaning(pause_count: int, pause_minutes: int, mode: str = "Agressive") -> str:
    """The pause rule that `mode` plays, in a player's words.

    Both modes count the losing spins since the balance was last at its best
    and pause when the count is a multiple of the pause count.  Agressive asks
    only right after a losing spin; Conservative asks before every bet, so a
    winning spin that leaves the count where it was (the balance still below
    its best) is followed by another pause.
    """
    if not pause_count:
        return "no pauses"
    every = "every losing spin" if pause_count == 1 else f"every {pause_count} losing spins"
    if mode == "Conservative":
        wins = (
            "and after each winning spin that follows one"
            if pause_count == 1
            else "and again after each winning spin that follows them, up to the next losing spin"
        )
        every = f"{every}, {wins}"
    return f"a pause of {pause_minutes} min after {every} (counted until the balance is back at its best)"


def form_data(s: argparse.Namespace, mode: str) -> dict:
    """The host form's fields as it stores them: every value as the text typed in."""
    typed = s.typed
    return {
        "strategy": "Brevanto",
        "casino": typed["casino"],
        "table": typed["table"],
        "currency": typed["currency"],
        "base_unit": typed["base_unit"],
        "balance": typed["balance"],
        "goal": typed["goal"],
        "max_loss": typed["max_loss"],
        "pause": typed["pause_count"],
        "mins": typed["pause_minutes"],
        "option_menu_mode": mode,
    }


def settings_file(appdata: str) -> str:
    return os.path.join(appdata, "Orvenna_Roulette", "form_data.txt")


def write_form_data(appdata: str, s: argparse.Namespace, mode: str) -> str:
    """Writes form_data.txt as the host's form does, in one go."""
    path = settings_file(appdata)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(json.dumps(form_data(s, mode)))
    return path
