"""Counts and money in the words of the demo's lines."""

from __future__ import annotations


def plural(count: int, word: str) -> str:
    return f"{count} {word}" if count == 1 else f"{count} {word}s"


def has_more_than_two_decimals(amount: float) -> bool:
    return abs(float(amount) * 100 - round(float(amount) * 100)) > 1e-6


def money_text(amount) -> str:
    """Money with two decimals, or with all of them when it has more (a unit of 0.125)."""
    amount = float(amount)
    return repr(amount) if has_more_than_two_decimals(amount) else f"{amount:.2f}"
