"""Signals in the tests, the POSIX way and the Windows way.

A handler run once, some time after start(), while a call of the modules runs
(`SignalTimer`): on POSIX it runs on SIGALRM from an interval timer.  Windows
has neither.  There a console's Ctrl+C reaches a process as the C runtime's
SIGINT handler, run on a thread of the system's own, and the timer does the
same: a timer of the system's thread pool calls the C runtime's raise(SIGINT)
(the handler is installed for SIGINT there).  Either way the handler runs on
the main thread at the next check for signals of whatever runs then, and no
Python thread, so no GIL, is needed to deliver the signal.

Ctrl+C sent to a program that a test starts (`start`, `send_ctrl_c`): SIGINT
on POSIX.  On Windows a console's Ctrl+C goes to every process of a process
group, so the program gets a group of its own (the test run must not get
it), and CTRL_C_EVENT is sent to that group.
"""

from __future__ import annotations

import os
import signal
import subprocess
import sys

from checks import HANG_SECONDS

WINDOWS = sys.platform == "win32"
# The signal that the timer delivers, and that its handler is installed for.
SIGNAL = signal.SIGINT if WINDOWS else signal.SIGALRM


class _PoolTimer:
    """raise(SIGNAL) of the C runtime, called once by a timer of Windows' thread pool."""

    def __init__(self, seconds: float) -> None:
        import ctypes
        from ctypes import wintypes

        self._kernel32 = kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.CreateTimerQueueTimer.argtypes = [
            ctypes.POINTER(wintypes.HANDLE),
            wintypes.HANDLE,
            ctypes.c_void_p,  # the callback: raise itself, whose one argument is the timer's parameter
            ctypes.c_void_p,
            wintypes.DWORD,
            wintypes.DWORD,
            wintypes.ULONG,
        ]
        kernel32.DeleteTimerQueueTimer.argtypes = [wintypes.HANDLE, wintypes.HANDLE, wintypes.HANDLE]
        # The C runtime that python312.dll installs its handlers with.
        raise_signal = ctypes.cast(ctypes.CDLL("ucrtbase")["raise"], ctypes.c_void_p)
        self._handle = wintypes.HANDLE()
        execute_once = 0x8
        milliseconds = max(1, round(seconds * 1000))
        if not kernel32.CreateTimerQueueTimer(
            ctypes.byref(self._handle), None, raise_signal, SIGNAL, milliseconds, 0, execute_once
        ):
            raise ctypes.WinError(ctypes.get_last_error())

    def cancel(self) -> None:
        from ctypes import wintypes

        # INVALID_HANDLE_VALUE: returns once a callback under way has ended.
        self._kernel32.DeleteTimerQueueTimer(None, self._handle, wintypes.HANDLE(-1))


class SignalTimer:
    """`handler(signum, frame)` runs once, `seconds` after each start(), unless
    cancel() comes first.  As a context manager it installs the handler for
    SIGNAL, and at the end cancels the timer and puts the previous one back.
    The handler may be changed between starts."""

    def __init__(self, handler) -> None:
        self.handler = handler
        self._pool_timer: _PoolTimer | None = None

    def _signalled(self, signum, frame):
        return self.handler(signum, frame)

    def __enter__(self) -> SignalTimer:
        self._previous = signal.signal(SIGNAL, self._signalled)
        return self

    def __exit__(self, *exc) -> None:
        self.cancel()
        signal.signal(SIGNAL, self._previous)

    def start(self, seconds: float) -> None:
        self.cancel()
        if WINDOWS:
            self._pool_timer = _PoolTimer(seconds)
        else:
            signal.setitimer(signal.ITIMER_REAL, seconds)

    def cancel(self) -> None:
        if not WINDOWS:
            signal.setitimer(signal.ITIMER_REAL, 0)
        elif self._pool_timer is not None:
            self._pool_timer.cancel()
            self._pool_timer = None


class ConsoleCtrlC:
    """Ctrl+C as a terminal sends it, `seconds` from now; join() once it has
    been handled.  POSIX: SIGINT from another process (kill -INT).  Windows:
    the console's Ctrl+C as it reaches the process, the C runtime's SIGINT
    handler on a thread of the system's, with Python's own handler of SIGINT."""

    def __init__(self, seconds: float) -> None:
        if WINDOWS:
            self._timer = SignalTimer(signal.getsignal(signal.SIGINT)).__enter__()
            self._timer.start(seconds)
        else:
            self._process = subprocess.Popen(["sh", "-c", f"sleep {seconds}; kill -INT {os.getpid()}"])

    def join(self, timeout: float = HANG_SECONDS) -> None:
        if WINDOWS:
            self._timer.__exit__(None, None, None)
        else:
            self._process.wait(timeout=timeout)


# Run before the program: a process that starts a group of its own has
# Ctrl+C turned off, which a player's console leaves on; then the script
# runs as `python script ARGS` runs it, its folder first on the path.
_CTRL_C_ON = (
    "import ctypes, os, runpy, sys\n"
    "ctypes.windll.kernel32.SetConsoleCtrlHandler(None, False)\n"
    "del sys.argv[0]\n"
    "sys.path[0] = os.path.dirname(os.path.abspath(sys.argv[0]))\n"
    "runpy.run_path(sys.argv[0], run_name='__main__')\n"
)


def start(command: list[str], **options) -> subprocess.Popen:
    """subprocess.Popen of `[python, script, ARGS...]`, started so that
    send_ctrl_c() reaches the program as a console's Ctrl+C does."""
    if WINDOWS:
        command = [command[0], "-c", _CTRL_C_ON, *command[1:]]
        options["creationflags"] = options.get("creationflags", 0) | subprocess.CREATE_NEW_PROCESS_GROUP
    return subprocess.Popen(command, **options)


def send_ctrl_c(process: subprocess.Popen) -> None:
    process.send_signal(signal.CTRL_C_EVENT if WINDOWS else signal.SIGINT)
