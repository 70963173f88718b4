"""The audit of a session on the simulated table.

After every settlement it compares the chips that actually lay on the table
with the stake the strategy said it deducted (the bet amount it shows on the
live display after each bet), and the table's balance with the strategy's
(the balances it shows, and the final one it stores).  A unit with more than
two decimals makes the two drift apart by design; anything else is a fault.
"""

from __future__ import annotations

from dataclasses import dataclass, field

from roulette_table import money
from words import has_more_than_two_decimals, plural


@dataclass
class Finding:
    spin: int
    what: str
    table: float
    strategy: float
    drift: bool

    def __str__(self) -> str:
        kind = "drift" if self.drift else "FAULT"
        return (
            f"[{kind}] spin {self.spin}: {self.what}: table {self.table:.2f}, "
            f"strategy {self.strategy:.2f} ({self.table - self.strategy:+.2f})"
        )


@dataclass
class Audit:
    base_unit: float
    units_per_bet: int | None = None  # the strategy's own figure, set when a strategy plays on the host
    findings: list = field(default_factory=list)
    checked: int = 0
    _offset: int = 0  # table balance minus strategy balance, in cents, at the last check

    @property
    def unit_has_more_than_two_decimals(self) -> bool:
        return has_more_than_two_decimals(self.base_unit)

    def _drift(self, difference: int, stake: int) -> bool:
        # The placed chips are rounded per position, the stake on the whole bet:
        # at most about a quarter of a cent per unit rounded, per layout on the table.
        if not self.unit_has_more_than_two_decimals:
            return False
        layouts = max(1.0, stake / 100 / (self.units_per_bet * self.base_unit))
        return abs(difference) <= round(25 * layouts) + 1

    def stake(self, spin: int, on_table: int, declared: int) -> None:
        self.checked += 1
        if on_table != declared:
            self.findings.append(
                Finding(
                    spin,
                    "stake on the table vs stake deducted",
                    money(on_table),
                    money(declared),
                    self._drift(on_table - declared, on_table),
                )
            )

    def balance(self, spin: int, table: int, strategy: int, stake: int) -> None:
        self.checked += 1
        offset = table - strategy
        if offset != self._offset:
            self.findings.append(
                Finding(
                    spin,
                    "balance change since the last check",
                    money(table),
                    money(strategy),
                    self._drift(offset - self._offset, stake),
                )
            )
            self._offset = offset

    def unplanned(self, spin: int, on_table: int) -> None:
        self.findings.append(Finding(spin, "chips played that the strategy did not bet", money(on_table), 0.0, False))

    @property
    def faults(self) -> list:
        return [f for f in self.findings if not f.drift]

    def summary(self) -> str:
        if not self.findings:
            return f"audit: clean ({plural(self.checked, 'check')})"
        drift = [f for f in self.findings if f.drift]
        text = (
            f"audit: {plural(len(self.faults), 'fault')}, {plural(len(drift), 'expected drift')} in "
            f"{plural(self.checked, 'check')}"
        )
        if drift and not self.faults:
            largest = max(abs(f.table - f.strategy) for f in drift)
            text += f" (largest {largest:.2f}; the unit {self.base_unit} has more than two decimals)"
        return text
