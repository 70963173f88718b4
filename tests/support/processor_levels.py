"""The SIMD levels this processor runs, read from the operating system's own
list of the processor's features, not from the module's cpuid.

A level needs every feature its build is compiled for (strategy/core/simd.cpp):
AVX2 also needs AVX, POPCNT, LZCNT ("abm"), BMI1 and BMI2, and AVX-512 the AVX2
level with F, BW, VL, VBMI and VBMI2.  Linux lists a vector feature only when it
saves that feature's registers on a switch, so the flags also say what XGETBV
says.  SSE2 is every x86-64; every other processor (32-bit x86 too) runs the
portable build, which is named the same.

Run as a program, it writes the levels to the file it is given, one line,
"unknown" where the flags cannot be read (the C++ checks read that file):

    python tests/support/processor_levels.py OUT
"""

from __future__ import annotations

import sys
from pathlib import Path

LEVELS = ("sse2", "avx2", "avx512")
NEEDS = {
    "avx2": {"avx", "popcnt", "abm", "avx2", "bmi1", "bmi2"},
    "avx512": {"avx512f", "avx512bw", "avx512vl", "avx512vbmi", "avx512_vbmi2"},
}
X86_64 = {"x86_64", "amd64", "x64"}


def cpu_flags(cpuinfo: str) -> set[str] | None:
    """The "flags" of the first processor in /proc/cpuinfo's text, or None without any."""
    for line in cpuinfo.splitlines():
        name, _, value = line.partition(":")
        if name.strip() == "flags":
            return set(value.split())
    return None


def levels_of(flags: set[str] | None) -> list[str]:
    """The levels that a processor with these x86 flags runs, lowest first (sse2 without any)."""
    levels = ["sse2"]
    if flags is not None and NEEDS["avx2"] <= flags:
        levels.append("avx2")
        if NEEDS["avx512"] <= flags:
            levels.append("avx512")
    return levels


def processor_levels(cpuinfo: Path = Path("/proc/cpuinfo")) -> list[str] | None:
    """The levels this processor runs, lowest first; None where its flags cannot be read."""
    import platform

    if platform.machine().lower() not in X86_64 or sys.maxsize < 2**63 - 1:
        return ["sse2"]  # the portable build
    try:
        flags = cpu_flags(cpuinfo.read_text())
    except OSError:
        return None
    return None if flags is None else levels_of(flags)


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print("usage: processor_levels.py OUT", file=sys.stderr)
        return 2
    levels = processor_levels()
    Path(argv[1]).write_text(("unknown" if levels is None else " ".join(levels)) + "\n")
    print(f"processor: {'unknown' if levels is None else ' '.join(levels)}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
