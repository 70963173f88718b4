"""Writes the values the C++ money check compares with: for each sample x and
divisor y, the record (x, y, round(x, 2), x % y) as four little-endian doubles,
computed by this very Python.

    python money_values.py OUTPUT
"""

from __future__ import annotations

import math
import random
import struct
import sys

COUNT = 200_000
DIVISORS = [0.4, 0.04, -0.4, 0.01, 3.0]


def sample_values(count: int, seed: int) -> list[float]:
    rng = random.Random(seed)
    values = [
        0.0,
        -0.0,
        0.125,
        2.675,
        100.005,
        10.125,
        0.375,
        0.045,
        0.015,
        1e-300,
        5e-324,
        2.0**45,
        2.0**45 + 0.005,
        2.0**52 - 0.5,
        2.0**52,
        1e300,
        -2.675,
        -0.005,
        math.inf,
        -math.inf,
        math.nan,
    ]
    for _ in range(count):
        kind = rng.randrange(6)
        if kind == 0:  # cent values, as every rounded balance is
            values.append(rng.randrange(-(10**9), 10**9) / 100)
        elif kind == 1:  # next to exact halves of a cent
            half = (rng.randrange(-(10**7), 10**7) + 0.5) / 100
            values.append(math.nextafter(half, rng.choice([-math.inf, math.inf])) if rng.random() < 0.5 else half)
        elif kind == 2:  # arithmetic the sessions do
            values.append(rng.randrange(1, 10**5) / 100 * rng.choice([0.1, 0.15, 0.2, 2, 3, 20, 24, 27, 36]))
        elif kind == 3:  # any bit pattern of a moderate magnitude
            values.append(rng.uniform(-1e6, 1e6))
        elif kind == 4:  # the rare large range
            values.append(rng.uniform(2.0**45, 2.0**52) * rng.choice([-1, 1]))
        else:
            values.append(rng.uniform(-1, 1) * 10 ** rng.randrange(-8, 20))
    return values


def main(output: str) -> None:
    rng = random.Random(7)
    with open(output, "wb") as out:
        for x in sample_values(COUNT, seed=20261222):
            y = rng.choice(DIVISORS)
            out.write(struct.pack("<4d", x, y, round(x, 2), x % y))


if __name__ == "__main__":
    main(sys.argv[1])
