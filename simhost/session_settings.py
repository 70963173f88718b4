"""The settings of one demo session, checked before anything is built or played.

The terminal demo's options and the host page's form go through the same
checks.  Each refusal is one line that names the bad value and says what would
be right; `check` returns the settings converted, with any warnings.
"""

from __future__ import annotations

import argparse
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
    """One line: the bad value and what would be right."""


def _refuse(name: str, text, reason: str):
    raise SettingError(f"{name} {text}: {reason}")


def _amount(name: str, text, what: str, example: str) -> float:
    try:
        value = float(text)
    except (TypeError, ValueError):
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        _refuse(name, text, f"{what} must be a positive amount of money, such as {example}")
    return value


def whole_number(name: str, text, smallest: int | None, meaning: str, largest: int | None = None) -> int:
    try:
        value = int(str(text).strip())
    except ValueError:
        value = None
    if value is None or (smallest is not None and value < smallest) or (largest is not None and value > largest):
        _refuse(name, text, meaning)
    return value


def speed(name: str, text, hint: str = "") -> float:
    """How many times faster than the table's clock a run waits."""
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not (math.isfinite(value) and value > 0):
        _refuse(name, text, "the speed is a positive number (1: real time, 60: a minute a second)" + hint)
    return value


def parse_chips(name: str, text) -> tuple:
    try:
        chips = tuple(sorted({float(v) for v in str(text).split(",")}))
        if not all(math.isfinite(c) and c > 0 for c in chips):
            raise ValueError
        for c in chips:
            cents(c)
    except ValueError:
        _refuse(name, text, "chip values are positive amounts in whole cents, comma-separated, such as 0.1,0.5,1,5")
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


def _check_placeable(name: str, text, unit: float, chips, modes, max_loss: float, goal: float, strategy) -> None:
    """Every amount the strategy will ask the table for must be a sum of its chips."""
    split_street, corner = round(unit * 2, 2), round(unit * 3, 2)
    asked = {amount: _within_reach(cents(amount), chips) for amount in (split_street, corner)}
    makeable = _makeable(max(asked.values()), chips)
    for amount, where in (
        (split_street, "the 2 units on the split and on each street"),
        (corner, "the 3 units on each corner"),
    ):
        if not makeable[asked[amount]]:
            _refuse(
                name,
                text,
                f"the table's chips ({chip_list(chips)}) cannot make {amount:.2f}, {where}; "
                f"choose a unit such as {min(chips):g}, or other chips with --chips",
            )
    if "Conservative" in modes and strategy is not None:
        _check_conservative_units(name, text, strategy._new_unit_grid(unit), chips, max_loss, goal)


def _check_conservative_units(name: str, text, grid_unit: float, chips, max_loss: float, goal: float) -> None:
    """After a loss the Conservative progression sizes bets from a new unit on the
    strategy's grid, up to what the loss limit and the goal allow: each such unit's
    2 and 3 units must be sums of the chips."""
    grid = cents(grid_unit)
    steps = min(1000, max(1, math.ceil(cents(round(max_loss + goal, 2)) / (20 * grid))))
    makeable = _makeable(3 * grid * steps, chips)
    for step in range(1, steps + 1):
        for units in (2, 3):
            if not makeable[units * grid * step]:
                new_unit = grid * step / 100
                _refuse(
                    name,
                    text,
                    f"in Conservative mode a bet after a loss can have the unit {new_unit:.2f}, "
                    f"and the table's chips ({chip_list(chips)}) cannot make "
                    f"{units * new_unit:.2f} ({units} units of it); add a "
                    f"{grid_unit:.2f} chip with --chips or play Agressive",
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
        _refuse(name, path, f"cannot write there ({error.strerror or error}); name a folder you can write to")
    return path


def check(raw, names=None, chips=CHIPS, both_modes_allowed=False, strategy=None) -> argparse.Namespace:
    """The settings of `raw` (texts or numbers by attribute name, the defaults for the others),
    converted and checked in turn.

    `names` gives the name each value is known by to the user (an option or a
    form label; by default the attribute's own); the mode "both" plays each
    mode in turn where it is allowed.  The strategy module (by default the
    importable one) answers its own rules; without it they are not checked.
    Raises SettingError at the first bad value.
    """
    names = names or {key: key for key in DEFAULTS}

    def text(key):
        return str(raw.get(key, DEFAULTS.get(key, ""))).strip()

    s = argparse.Namespace(warnings=[], typed={key: text(key) for key in DEFAULTS})
    for key in ("casino", "table", "currency"):
        setattr(s, key, text(key))
        if not getattr(s, key):
            _refuse(names[key], '""', "give a name (for example " + DEFAULTS[key] + ")")
    s.base_unit = _amount(names["base_unit"], text("base_unit"), "a base unit", "0.1")
    if round(s.base_unit, 2) <= 0:
        _refuse(
            names["base_unit"], text("base_unit"), "rounds to 0.00, so no bet would stake anything; use 0.01 or more"
        )
    s.balance = _amount(names["balance"], text("balance"), "the starting balance", "100")
    s.goal = _amount(names["goal"], text("goal"), "the goal", "10")
    s.max_loss = _amount(names["max_loss"], text("max_loss"), "the loss limit", "60")
    if s.max_loss > s.balance:
        _refuse(
            names["max_loss"],
            text("max_loss"),
            f"more than the balance {s.balance:.2f}: the table could not take such bets; give at most the balance",
        )
    s.pause_count = whole_number(
        names["pause_count"],
        text("pause_count"),
        0,
        "a pause comes after this many losing spins: give a whole number, 0 for no pauses",
    )
    s.pause_minutes = whole_number(
        names["pause_minutes"],
        text("pause_minutes"),
        1 if s.pause_count else 0,
        "a pause lasts a whole number of minutes, 1 or more (a pause count of 0 means no pauses)",
    )
    s.mode = text("mode")
    if s.mode not in MODES and not (both_modes_allowed and s.mode == "both"):
        choices = [f'"{m}"' for m in MODES] + (['"both"'] if both_modes_allowed else [])
        _refuse(names["mode"], text("mode"), "the mode is " + " or ".join(choices))
    s.chips = tuple(chips)
    _check_placeable(
        names["base_unit"],
        text("base_unit"),
        s.base_unit,
        s.chips,
        MODES if s.mode == "both" else (s.mode,),
        s.max_loss,
        s.goal,
        strategy if strategy is not None else importable_strategy(),
    )
    if has_more_than_two_decimals(s.base_unit):
        on_table = 4 * round(s.base_unit * 2, 2) + 4 * round(s.base_unit * 3, 2)
        s.warnings.append(
            f"warning: the base unit {s.base_unit:g} has more than two decimals: the strategy deducts "
            f"20 x {round(s.base_unit, 2):.2f} = {20 * round(s.base_unit, 2):.2f} per first bet while "
            f"the chips on the table make {on_table:.2f}, so its books will drift from the table's "
            "account"
        )
    return s


def table_config(s) -> TableConfig:
    """The simulated table these settings play on."""
    return TableConfig(chips=tuple(s.chips), instant=s.table == "Instant Roulette")


def pause_meaning(pause_count: int, pause_minutes: int) -> str:
    if not pause_count:
        return "no pauses"
    every = "every losing spin" if pause_count == 1 else f"every {pause_count} losing spins"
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
