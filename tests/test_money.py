"""The money header against Python's own round(x, 2) and float %."""

from __future__ import annotations

import math
import random
import subprocess

import pytest


@pytest.fixture(scope="module")
def probe(cpp_program):
    exe = cpp_program("money_probe", ["tests/cpp/money_probe.cpp"], ["strategy"])

    def run(pairs):
        text = "".join(f"{float(x).hex()} {float(y).hex()}\n" for x, y in pairs)
        out = subprocess.run([str(exe)], input=text, capture_output=True, text=True, check=True).stdout
        return [tuple(float.fromhex(v) for v in line.split()) for line in out.splitlines()]

    return run


def sample_values(count: int, seed: int) -> list[float]:
    rng = random.Random(seed)
    values = [0.0, -0.0, 0.125, 2.675, 100.005, 10.125, 0.375, 0.045, 0.015, 1e-300, 5e-324,
              2.0**45, 2.0**45 + 0.005, 2.0**52 - 0.5, 2.0**52, 1e300, -2.675, -0.005,
              math.inf, -math.inf]
    for _ in range(count):
        kind = rng.randrange(6)
        if kind == 0:  # cent values, as every rounded balance is
            values.append(rng.randrange(-10**9, 10**9) / 100)
        elif kind == 1:  # next to exact halves of a cent
            half = (rng.randrange(-10**7, 10**7) + 0.5) / 100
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


def same_float(a: float, b: float) -> bool:
    return (math.isnan(a) and math.isnan(b)) or (a == b and math.copysign(1, a) == math.copysign(1, b))


def test_round2_and_floored_modulo_match_python_bit_for_bit(probe):
    values = sample_values(200_000, seed=20261222)
    divisors = [0.4, 0.04, -0.4, 0.01, 3.0]
    rng = random.Random(7)
    pairs = [(x, rng.choice(divisors)) for x in values]
    results = probe(pairs)
    assert len(results) == len(pairs)
    wrong_round = [(x, r, round(x, 2)) for (x, _), (r, _) in zip(pairs, results) if not same_float(r, round(x, 2))]
    wrong_mod = [(x, y, m, x % y) for (x, y), (_, m) in zip(pairs, results)
                 if not (math.isinf(x) or same_float(m, x % y))]
    assert wrong_round[:5] == []
    assert wrong_mod[:5] == []


@pytest.mark.parametrize("x, expected", [(0.125, 0.12), (100.005, 100.0), (10.125, 10.12), (2.675, 2.67),
                                         (0.375, 0.38), (0.045, 0.04), (-0.001, -0.0), (1.005, 1.0)])
def test_round2_known_values(probe, x, expected):
    [(r, _)] = probe([(x, 1.0)])
    assert same_float(r, expected) and same_float(r, round(x, 2))
