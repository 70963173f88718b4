# The types of Brevanto, checked against the module by stubtest.  The docs are
# the module's own: help(Brevanto) and help(Brevanto.NAME) show them.

import datetime as datetime
import json as json
import os as os
import random as random
import time as time
import types
from collections.abc import Mapping, Sequence
from typing import Any, Literal, TypedDict

import pyautogui as pyautogui
import Rotavia as Rotavia
from Live_Graph import LiveGraph as LiveGraph

Money = float | int

# The SIMD build of the analysis's generator and session lanes, chosen at load:
# the best the machine has, or a lower one named by BREVANTO_SIMD.
simd_level: Literal["sse2", "avx2", "avx512"]

# The settings the module was built with (read-only): "sender_address", the
# from_addr of the result e-mail, and "debug_checks".
build_settings: types.MappingProxyType[str, str | bool]

def round_to_next_multiple_of_0_4(number: Money) -> float: ...
def round_to_next_multiple_of_0_04(number: Money) -> float: ...
def read_data_from_file(file_path: str | os.PathLike[str]) -> Any: ...
def process_pause_mins(data: Mapping[str, Any]) -> tuple[Any, Any, Any]: ...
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
) -> None: ...
def Brevanto_Simulator(
    base_unit: Money, initial_balance: Money, goal: Money, max_loss: Money
) -> Literal["yes", "no"]: ...
def Brevanto_Percentage(
    base_unit: Money, initial_balance: Money, goal: Money, max_loss: Money, quiet: object
) -> float: ...
def Brevanto_Optimal_Base_Unit(
    casino: str, table: str, currency: str, initial_balance: Money, goal: Money, max_loss: Money
) -> tuple[Any, float]: ...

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
) -> float: ...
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
) -> tuple[Any, float]: ...
def Brevanto_Session_Odds(
    base_unit: Money,
    initial_balance: Money,
    goal: Money,
    max_loss: Money,
    *,
    max_states: int | None = ...,
    threads: int | None = ...,
) -> SessionOdds: ...
