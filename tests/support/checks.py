"""Small helpers the test files share."""

from __future__ import annotations

import os
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]

# Far beyond any prompt ending: a loop that never lets go fails the run
# (faulthandler dumps every stack) instead of hanging it.
HANG_SECONDS = float(os.environ.get("BREVANTO_HANG_SECONDS", "120"))


def outcome(call, *args):
    """("ok", result) or ("raised", the exception's type): what a call ends with."""
    try:
        return "ok", call(*args)
    except Exception as error:  # noqa: BLE001 - the outcome is what is compared
        return "raised", type(error)


def build_default(setting: str) -> str:
    """The default of one of the build's settings, as CMakeLists.txt sets it:
    the value a wheel built with no setting has."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(rf'set\({setting} "([^"]*)" CACHE', text).group(1)
