"""The fixtures every test file shares: a fresh recording host, the settings
folder, the installer module, a hang turned into a failure, and Ctrl+C
raising KeyboardInterrupt in every test.  The host stand-ins and helpers live
in tests/support (on the path by pytest's `pythonpath` setting)."""

from __future__ import annotations

import datetime
import faulthandler
import signal
from pathlib import Path

import pytest

import hostfake
import installer_copy
from checks import HANG_SECONDS
from host_interface import stand_ins


@pytest.fixture
def host():
    """A fresh recording host; the strategy's clock and date run on it."""
    fake = hostfake.HostFake()
    hostfake.install(fake)
    import Brevanto

    with stand_ins(Brevanto, time=fake.clock, datetime=hostfake.FakeDateTimeModule(datetime.date(2025, 3, 5))):
        yield fake
    hostfake.install(None)


@pytest.fixture
def appdata(tmp_path, monkeypatch):
    """APPDATA pointing at an empty folder; returns the settings file's path."""
    monkeypatch.setenv("APPDATA", str(tmp_path))
    return tmp_path / "Orvenna_Roulette" / "form_data.txt"


@pytest.fixture(scope="session")
def installer_module_file() -> Path:
    """The installer's extension file (BREVANTO_INSTALLER_MODULE, else the installed one)."""
    return installer_copy.installer_module_file()


@pytest.fixture(scope="session")
def installer(installer_module_file, tmp_path_factory):
    """The installer module, loaded once from a copy whose import edit hits a
    throwaway index.html; every test shares it."""
    return installer_copy.load_installer_copy(tmp_path_factory.mktemp("installer"), installer_module_file)


@pytest.fixture
def hang_is_a_failure():
    """A call that hangs dumps every thread's stack and ends the run."""
    faulthandler.dump_traceback_later(HANG_SECONDS, exit=True)
    yield
    faulthandler.cancel_dump_traceback_later()


@pytest.fixture(autouse=True)
def ctrl_c_raises_keyboard_interrupt():
    """Ctrl+C as Python handles it by default, whatever pytest started with.  A
    shell starts a background job with SIGINT ignored, and then neither a
    signal nor interrupt_main() would reach the tests that send Ctrl+C, nor
    the processes they start (an ignored signal stays ignored in a child)."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    yield
    if previous is not None:
        signal.signal(signal.SIGINT, previous)
