"""The coverage map of the whole suite: which lines and branches it runs.

  python scripts/coverage_map.py start BUILD OUT
  python scripts/coverage_map.py report BUILD OUT

BUILD is a CMake build of both modules and the C++ checks compiled with
`--coverage` (gcov); OUT is the folder of the report.  `start` forgets the
counts of an earlier run (the .gcda files in BUILD, the data in OUT) and
writes OUT/coveragerc, the settings of coverage.py for the Python: the
simulated host, the test stand-ins and the scripts, with branches, measured in
every Python process that the suite starts too.  Between the two the suite
runs: ctest in BUILD, and pytest under `coverage run --rcfile OUT/coveragerc`
with the modules of BUILD on its path.  `report` then writes

  OUT/cpp/index.html     the C++ of strategy/ and installer/, line by line
  OUT/python/index.html  the Python, line by line
  OUT/uncovered.txt      every file's lines and branches that never ran
  OUT/summary.txt        lines and branches run, by folder (also printed)

It is a map, not a gate: nothing here fails on a figure.  gcovr leaves out
the branches that the compiler adds for exceptions and for code that has no
source line, so that a branch in the map is one that the source has.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
from collections import defaultdict
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CPP_FOLDERS = ("strategy", "installer")
PYTHON_FOLDERS = ("simhost", "tests/support", "scripts")


def start(build: Path, out: Path) -> None:
    for counts in build.rglob("*.gcda"):
        counts.unlink()
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    sources = "".join(f"\n    {ROOT / folder}" for folder in PYTHON_FOLDERS)
    (out / "coveragerc").write_text(
        "[run]\n"
        f"data_file = {out / 'python' / '.coverage'}\n"
        "branch = true\n"
        "parallel = true\n"
        # Every Python process that the suite starts (the pytest-xdist workers,
        # the demo, the scripts) is measured, also one that ends with os._exit.
        "patch = subprocess\n    _exit\n"
        f"source ={sources}\n"
        # pytest's own process imports none of them, its workers do.
        "disable_warnings = module-not-imported, no-data-collected\n"
        "[report]\n"
        "precision = 1\n",
        encoding="utf-8",
    )
    (out / "python").mkdir()


def run(*command: str | os.PathLike[str]) -> str:
    done = subprocess.run([str(part) for part in command], capture_output=True, text=True, cwd=ROOT, check=False)
    if done.returncode != 0:
        sys.exit(f"{command[0]} failed ({done.returncode}):\n{done.stdout}{done.stderr}")
    return done.stdout


def cpp_report(build: Path, out: Path) -> dict[str, dict[str, int]]:
    """The gcovr reports of strategy/ and installer/; returns the figures by file."""
    gcovr = [
        sys.executable,
        "-m",
        "gcovr",
        "--root",
        ROOT,
        *(f"--filter={folder}/" for folder in CPP_FOLDERS),
        "--exclude-throw-branches",
        "--exclude-unreachable-branches",
        # A header's inline functions come from every object that includes it.
        "--merge-mode-functions=separate",
        # The generator's loops run billions of times: no count is suspicious.
        "--gcov-suspicious-hits-threshold=0",
        "-j",
        "0",
    ]
    tracefile = out / "cpp" / "coverage.json"
    (out / "cpp").mkdir(exist_ok=True)
    # The objects of the modules and of the C++ checks (not CMake's own probes).
    objects = [build / "strategy", build / "installer", build / "tests"]
    run(*gcovr, "--object-directory", build, "--json", tracefile, *objects)
    again = [*gcovr, "--add-tracefile", tracefile]
    run(*again, "--html-details", out / "cpp" / "index.html", "--html-title", "Brevanto: C++ coverage of the suite")
    lines = run(*again, "--txt", "-", "--txt-metric", "line")
    branches = run(*again, "--txt", "-", "--txt-metric", "branch")
    summary = json.loads(run(*again, "--json-summary", "-"))
    (out / "cpp" / "uncovered.txt").write_text(lines + "\n" + branches, encoding="utf-8")
    return {
        entry["filename"]: {
            "lines": entry["line_total"],
            "lines_run": entry["line_covered"],
            "branches": entry["branch_total"],
            "branches_run": entry["branch_covered"],
        }
        for entry in summary["files"]
    }


def python_report(out: Path) -> dict[str, dict[str, int]]:
    """The coverage.py reports of the Python; returns the figures by file."""
    coverage = [sys.executable, "-m", "coverage"]
    rc = f"--rcfile={out / 'coveragerc'}"
    run(*coverage, "combine", rc, "--quiet")
    run(*coverage, "html", rc, "-d", out / "python", "--title", "Brevanto: Python coverage of the suite")
    missing = run(*coverage, "report", rc, "--show-missing", "--skip-covered")
    (out / "python" / "uncovered.txt").write_text(missing, encoding="utf-8")
    run(*coverage, "json", rc, "-o", out / "python" / "coverage.json")
    files = json.loads((out / "python" / "coverage.json").read_text(encoding="utf-8"))["files"]
    return {
        Path(name).resolve().relative_to(ROOT).as_posix(): {
            "lines": entry["summary"]["num_statements"],
            "lines_run": entry["summary"]["covered_lines"],
            "branches": entry["summary"]["num_branches"],
            "branches_run": entry["summary"]["covered_branches"],
        }
        for name, entry in files.items()
    }


def folder_of(name: str, folders: tuple[str, ...]) -> str:
    """The folder a file is counted under: the named folder, or its subfolder."""
    for folder in folders:
        if name.startswith(folder + "/"):
            rest = name[len(folder) + 1 :].split("/")
            return folder + ("/" + rest[0] if len(rest) > 1 else "")
    return name


def percent(run_count: int, total: int) -> str:
    return f"{100.0 * run_count / total:5.1f} %" if total else "    - "


def table(title: str, figures: dict[str, dict[str, int]], folders: tuple[str, ...]) -> list[str]:
    groups: dict[str, dict[str, int]] = defaultdict(lambda: defaultdict(int))
    for name, counts in figures.items():
        for group in (folder_of(name, folders), "all"):
            for key, value in counts.items():
                groups[group][key] += value
    rows = [title, f"  {'folder':<22}{'lines run':>18}{'':>9}{'branches run':>18}"]
    for group in [*sorted(g for g in groups if g != "all"), "all"]:
        c = groups[group]
        rows.append(
            f"  {group:<22}{c['lines_run']:>8} of {c['lines']:<6}{percent(c['lines_run'], c['lines'])}"
            f"{c['branches_run']:>8} of {c['branches']:<6}{percent(c['branches_run'], c['branches'])}"
        )
    return rows


def report(build: Path, out: Path) -> None:
    cpp = cpp_report(build, out)
    python = python_report(out)
    (out / "uncovered.txt").write_text(
        "C++ (gcovr; lines, then branches)\n\n"
        + (out / "cpp" / "uncovered.txt").read_text(encoding="utf-8")
        + "\nPython (coverage.py; missing lines and branches as LINE->NEXT)\n\n"
        + (out / "python" / "uncovered.txt").read_text(encoding="utf-8"),
        encoding="utf-8",
    )
    rows = [
        *table("C++ (gcov)", cpp, CPP_FOLDERS),
        "",
        *table("Python (coverage.py)", python, PYTHON_FOLDERS),
        "",
        f"Line by line: {out / 'cpp' / 'index.html'} and {out / 'python' / 'index.html'}",
        f"Every line and branch that never ran: {out / 'uncovered.txt'}",
    ]
    (out / "summary.txt").write_text("\n".join(rows) + "\n", encoding="utf-8")
    print("\n".join(rows))


def main(argv: list[str]) -> None:
    if len(argv) != 3 or argv[0] not in ("start", "report"):
        sys.exit(__doc__)
    build, out = Path(argv[1]).resolve(), Path(argv[2]).resolve()
    (start if argv[0] == "start" else report)(build, out)


if __name__ == "__main__":
    main(sys.argv[1:])
