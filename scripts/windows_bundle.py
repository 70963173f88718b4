"""The Windows x64 bundle that a player takes: its checks and its zip.

  python scripts/windows_bundle.py check BUILD [--ctest-log LOG] [--pytest-log LOG]
  python scripts/windows_bundle.py zip BUILD --checks FILE [--toolchain TEXT] [--out-dir DIR]

BUILD is the CMake build folder of a Windows build: the mingw-w64 cross build
of scripts/windows_build.sh, or an MSVC build on Windows (the hosted
workflow's).

`check` prints the figures of the core's checks from ctest's verbose log and
the summary of a pytest run against the modules, then reads the PE tables of
both modules and prints what each imports and exports.  It fails when a check
failed, or when a module imports a DLL that a Windows Python does not have,
exports more than its PyInit_ function, imports a symbol that CPython 3.12
does not export, or calls a Python function that hands a C runtime object
across (a module's C runtime need not be python312.dll's).

`zip` writes brevanto-<version>-cp312-win_amd64.zip (MSVC) or
brevanto-<version>-cp312-win_amd64-mingw.zip (mingw-w64) and prints its path:
both modules, their stubs, INSTALL.txt, BUILD.txt and SHA256SUMS.txt, byte for
byte the same for the same build (fixed entry times, order and permissions).
BUILD.txt says in a player's words what each line of --checks (what `check`
printed) found, with its figures, and what BUILD says of the compiler, the
headers and the settings.

Standard library only: it runs with the Python 3.12 the modules are for, on
Linux and on Windows.
"""

from __future__ import annotations

import argparse
import hashlib
import re
import string
import struct
import subprocess
import sys
import sysconfig
import textwrap
import tomllib
import zipfile
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
MODULES = ("Brevanto", "Add_strategy_Brevanto")
STUBS = {
    "Brevanto": ROOT / "strategy" / "Brevanto.pyi",
    "Add_strategy_Brevanto": ROOT / "installer" / "Add_strategy_Brevanto.pyi",
}
PYTHON_DLL = "python312.dll"

# What a module may import besides python312.dll: Windows' own DLLs and the C
# runtimes (msvcrt for mingw-w64; the UCRT and vcruntime140, which Python
# ships, for MSVC).  MSVC's C++ library comes with the Visual C++
# Redistributable instead, which INSTALL.txt then names.
WINDOWS_DLLS = re.compile(
    r"(kernel32|user32|advapi32|shell32|ole32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|vcruntime140(_1)?)\.dll",
    re.IGNORECASE,
)
REDISTRIBUTABLE_DLLS = re.compile(r"(msvcp140(_[0-9a-z]+)?|concrt140)\.dll", re.IGNORECASE)
# Python functions that take or give a FILE*, a file descriptor or errno.
CROSSING = re.compile(
    r"PyFile_FromFd$|PyObject_AsFileDescriptor$|PyRun_.*File|PyObject_Print$|PyMarshal_.*File"
    r"|Py_FdIsInteractive$|PyErr_SetFromErrno|_?Py_fopen|PyOS_Readline$"
)
CORE_FIGURES = re.compile(r"^(\d+): ((?:money|engines|exact): .*)$")
PYTEST_SUMMARY = re.compile(
    r"^=*\s*((?:\d+ (?:failed|passed|skipped|deselected|xfailed|xpassed|warnings?|errors?)\b|no tests ran).*?)"
    r"(?: in [0-9.]+s\b.*?)?\s*=*$"
)
TESTS_LINE = "windows tests: "
CHECKSUMS = "SHA256SUMS.txt"


# ---------------------------------------------------------------------------
# PE tables
# ---------------------------------------------------------------------------


class PeImage:
    """The import and export tables of a PE32+ (x64) image, read as the format lays them out."""

    def __init__(self, path: Path) -> None:
        self.path, self.data = path, path.read_bytes()
        if self.data[:2] != b"MZ":
            raise ValueError(f"{path}: not a Windows image")
        header = self._u32(0x3C)
        if self.data[header : header + 4] != b"PE\0\0":
            raise ValueError(f"{path}: not a PE image")
        machine, sections, optional_size = self._u16(header + 4), self._u16(header + 6), self._u16(header + 20)
        optional = header + 24
        if machine != 0x8664 or self._u16(optional) != 0x20B:  # x64, PE32+
            raise ValueError(f"{path}: not an x64 image")
        directories = self._u32(optional + 108)  # export table first, import table second
        export_rva, import_rva = (self._u32(optional + 112 + 8 * i) if i < directories else 0 for i in (0, 1))
        table = optional + optional_size
        # (virtual size, address, size in the file, offset in the file) of each section
        self.sections = [struct.unpack_from("<IIII", self.data, table + 40 * i + 8) for i in range(sections)]
        self.imports = self._imports(import_rva) if import_rva else {}
        self.exports = self._exports(export_rva) if export_rva else []

    def _u16(self, at: int) -> int:
        return struct.unpack_from("<H", self.data, at)[0]

    def _u32(self, at: int) -> int:
        return struct.unpack_from("<I", self.data, at)[0]

    def _offset(self, rva: int) -> int:
        for virtual_size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise ValueError(f"{self.path}: address {rva:#x} lies in no section")

    def _text(self, rva: int) -> str:
        start = self._offset(rva)
        return self.data[start : self.data.index(b"\0", start)].decode("ascii")

    def _imports(self, rva: int) -> dict[str, list[str]]:
        """DLL name -> the names imported from it ("#N" for an ordinal)."""
        imports, entry = {}, self._offset(rva)
        while any(fields := struct.unpack_from("<IIIII", self.data, entry)):
            lookup, _, _, name, bound = fields
            names, thunk = [], self._offset(lookup or bound)
            while value := struct.unpack_from("<Q", self.data, thunk)[0]:
                names.append(f"#{value & 0xFFFF}" if value >> 63 else self._text((value & 0x7FFFFFFF) + 2))
                thunk += 8
            imports[self._text(name)] = names
            entry += 20
        return imports

    def _exports(self, rva: int) -> list[str]:
        directory = self._offset(rva)
        count, names = self._u32(directory + 24), self._offset(self._u32(directory + 32))
        return [self._text(self._u32(names + 4 * i)) for i in range(count)]


def cpython_exports() -> set[str] | None:
    """The names this interpreter's Python library exports (python312.dll on
    Windows; libpython3.12 elsewhere, which exports the same API), or None."""
    if sys.version_info[:2] != (3, 12):
        return None
    if sys.platform == "win32":
        dll = Path(sys.base_prefix) / PYTHON_DLL
        return set(PeImage(dll).exports) if dll.is_file() else None
    libpython = Path(sysconfig.get_config_var("LIBDIR") or "", sysconfig.get_config_var("LDLIBRARY") or "")
    if not libpython.is_file():
        return None
    try:
        listed = subprocess.run(
            ["nm", "-D", "--defined-only", str(libpython)], capture_output=True, text=True, check=True
        )
    except (OSError, subprocess.CalledProcessError):
        return None
    return {line.split()[-1] for line in listed.stdout.splitlines() if line.strip()}


# ---------------------------------------------------------------------------
# check
# ---------------------------------------------------------------------------


def find_module(build: Path, name: str) -> Path:
    """NAME.pyd of the build (Brevanto.cp312-win_amd64.pyd in an MSVC build)."""
    found = sorted(path for suffix in (".pyd", ".cp312-win_amd64.pyd") for path in build.rglob(name + suffix))
    if len(found) != 1:
        raise SystemExit(f"{build}: {len(found)} files of the module {name}, one expected: {found}")
    return found[0]


def module_report(name: str, path: Path, python_exports: set[str] | None) -> tuple[str, list[str]]:
    """The module's line (size, DLLs, Python symbols, exports) and what is wrong with it."""
    tables = PeImage(path)
    dlls = sorted(tables.imports)
    python = sorted({s for dll, names in tables.imports.items() if dll.lower() == PYTHON_DLL for s in names})
    problems = []
    if not python:
        problems.append(f"imports nothing of {PYTHON_DLL}")
    foreign = [
        dll
        for dll in dlls
        if dll.lower() != PYTHON_DLL and not WINDOWS_DLLS.fullmatch(dll) and not REDISTRIBUTABLE_DLLS.fullmatch(dll)
    ]
    if foreign:
        problems.append(f"imports a DLL that a Windows Python does not have: {' '.join(foreign)}")
    if tables.exports != [f"PyInit_{name}"]:
        problems.append(f"exports more or other than PyInit_{name}")
    if python_exports is None:
        known = "not compared with CPython's exports (no python312.dll or shared libpython here)"
    else:
        known = "all exported by CPython 3.12"
        unknown = [symbol for symbol in python if symbol not in python_exports]
        if unknown:
            problems.append(f"symbols CPython 3.12 does not export: {' '.join(unknown)}")
    # python312.dll has the UCRT, a mingw-w64 module another C runtime: nothing
    # of a C runtime (a FILE*, a file descriptor, errno) may cross between them.
    crossing = [symbol for symbol in python if CROSSING.match(symbol)]
    if crossing:
        problems.append(f"hands a C runtime object to {PYTHON_DLL}: {' '.join(crossing)}")
    line = (
        f"windows {name}.pyd: {path.stat().st_size} bytes, imports {' '.join(dlls)}"
        f" ({len(python)} symbols of {PYTHON_DLL}, {known}), exports {' '.join(tables.exports)}"
    )
    return line, problems


def core_figures(log: Path) -> tuple[list[str], list[str]]:
    """The figure lines of the core's checks in ctest's verbose log, in the
    order of the tests (ctest runs them side by side), and ctest's summary."""
    lines = log.read_text(errors="replace").splitlines()
    found = sorted((int(m[1]), i, m[2]) for i, line in enumerate(lines) if (m := CORE_FIGURES.match(line)))
    summary = [line.strip() for line in lines if re.search(r"tests passed|tests failed", line)][-1:]
    problems = []
    if not found:
        problems.append(f"{log}: no figures of the core's checks")
    if not summary or not summary[0].startswith("100% tests passed"):
        problems.append(f"{log}: the core's checks did not all pass")
    return [f"windows {text}" for _, _, text in found] + summary, problems


def suite_summary(log: Path) -> tuple[list[str], list[str]]:
    """pytest's summary line, without its time, and whether everything passed."""
    summaries = [m[1] for line in log.read_text(errors="replace").splitlines() if (m := PYTEST_SUMMARY.match(line))]
    if not summaries:
        return [], [f"{log}: no summary of a pytest run"]
    summary = summaries[-1]
    failed = re.search(r"\b(failed|errors?)\b", summary) or "passed" not in summary
    python = ".".join(map(str, sys.version_info[:3]))
    line = f"{TESTS_LINE}{summary} (pytest, CPython {python} on {sys.platform})"
    return [line], [f"{log}: {summary}"] if failed else []


def check(build: Path, ctest_log: Path | None, pytest_log: Path | None) -> int:
    lines, problems = core_figures(ctest_log) if ctest_log else ([], [])
    if pytest_log:
        tests, failed = suite_summary(pytest_log)
        lines, problems = lines + tests, problems + failed
    for line in lines:
        print(line)
    python_exports = cpython_exports()
    for name in MODULES:
        line, wrong = module_report(name, find_module(build, name), python_exports)
        print(line)
        for problem in wrong:
            print(f"  {problem}")
        problems += wrong
    for problem in problems:
        print(f"windows check: {problem}", file=sys.stderr)
    return 1 if problems else 0


# ---------------------------------------------------------------------------
# zip
# ---------------------------------------------------------------------------


@dataclass
class Build:
    """What a CMake build folder says about how its modules were made."""

    compiler_id: str  # GNU, MSVC, Clang
    compiler_version: str  # as CMake found it
    compiler_program: str  # e.g. x86_64-w64-mingw32-g++-posix
    cmake: str
    python_headers: str
    pybind11: str
    settings: dict[str, str]

    @property
    def zip_name_suffix(self) -> str:
        """None for MSVC's bundle, the one players should take; the compiler's name for any other."""
        return {"MSVC": "", "GNU": "-mingw"}.get(self.compiler_id, f"-{self.compiler_id.lower()}")


def cmake_cache(build: Path) -> dict[str, str]:
    entries = {}
    for line in (build / "CMakeCache.txt").read_text().splitlines():
        if found := re.match(r"([A-Za-z_][A-Za-z0-9_]*):[A-Z]+=(.*)$", line):
            entries[found[1]] = found[2]
    return entries


def read_build(build: Path) -> Build:
    cache = cmake_cache(build)
    described = sorted(build.glob("CMakeFiles/*/CMakeCXXCompiler.cmake"))
    if not described:
        raise SystemExit(f"{build}: not a configured CMake build (no CMakeFiles/*/CMakeCXXCompiler.cmake)")
    text = described[-1].read_text()

    def value(name: str) -> str:
        found = re.search(rf'set\({name} "([^"]*)"\)', text)
        return found[1] if found else ""

    compiler_id = value("CMAKE_CXX_COMPILER_ID")
    program = value("CMAKE_CXX_COMPILER").replace("\\", "/").rsplit("/", 1)[-1]
    return Build(
        compiler_id=compiler_id,
        compiler_version=value("CMAKE_CXX_COMPILER_VERSION"),
        compiler_program=program,
        cmake=described[-1].parent.name,
        python_headers=_python_headers(cache),
        pybind11=_pybind11(cache),
        settings={
            name: cache.get(name, "")
            for name in ("CMAKE_BUILD_TYPE", "BREVANTO_WARNINGS_AS_ERRORS", "BREVANTO_SENDER_ADDRESS")
        },
    )


def _python_headers(cache: dict[str, str]) -> str:
    for name in ("BREVANTO_CROSS_PYTHON_INCLUDE", "Python_INCLUDE_DIR", "Python3_INCLUDE_DIR", "PYTHON_INCLUDE_DIR"):
        patchlevel = Path(cache.get(name) or "-", "patchlevel.h")
        if patchlevel.is_file():
            return re.search(r'#define PY_VERSION\s+"([^"]+)"', patchlevel.read_text())[1]
    raise SystemExit("the build names no Python include folder with a patchlevel.h")


def _pybind11(cache: dict[str, str]) -> str:
    folders = [cache.get("BREVANTO_CROSS_PYBIND11_INCLUDE")]
    if cache.get("pybind11_DIR"):  # <prefix>/share/cmake/pybind11
        folders.append(str(Path(cache["pybind11_DIR"]).parents[2] / "include"))
    for folder in filter(None, folders):
        common = Path(folder, "pybind11", "detail", "common.h")
        if common.is_file():
            text = common.read_text()
            return ".".join(
                re.search(rf"#define PYBIND11_VERSION_{part} (\d+)", text)[1] for part in ("MAJOR", "MINOR", "MICRO")
            )
    raise SystemExit("the build names no pybind11 include folder")


def source_state() -> str:
    """The commit of this tree, and whether the tree differs from it."""
    try:
        commit, changes = (
            subprocess.run(["git", *args], cwd=ROOT, capture_output=True, text=True, check=True).stdout.strip()
            for args in (["rev-parse", "HEAD"], ["status", "--porcelain"])
        )
    except (OSError, subprocess.CalledProcessError):
        return "unknown (not a git checkout)"
    return f"commit {commit} ({'with uncommitted changes' if changes else 'working tree clean'})"


BUILT = {
    "GNU": """\
These files were built on Linux with MinGW-w64, a compiler for Windows
programs, with every compiler warning treated as an error. The strategy's
own calculations were then run there under Wine, which runs Windows
programs on Linux, and gave exactly the expected results (the figures are in
BUILD.txt).""",
    "MSVC": """\
These files were built on Windows with Microsoft's compiler (MSVC), the one
Python itself is built with, with every compiler warning treated as an
error. The strategy's own calculations were then run on Windows and gave
exactly the expected results (the figures are in BUILD.txt).""",
}
TESTED = """\
All of the project's tests then ran against these very files with Python
3.12 for Windows and passed (BUILD.txt says how many)."""
UNTESTED = """\
The project's tests did not run against these two files in a real Python
for Windows when this bundle was made. If you took this bundle from a
release of the project: before a release gets its files, the project's
hosted build runs all of its tests against these very files on Windows with
Python 3.12. If you built it yourself, or got it elsewhere, that has not
been done."""

REDISTRIBUTABLE = """\

If Windows says that MSVCP140.dll (or a similar file) is missing, install
Microsoft's "Visual C++ Redistributable for Visual Studio 2015-2022" for
x64 from Microsoft's web site, then try again."""

SENDER = "After each session Rotavia sends the summary e-mail with the sender address {}."
PLACEHOLDER_SENDER = (
    " This address is a placeholder that belongs to no one: ask whoever built this bundle"
    " for one made with your own sender address."
)
SENDER_SETTING = (
    " The address is built into Brevanto.pyd: a release sets it when it builds the bundle"
    " (BREVANTO_SENDER_ADDRESS=results@yourdomain.example bash scripts/nox.sh -s windows_bundle)."
)


def install_text(version: str, build: Build, imports: list[str], tested: bool) -> str:
    template = string.Template((ROOT / "windows" / "INSTALL.txt").read_text())
    sender = build.settings["BREVANTO_SENDER_ADDRESS"]
    text = template.substitute(
        version=version,
        runtime=REDISTRIBUTABLE if any(REDISTRIBUTABLE_DLLS.fullmatch(dll) for dll in imports) else "",
        proven=BUILT.get(build.compiler_id, BUILT["GNU"]) + "\n\n" + (TESTED if tested else UNTESTED),
        sender=textwrap.fill(sender_text(sender)),
    )
    return re.sub(r"\n{3,}", "\n\n", text)


COMPILER_NAMES = {"GNU": "GCC", "MSVC": "MSVC", "Clang": "Clang"}
# Debian's mingw-w64 GCC carries "12" alone as its version (CMake reads 12.0.0
# from its macros); the package it comes in has the real one.
COMPILER_PACKAGE = re.compile(r"\bg\+\+-mingw-w64-[\w-]+ (\d+(?:\.\d+)+)")


def compiler_line(build: Build, toolchain: str | None) -> str:
    packaged = COMPILER_PACKAGE.search(toolchain or "") if build.compiler_id == "GNU" else None
    version = packaged[1] if packaged else build.compiler_version
    name = COMPILER_NAMES.get(build.compiler_id, build.compiler_id)
    return f"{name} {version} ({build.compiler_program}), C++17"


# Each check that the build prints, in a sentence a player can read, with its figures.
def _money_words(values: str, rounded: str, remainder: str, known: str | None) -> str:
    hard = f", {known} of the known hard cases wrong" if known is not None else ""
    return (
        f"Money is rounded to cents exactly as Python rounds it: {values} amounts computed by Python,"
        f" {rounded} rounded differently, {remainder} with a different remainder{hard}."
    )


def _and(names: list[str]) -> str:
    return ", ".join(names[:-1]) + f" and {names[-1]}" if len(names) > 1 else "".join(names)


def _module_words(name: str, size: str, dlls: str, functions: str, known: str, exports: str) -> str:
    return (
        f"{name} ({size} bytes) needs no file but {_and(dlls.split())}, and uses {functions}"
        f" functions of python312.dll ({known}); Python finds it by {exports}."
    )


CHECK_WORDS: list[tuple[re.Pattern[str], Callable[..., str]]] = [
    (
        re.compile(r"windows build: .*; (\d+) warnings \(every warning is an error\)$"),
        lambda warnings: f"Built with every compiler warning treated as an error: {warnings} warnings.",
    ),
    (
        re.compile(
            r"windows money: (\d+) values from Python, (\d+) round2 mismatches, (\d+) py_mod mismatches"
            r"(?:, (\d+) known roundings wrong)?$"
        ),
        _money_words,
    ),
    (
        re.compile(r"windows engines: (\d+) sessions .*?, (\d+) spins, (\d+) mismatches$"),
        lambda sessions, spins, different: (
            "The fast simulation plays the very sessions of the strategy's plain rules:"
            f" {sessions} random sessions ({spins} spins), each played by both, {different} different."
        ),
    ),
    (
        re.compile(r"windows exact: (\d+) cases, (\d+) wrong$"),
        lambda cases, wrong: f"The exact odds give the known answers: {cases} cases, {wrong} wrong.",
    ),
    (
        re.compile(r"100% tests passed out of (\d+)$"),
        lambda count: f"The C++ checks of the strategy's rules, built for Windows and run: all {count} passed.",
    ),
    (
        re.compile(
            r"windows (\S+\.pyd): (\d+) bytes, imports (.*?) \((\d+) symbols of python312\.dll, (.*)\), exports (\S+)$"
        ),
        _module_words,
    ),
    (
        re.compile(re.escape(TESTS_LINE) + r"(.*)$"),
        lambda summary: f"All of the project's tests ran against these very files in Python for Windows: {summary}.",
    ),
]


def check_in_words(line: str) -> str:
    """One check as a player reads it; a line of no known kind as it stands."""
    for pattern, words in CHECK_WORDS:
        if found := pattern.match(line):
            return words(*found.groups())
    return line


def sender_text(sender: str) -> str:
    """Which sender the bundle's e-mails carry, and how a build sets another."""
    text = SENDER.format(sender) + (PLACEHOLDER_SENDER if sender.endswith(".invalid") else "")
    return f"{text}{SENDER_SETTING}"


def build_text(version: str, build: Build, checks: list[str], toolchain: str | None) -> str:
    """How the files were made and what was checked; nothing that changes from one run to the next."""
    lines = [
        f"Brevanto {version} for CPython 3.12, Windows x64 (cp312-win_amd64)",
        "",
        f"Source: {source_state()}",
        f"Compiler: {compiler_line(build, toolchain)}",
        *([f"Toolchain: {toolchain}"] if toolchain else []),
        f"CMake: {build.cmake}",
        f"pybind11: {build.pybind11}",
        f"Python headers: CPython {build.python_headers}",
        *(f"{name}: {value}" for name, value in build.settings.items()),
        "",
        *textwrap.wrap(sender_text(build.settings["BREVANTO_SENDER_ADDRESS"])),
        "",
        "What was checked before these files were zipped (every check passed):",
        *(
            wrapped
            for line in checks
            for wrapped in textwrap.wrap(check_in_words(line), initial_indent="  - ", subsequent_indent="    ")
        ),
    ]
    return "\n".join(lines) + "\n"


def write_zip(path: Path, files: dict[str, bytes]) -> None:
    """The files in the given order, each with the same time, permissions and
    compression, so that the same files give the same zip on any machine."""
    partial = path.with_name(path.name + ".partial")
    with zipfile.ZipFile(partial, "w") as archive:
        for name, data in files.items():
            entry = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
            entry.create_system = 3  # Unix, so that the permissions below mean the same everywhere
            entry.external_attr = 0o100644 << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(entry, data, compresslevel=9)
    partial.replace(path)


def windows_text(text: str) -> bytes:
    """A text for Notepad: CR LF line ends."""
    return text.replace("\n", "\r\n").encode("utf-8")


def make_zip(build_folder: Path, checks: Path, toolchain: str | None, out_dir: Path) -> Path:
    build = read_build(build_folder)
    if build.settings["BREVANTO_WARNINGS_AS_ERRORS"].upper() not in ("ON", "TRUE", "1", "YES"):
        raise SystemExit(
            f"{build_folder}: a bundle is built with every warning an error (BREVANTO_WARNINGS_AS_ERRORS=ON)"
        )
    version = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]
    modules = {name: find_module(build_folder, name) for name in MODULES}
    imports = sorted({dll for path in modules.values() for dll in PeImage(path).imports})
    files = {f"{name}.pyd": path.read_bytes() for name, path in modules.items()}
    files |= {f"{name}.pyi": STUBS[name].read_bytes() for name in MODULES}
    passed = checks.read_text().splitlines()
    tested = any(line.startswith(TESTS_LINE) for line in passed)
    files["INSTALL.txt"] = windows_text(install_text(version, build, imports, tested))
    files["BUILD.txt"] = windows_text(build_text(version, build, passed, toolchain))
    # .txt, so that Windows opens it on a double-click
    files[CHECKSUMS] = "".join(f"{hashlib.sha256(data).hexdigest()}  {name}\n" for name, data in files.items()).encode()
    out_dir.mkdir(parents=True, exist_ok=True)
    path = out_dir / f"brevanto-{version}-cp312-win_amd64{build.zip_name_suffix}.zip"
    write_zip(path, files)
    return path


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    checking = commands.add_parser("check", help="print and check the figures and the modules' DLL imports")
    checking.add_argument("build", type=Path)
    checking.add_argument("--ctest-log", type=Path, help="ctest -V output of the core's checks")
    checking.add_argument("--pytest-log", type=Path, help="output of the test suite's run against the modules")
    zipping = commands.add_parser("zip", help="write the bundle and print its path")
    zipping.add_argument("build", type=Path)
    zipping.add_argument("--checks", type=Path, required=True, help="the lines of the checks that passed")
    zipping.add_argument("--toolchain", help="the toolchain's exact versions, for BUILD.txt")
    zipping.add_argument("--out-dir", type=Path, default=ROOT / "dist")
    args = parser.parse_args(argv)
    if args.command == "check":
        return check(args.build, args.ctest_log, args.pytest_log)
    print(make_zip(args.build, args.checks, args.toolchain, args.out_dir))
    return 0


if __name__ == "__main__":
    sys.exit(main())
