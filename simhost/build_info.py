"""Prints the sender address that the importable Brevanto puts on its result e-mails.

    python simhost/build_info.py

The address is a build setting; demo.sh reads it from the Brevanto already
built so that a rebuild keeps it.  A session that plays no bet (a mode that is
neither "Agressive" nor "Conservative") on a stand-in host shows it.
"""

from __future__ import annotations

import types

from host_interface import stand_ins


def sender_address(strategy) -> str:
    sent = {}

    def send_email(*_args, from_addr):
        sent["from"] = from_addr

    host = types.SimpleNamespace(
        max_bets=lambda casino, table: [1, 1, 1, 1, 1],
        is_light=lambda casino, table: False,
        format_time=lambda seconds: "0:00:00",
        save_balance=lambda values: None,
        save_data=lambda record: None,
        send_email=send_email,
    )
    with stand_ins(strategy, Rotavia=host):
        strategy.Brevanto_Strategy(
            "probe", "probe", "USD", 1.0, 100.0, 10.0, 50.0, [0, 0, "no bets"], "probe@example.invalid", None, False
        )
    return sent["from"]


if __name__ == "__main__":
    import Brevanto

    print(sender_address(Brevanto))
