"""Puts the recording host stand-ins on sys.path and gives each test a fresh fake host."""

from __future__ import annotations

import datetime
import os
import sys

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
