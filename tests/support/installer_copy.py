"""The installer module loaded from a copy of its extension file.

Importing Add_strategy_Brevanto edits the index.html beside it, so the tests
and the fuzz targets load a copy placed beside a throwaway page.  Each load
makes a module object of its own.
"""

from __future__ import annotations

import importlib.machinery
import importlib.util
import os
import shutil
from pathlib import Path
from types import ModuleType

INSTALLER = "Add_strategy_Brevanto"


def installer_module_file() -> Path:
    """BREVANTO_INSTALLER_MODULE (a file or a build folder) when set, else the
    installed extension file, located without importing it."""
    given = os.environ.get("BREVANTO_INSTALLER_MODULE")
    if given:
        path = Path(given)
        if path.is_dir():
            found = [p for suffix in importlib.machinery.EXTENSION_SUFFIXES for p in path.glob(INSTALLER + suffix)]
            assert found, f"no {INSTALLER} extension module in {path}"
            path = found[0]
        return path
    located = importlib.util.find_spec(INSTALLER)
    assert located is not None and located.origin, f"{INSTALLER} is neither built nor installed"
    return Path(located.origin)


def load_installer_copy(folder: Path | str, origin: Path | None = None) -> ModuleType:
    """The installer, imported from a copy in `folder` whose import edit hits a throwaway index.html there."""
    origin = origin or installer_module_file()
    folder = Path(folder)
    folder.mkdir(parents=True, exist_ok=True)
    copy = folder / origin.name
    shutil.copy2(origin, copy)
    (folder / "index.html").write_text("throwaway\n")
    loading = importlib.util.spec_from_file_location(INSTALLER, copy)
    module = importlib.util.module_from_spec(loading)
    loading.loader.exec_module(module)
    return module
