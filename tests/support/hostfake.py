"""Recording stand-in for the host application, its live display and pyautogui.

One `HostFake` per test records every call made to the fake modules `Rotavia`,
`Live_Graph` and `pyautogui`, and every sleep of the fake clock, as one ordered
trace.  Arguments are deep-copied when recorded, so a list that the caller
changes later keeps the value it had at the call.

Answers are scripted per operation with `script(name, answer)`:
- a plain value is returned on every call;
- `Seq(a, b, ...)` returns its values in turn and fails loudly when exhausted;
- a callable is called with the call's arguments and its result returned;
- `Raise(exc, at=k)` raises `exc` at the k-th call of the operation (the
  other calls get the operation's default answer).
`fail_at(k, exc)` makes the k-th host or display call of any kind raise.
An operation nobody scripted answers its default from the host's interface
table (simhost/host_interface.py).
"""

from __future__ import annotations

import copy
import datetime as _datetime
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

from host_interface import DEFAULT_ANSWERS


@dataclass(frozen=True)
class Call:
    name: str
    args: tuple
    kwargs: dict = field(default_factory=dict)

    def __repr__(self) -> str:  # compact traces in assertion messages
        inner = ", ".join([repr(a) for a in self.args] + [f"{k}={v!r}" for k, v in self.kwargs.items()])
        return f"{self.name}({inner})"


class Seq:
    """Answers given one after the other."""

    def __init__(self, *answers: Any) -> None:
        self.answers = list(answers)
        self.position = 0

    def next(self, name: str) -> Any:
        if self.position >= len(self.answers):
            raise AssertionError(f"scripted answers for {name} are exhausted")
        value = self.answers[self.position]
        self.position += 1
        return value


class Raise:
    """Raise `exc` at the k-th call (1-based) of the operation."""

    def __init__(self, exc: BaseException, at: int = 1) -> None:
        self.exc = exc
        self.at = at


class FakeClock:
    """Virtual seconds: sleeps advance it, time() reads it (plus `tick` per read)."""

    def __init__(self, host: HostFake, start: float = 1_700_000_000.0) -> None:
        self.host = host
        self.now = start
        self.tick = 0.0

    def sleep(self, seconds: float) -> None:
        self.host.record("sleep", (seconds,), {})
        self.now += seconds

    def time(self) -> float:
        value = self.now
        self.now += self.tick
        return value


class FakeDateTimeModule:
    """Stands in for the `datetime` module with a fixed today."""

    def __init__(self, today: _datetime.date) -> None:
        fixed = _datetime.datetime(today.year, today.month, today.day, 12, 0, 0)

        class _FixedDateTime(_datetime.datetime):
            @classmethod
            def now(cls, tz=None):
                return fixed

        class _FixedDate(_datetime.date):
            @classmethod
            def today(cls):
                return fixed.date()

        self.datetime = _FixedDateTime
        self.date = _FixedDate


class HostFake:
    def __init__(self) -> None:
        self.trace: list[Call] = []
        self.scripts: dict[str, Any] = {}
        self.counts: dict[str, int] = {}
        self.fail_at_call: int | None = None
        self.fail_with: BaseException | None = None
        self.calls_made = 0
        # A session that never ends would otherwise fill the memory with its trace.
        self.call_budget = 2_000_000
        self.clock = FakeClock(self)

    # -- scripting -------------------------------------------------------
    def script(self, name: str, answer: Any) -> None:
        self.scripts[name] = answer

    def fail_at(self, k: int, exc: BaseException) -> None:
        """The k-th host or display call (1-based, sleeps not counted) raises exc."""
        self.fail_at_call = k
        self.fail_with = exc

    def forget_calls(self) -> None:
        """Start counting afresh, for a fixture that serves many examples:
        the call budget is per session, not per test."""
        self.trace.clear()
        self.counts.clear()
        self.calls_made = 0

    # -- recording -------------------------------------------------------
    def record(self, name: str, args: tuple, kwargs: dict) -> None:
        self.trace.append(Call(name, copy.deepcopy(tuple(args)), copy.deepcopy(dict(kwargs))))

    def call(self, name: str, args: tuple, kwargs: dict) -> Any:
        self.record(name, args, kwargs)
        self.calls_made += 1
        if self.calls_made > self.call_budget:
            raise AssertionError(f"more than {self.call_budget} host calls: the session does not end")
        count = self.counts.get(name, 0) + 1
        self.counts[name] = count
        if self.fail_at_call is not None and self.calls_made == self.fail_at_call:
            raise self.fail_with
        answer = self.scripts.get(name, DEFAULT_ANSWERS.get(name))
        if isinstance(answer, Raise):
            if count == answer.at:
                raise answer.exc
            answer = DEFAULT_ANSWERS.get(name)
        if isinstance(answer, Seq):
            return answer.next(name)
        if callable(answer):
            return answer(*args, **kwargs)
        return answer

    # -- reading the trace -------------------------------------------------
    def names(self, include_sleeps: bool = True) -> list[str]:
        return [c.name for c in self.trace if include_sleeps or c.name != "sleep"]

    def of(self, name: str) -> list[Call]:
        return [c for c in self.trace if c.name == name]

    def sleeps(self) -> list[float]:
        return [c.args[0] for c in self.trace if c.name == "sleep"]


_current: HostFake | None = None


def current() -> HostFake:
    if _current is None:
        raise RuntimeError("no fake host is installed for this test")
    return _current


def install(host: HostFake | None) -> None:
    global _current
    _current = host


def operation(name: str) -> Callable[..., Any]:
    def forward(*args: Any, **kwargs: Any) -> Any:
        return current().call(name, args, kwargs)

    forward.__name__ = name
    return forward
