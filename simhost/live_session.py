"""One live session of the strategy module on the simulated host.

`wired` points the module's host, display, screen and clock at a `Host` for
a block; `play` calls Brevanto_Strategy as the host does.
"""

from __future__ import annotations

import contextlib
import sys
import types

import host_app
import live_view
from host_interface import stand_ins

VERSION = "simhost-1"  # the host's version value, handed back to its own operations


@contextlib.contextmanager
def wired(strategy, host: host_app.Host, on_settings_read=None):
    """The strategy module plays on `host` for the block.

    `on_settings_read(count)` is told each time the session reads the settings
    file, before the read.
    """
    replacements = dict(
        Rotavia=sys.modules[host_app.__name__],
        LiveGraph=live_view.LiveGraph,
        pyautogui=types.SimpleNamespace(size=host_app.screen_size),
        time=host.clock,
    )
    if on_settings_read is not None:
        read, reads = strategy.read_data_from_file, [0]

        def read_data_from_file(file_path):
            reads[0] += 1
            on_settings_read(reads[0])
            return read(file_path)

        replacements["read_data_from_file"] = read_data_from_file
    host.audit.units_per_bet = strategy._units_per_bet
    host_app.install(host)
    try:
        with stand_ins(strategy, **replacements):
            yield host
    finally:
        host_app.install(None)


def play(
    strategy, s, host: host_app.Host, *, live_stats: bool, number=0, max_loss=None, on_settings_read=None
) -> host_app.Host:
    """Brevanto_Strategy with the settings `s` on `host`.  With `number` 0 the
    session reads the settings file (the host's form writes it); otherwise
    `number` is the pause count, the pause minutes and the mode."""
    with wired(strategy, host, on_settings_read):
        strategy.Brevanto_Strategy(
            s.casino,
            s.table,
            s.currency,
            s.base_unit,
            s.balance,
            s.goal,
            s.max_loss if max_loss is None else max_loss,
            number,
            s.email,
            VERSION,
            live_stats,
        )
    return host
