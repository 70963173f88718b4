"""Brevanto: live table-cover betting session and its analysis for the Rotavia host."""

import datetime as datetime
import json as json
import os as os
import random as random
import time as time
from collections.abc import Mapping, Sequence
from typing import Any, Literal, TypedDict

import pyautogui as pyautogui
import Rotavia as Rotavia
from Live_Graph import LiveGraph as LiveGraph

Money = float | int

# The SIMD build of the analysis's generator and session lanes, chosen at load:
# the best the machine has, or a lower one named by BREVANTO_SIMD.
simd_level: Literal["sse2", "avx2", "avx512"]

def round_to_next_multiple_of_0_4(number: Money) -> float:
    """The next multiple of 0.4 above the amount, rounded to 2 decimals (a cent value on the grid stays)."""

def round_to_next_multiple_of_0_04(number: Money) -> float:
    """The amount rounded to 2 decimals and lifted to a multiple of 0.04."""

def read_data_from_file(file_path: str | os.PathLike[str]) -> Any:
    """The parsed JSON settings, or None when the file is empty."""

def process_pause_mins(data: Mapping[str, Any]) -> tuple[Any, Any, Any]:
    """The raw (pause, mins, option_menu_mode) values of the settings."""

def Brevanto_Strategy(
    casino: str,
    table: str,
    currency: str,
    base_unit: Money,
    initial_balance: Money,
    goal: Money,
    max_loss: Money,
    number: Literal[0] | Sequence[Any],
    to_addr: str,
    version: Any,
    liveStats: object,
) -> None:
    """Plays one live session on the host's table until the goal or a stop test, then reports it.

    A base_unit that rounds to nothing (0, negative, below 0.005, NaN) is refused with
    ValueError before anything else happens.
    """

def Brevanto_Simulator(base_unit: Money, initial_balance: Money, goal: Money, max_loss: Money) -> Literal["yes", "no"]:
    """Plays one simulated session with random spins: "yes" when it reached the goal."""

def Brevanto_Percentage(base_unit: Money, initial_balance: Money, goal: Money, max_loss: Money, quiet: object) -> float:
    """The share of 10000 simulated sessions that reach the goal, in percent with two decimals."""

def Brevanto_Optimal_Base_Unit(
    casino: str, table: str, currency: str, initial_balance: Money, goal: Money, max_loss: Money
) -> tuple[Any, float]:
    """The table's chip value with the best success percentage, and that percentage."""

class SessionOdds(TypedDict):
    success_probability: float
    loss_limit_probability: float
    expected_spins: float
    expected_final_balance: float
    states_expanded: int
    estimated_states: int

def Brevanto_Exact_Percentage(
    base_unit: Money,
    initial_balance: Money,
    goal: Money,
    max_loss: Money,
    *,
    max_states: int | None = ...,
    threads: int | None = ...,
) -> float:
    """The exact success percentage of the simulated session, without sampling noise; a large chain is
    solved on up to `threads` threads (None: every processor this process may use)."""

def Brevanto_Exact_Optimal_Base_Unit(
    casino: str,
    table: str,
    currency: str,
    initial_balance: Money,
    goal: Money,
    max_loss: Money,
    *,
    max_states: int | None = ...,
    threads: int | None = ...,
) -> tuple[Any, float]:
    """The table's chip value with the best exact success percentage, and that percentage; the
    candidates are solved concurrently on `threads` worker threads (None: every processor this
    process may use)."""

def Brevanto_Session_Odds(
    base_unit: Money,
    initial_balance: Money,
    goal: Money,
    max_loss: Money,
    *,
    max_states: int | None = ...,
    threads: int | None = ...,
) -> SessionOdds:
    """Success and loss-limit probabilities, expected spins and final balance of the simulated session; a
    large chain is solved on up to `threads` threads (None: every processor this process may
    use)."""
