"""The host's interface as Brevanto calls it, written once.

Every operation of the host application module `Rotavia` that the strategy
calls, every operation of its live display `LiveGraph`, and pyautogui's
`size`: what each is handed, what the strategy does with its answer, and the
answer a stand-in gives when nobody scripted another.  The tests' recording
host, the demo's simulated host and the table of hostile answers are all
built from these rows.

`stand_ins(module, ...)` puts stand-ins for the host modules and the clock
into the strategy module for a block, and puts the originals back after it.

This module imports nothing of the demo or of the tests: both read it.
"""

from __future__ import annotations

import contextlib
from collections.abc import Iterator
from dataclasses import dataclass
from typing import Any

# What the strategy does with an operation's answer.
IGNORED = "ignored"  # nothing reads it
PASSED_ON = "passed on"  # stored and e-mailed as it is
TRUTH = "truth"  # only its truth is asked
READ = "read"  # its value is used


@dataclass(frozen=True)
class Operation:
    name: str
    arguments: str
    answer: str  # IGNORED, PASSED_ON, TRUTH or READ
    default: Any = None  # a stand-in's answer when none is scripted


def _one_chip_of_the_amount(casino, table, currency, amount, version):
    return {amount: 1}


ROTAVIA = (
    Operation("max_bets", "casino, table", READ, [100.0, 50.0, 100.0]),
    Operation("is_light", "casino, table", TRUTH, False),
    Operation("mute", "casino, table", IGNORED),
    Operation("speak_message", "", IGNORED),
    Operation("can_I_bet", "casino, table", TRUTH, False),
    Operation("bet_time_closed", "casino, table", TRUTH, False),
    Operation("result_check", "casino, table, 1", READ, 7),
    Operation("click_at", "x, y", IGNORED),
    Operation("get_base_units", "casino, table, currency", READ, [0.1, 0.2, 0.5, 1.0, 2.0, 5.0]),
    Operation("click_at_base_unit", "casino, table, currency, chip value, balance, initial_balance, version", IGNORED),
    Operation("find_best_combination", "casino, table, currency, amount, version", READ, _one_chip_of_the_amount),
    Operation("click_on_cheval", "casino, table, 0, 2", IGNORED),
    Operation("click_on_triple", "casino, table, street", IGNORED),
    Operation("click_on_square", "casino, table, corner", IGNORED),
    Operation("click_at_repeat", "casino, table, initial_balance, version", IGNORED),
    Operation("click_at_double", "casino, table, initial_balance, version", IGNORED),
    Operation("click_on_black", "casino, table", IGNORED),
    Operation("click_at_undo", "casino, table, balance, initial_balance", IGNORED),
    Operation("format_time", "whole seconds", PASSED_ON, "0:00:00"),
    Operation("save_balance", "one list", IGNORED),
    Operation("save_data", "the nine-value record", IGNORED),
    Operation("send_email", "eleven values, from_addr=", IGNORED),
)

# The display object that LiveGraph(title, strategy, icon, initial_balance) makes.
LIVE_GRAPH = (
    Operation("update_graph", "title, spins, balances, amount", IGNORED),
    Operation("keep_alive", "", IGNORED),
    Operation("run", "", IGNORED),
)

PYAUTOGUI = (Operation("size", "", READ, (1920, 1080)),)

EVERY_OPERATION = ROTAVIA + LIVE_GRAPH + PYAUTOGUI
HOST_OPERATIONS = tuple(op.name for op in ROTAVIA)
DISPLAY_OPERATIONS = tuple(op.name for op in LIVE_GRAPH)
DEFAULT_ANSWERS = {op.name: op.default for op in EVERY_OPERATION if op.default is not None}

# The strategy module's globals that stand for the host and the platform.
WIRED_NAMES = ("Rotavia", "LiveGraph", "pyautogui", "time", "datetime")


@contextlib.contextmanager
def stand_ins(module, **replacements: Any) -> Iterator[None]:
    """Sets the given globals of `module` (any of WIRED_NAMES, or another
    function of the module) for the block; every one of them, and whatever
    else the block changed among WIRED_NAMES, is put back afterwards."""
    unknown = [name for name in replacements if not hasattr(module, name)]
    if unknown:
        raise AttributeError(f"{module.__name__} has no {', '.join(unknown)} to stand in for")
    saved = {name: getattr(module, name) for name in (*WIRED_NAMES, *replacements)}
    try:
        for name, value in replacements.items():
            setattr(module, name, value)
        yield
    finally:
        for name, value in saved.items():
            setattr(module, name, value)
