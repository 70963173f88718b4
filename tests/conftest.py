"""The fixtures every test file shares: a fresh recording host, the settings
folder, the installer module, and a hang turned into a failure.  The host
stand-ins and helpers live in tests/support (on the path by pytest's
`pythonpath` setting)."""

from __future__ import annotations

import datetime
import faulthandler
import importlib.machinery
import importlib.util
import os
import shutil
from pathlib import Path

import pytest

import hostfake
from checks import HANG_SECONDS


@pytest.fixture
def host(monkeypatch):
    """A fresh recording host; the strategy's clock and date run on it."""
    fake = hostfake.HostFake()
    hostfake.install(fake)
    import Brevanto

    monkeypatch.setattr(Brevanto, "time", fake.clock)
    monkeypatch.setattr(Brevanto, "datetime", hostfake.FakeDateTimeModule(datetime.date(2025, 3, 5)))
    yield fake
    hostfake.install(None)


@pytest.fixture
def appdata(tmp_path, monkeypatch):
    """APPDATA pointing at an empty folder; returns the settings file's path."""
    monkeypatch.setenv("APPDATA", str(tmp_path))
    return tmp_path / "Orvenna_Roulette" / "form_data.txt"


INSTALLER = "Add_strategy_Brevanto"


@pytest.fixture(scope="session")
def installer_module_file() -> Path:
    """The installer's extension file: BREVANTO_INSTALLER_MODULE (a file or a build
    folder) when set, else the installed one, located without importing it."""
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


@pytest.fixture(scope="session")
def installer(installer_module_file, tmp_path_factory):
    """The installer module, loaded from a copy whose import edit hits a throwaway
    index.html.  The interpreter keeps one such module per process, so every test
    shares this one."""
    folder = tmp_path_factory.mktemp("installer")
    copy = folder / installer_module_file.name
    shutil.copy2(installer_module_file, copy)
    (folder / "index.html").write_text("throwaway\n")
    loading = importlib.util.spec_from_file_location(INSTALLER, copy)
    module = importlib.util.module_from_spec(loading)
    loading.loader.exec_module(module)
    return module


@pytest.fixture
def hang_is_a_failure():
    """A call that hangs dumps every thread's stack and ends the run."""
    faulthandler.dump_traceback_later(HANG_SECONDS, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()
