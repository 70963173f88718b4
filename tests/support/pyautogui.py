"""Recording stand-in for pyautogui's screen-size query (tests only)."""

from host_interface import PYAUTOGUI
from hostfake import operation

for _name in (op.name for op in PYAUTOGUI):
    globals()[_name] = operation(_name)
del _name
