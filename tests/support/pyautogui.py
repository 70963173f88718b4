"""Recording stand-in for pyautogui's screen-size query (tests only)."""

from hostfake import operation

size = operation("size")
