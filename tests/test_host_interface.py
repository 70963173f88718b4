"""The one table of the host's interface names every operation the module calls, and no other.

Sessions that reach every operation (both modes, the light wait, a pause with
its countdown and a black-and-undo, the analysis asking for the chips) run
against stand-ins that record every attribute the module looks up on them;
what they looked up must be exactly the table's rows.  The stand-ins answer
through the recording host, so unscripted operations give the table's
default answers.
"""

from __future__ import annotations

import pytest

import Brevanto
import host_app
import live_view
import pyautogui as pyautogui_stand_in
from host_interface import DISPLAY_OPERATIONS, EVERY_OPERATION, HOST_OPERATIONS, LIVE_GRAPH, PYAUTOGUI, stand_ins


class LookedUp:
    """Answers every attribute through the recording host, and notes its name."""

    def __init__(self, fake, names: set) -> None:
        self._fake, self._names = fake, names

    def __getattr__(self, name):
        self._names.add(name)
        return lambda *args, **kwargs: self._fake.call(name, args, kwargs)


def dark_then_lit_from_the_third_look():
    """Lit at the session's start (the light wait), dark at the next look, lit during the pause."""
    looks = [0]

    def is_light(*_):
        looks[0] += 1
        return looks[0] != 2

    return is_light


@pytest.fixture
def looked_up(host):
    names = {"Rotavia": set(), "display": set(), "pyautogui": set()}
    wiring = stand_ins(
        Brevanto,
        Rotavia=LookedUp(host, names["Rotavia"]),
        LiveGraph=lambda *args: LookedUp(host, names["display"]),
        pyautogui=LookedUp(host, names["pyautogui"]),
    )
    with wiring:
        yield names


@pytest.mark.parametrize("mode", ["Agressive", "Conservative"])
def test_a_session_and_the_analysis_look_up_exactly_the_tables_operations(host, looked_up, mode):
    results = iter([7, 5, 0])  # a loss (then the pause), a win that does not recover, a recovering win
    host.script("is_light", dark_then_lit_from_the_third_look())
    host.script("can_I_bet", True)
    host.script("bet_time_closed", True)
    host.script("result_check", lambda *_: next(results, 0))
    Brevanto.Brevanto_Strategy("Casino", "Table", "USD", 1, 100, 10, 100, [1, 6, mode], "p@example.com", "v1", True)
    Brevanto.Brevanto_Optimal_Base_Unit("Casino", "Table", "USD", 100, 10, 50)
    Brevanto.Brevanto_Exact_Optimal_Base_Unit("Casino", "Table", "USD", 100, 10, 50)
    assert host.of("click_on_black") and host.of("click_at_undo") and host.of("speak_message")
    assert looked_up["Rotavia"] == set(HOST_OPERATIONS)
    assert looked_up["display"] == set(DISPLAY_OPERATIONS)
    assert looked_up["pyautogui"] == {op.name for op in PYAUTOGUI}


def test_the_stand_ins_serve_every_operation_of_the_table():
    served = {
        "the simulated host": (host_app.Host, HOST_OPERATIONS),
        "the simulated host's module": (host_app, HOST_OPERATIONS),
        "the simulated display": (live_view.LiveGraph, [op.name for op in LIVE_GRAPH]),
        "the tests' pyautogui": (pyautogui_stand_in, [op.name for op in PYAUTOGUI]),
    }
    missing = {who: [n for n in names if not callable(getattr(obj, n, None))] for who, (obj, names) in served.items()}
    assert missing == dict.fromkeys(served, [])
    assert len({op.name for op in EVERY_OPERATION}) == len(EVERY_OPERATION)


def test_the_wiring_puts_everything_back_even_what_the_block_changed_itself():
    before = {name: getattr(Brevanto, name) for name in ("Rotavia", "LiveGraph", "pyautogui", "time", "datetime")}
    with pytest.raises(RuntimeError), stand_ins(Brevanto, time="a clock"):
        assert Brevanto.time == "a clock"
        Brevanto.Rotavia = "another host"
        raise RuntimeError
    assert {name: getattr(Brevanto, name) for name in before} == before
    with pytest.raises(AttributeError, match="no Rotavai"), stand_ins(Brevanto, Rotavai=None):
        pass
