"""Puts the recording host stand-ins on sys.path and gives each test a fresh fake host."""

from __future__ import annotations

import datetime
import importlib.machinery
import importlib.util
import os
import shutil
import sys
from pathlib import Path

import pytest

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fakes")
if FAKES not in sys.path:
    sys.path.insert(0, FAKES)

import hostfake  # noqa: E402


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
