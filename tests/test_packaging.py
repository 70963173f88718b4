"""The wheel and the configuration that builds it.

The modules are compiled for CPython 3.12's own ABI (not the limited API), so
the wheel must carry the version-specific tags cp312-cp312: a wheel tagged
cp312-abi3 is taken by pip for Python 3.13 too, where neither module imports.
"""

from __future__ import annotations

import ast
import fnmatch
import hashlib
import inspect
import os
import pydoc
import re
import struct
import subprocess
import sys
import tomllib
import zipfile
from pathlib import Path

import pytest

from checks import build_default

ROOT = Path(__file__).resolve().parent.parent
WHEEL = os.environ.get("BREVANTO_WHEEL")
needs_wheel = pytest.mark.skipif(
    not WHEEL, reason="BREVANTO_WHEEL names the built wheel (scripts/test.sh sets it; a run on the bundle has none)"
)


@needs_wheel
def test_wheel_is_tagged_for_cpython_312_alone():
    wheel = Path(WHEEL)
    _, _, python_tag, abi_tag, platform_tag = wheel.stem.split("-")
    assert (python_tag, abi_tag) == ("cp312", "cp312")
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        metadata = next(name for name in names if name.endswith(".dist-info/WHEEL"))
        tags = [
            line.split(": ", 1)[1] for line in archive.read(metadata).decode().splitlines() if line.startswith("Tag: ")
        ]
    assert tags == [f"cp312-cp312-{platform_tag}"]
    modules = sorted(name.split(".", 1)[0] for name in names if name.endswith((".so", ".pyd")))
    assert modules == ["Add_strategy_Brevanto", "Brevanto"]


@needs_wheel
@pytest.mark.parametrize("python_version, taken", [("3.12", True), ("3.13", False)])
def test_pip_takes_the_wheel_for_python_312_only(tmp_path, python_version, taken):
    run = subprocess.run(
        [
            sys.executable,
            "-m",
            "pip",
            "install",
            "--dry-run",
            "--no-deps",
            "--no-index",
            "--only-binary=:all:",
            "--python-version",
            python_version,
            "--target",
            str(tmp_path / "target"),
            "--find-links",
            str(Path(WHEEL).parent),
            "brevanto",
        ],
        capture_output=True,
        text=True,
    )
    assert (run.returncode == 0) == taken, run.stdout + run.stderr
    if not taken:
        assert "No matching distribution found for brevanto" in run.stderr


def test_wheel_workflow_builds_and_tests_the_wheels_of_both_platforms():
    yaml = pytest.importorskip("yaml")
    workflow = yaml.safe_load((ROOT / ".github" / "workflows" / "wheels.yml").read_text())
    jobs = workflow["jobs"]
    wheels = jobs["build_wheels"]
    assert set(wheels["strategy"]["matrix"]["os"]) == {"windows-latest", "ubuntu-latest"}
    assert any(step.get("uses", "").startswith("pypa/cibuildwheel@") for step in wheels["steps"])
    assert set(jobs["core_checks"]["strategy"]["matrix"]["os"]) == {"windows-latest", "ubuntu-latest"}

    project = tomllib.loads((ROOT / "pyproject.toml").read_text())
    cibuildwheel = project["tool"]["cibuildwheel"]
    assert sorted(cibuildwheel["build"]) == ["cp312-manylinux_x86_64", "cp312-win_amd64"]
    # The wheels are tested with the project's own test requirements.
    assert cibuildwheel["test-extras"] == ["test"] and "test" in project["project"]["optional-dependencies"]
    assert "test-requires" not in cibuildwheel
    assert "py-api" not in project["tool"]["scikit-build"].get("wheel", {})


# What help() and inspect.signature() show of every function of Brevanto.
BREVANTO_SIGNATURES = {
    "round_to_next_multiple_of_0_4": "(number)",
    "round_to_next_multiple_of_0_04": "(number)",
    "read_data_from_file": "(file_path)",
    "process_pause_mins": "(data)",
    "Brevanto_Strategy": "(casino, table, currency, base_unit, initial_balance, goal, max_loss, number, to_addr, "
    "version, liveStats)",
    "Brevanto_Simulator": "(base_unit, initial_balance, goal, max_loss)",
    "Brevanto_Percentage": "(base_unit, initial_balance, goal, max_loss, quiet)",
    "Brevanto_Optimal_Base_Unit": "(casino, table, currency, initial_balance, goal, max_loss)",
}


@pytest.mark.parametrize("name, parameters", BREVANTO_SIGNATURES.items())
def test_help_shows_each_function_with_its_parameters_and_doc(name, parameters):
    import Brevanto

    function = getattr(Brevanto, name)
    assert str(inspect.signature(function)) == parameters
    page = pydoc.render_doc(function, renderer=pydoc.plaintext)
    assert page.splitlines()[2] == name + parameters  # no "method of ... instance", no types
    assert function.__doc__ and " ".join(function.__doc__.split()) in " ".join(page.split())
    assert function.__module__ == "Brevanto"


def api_table_names() -> dict[str, set[str]]:
    """The functions named in the first column of the README's API table, by module."""
    readme = (ROOT / "README.md").read_text(encoding="utf-8")
    table = readme.split("## The API at a glance", 1)[1].split("\n## ", 1)[0]
    names: dict[str, set[str]] = {"Brevanto": set(), "Add_strategy_Brevanto": set()}
    for row in table.splitlines():
        if not row.startswith("| `"):
            continue
        listed = re.findall(r"`([\w.]+)`", row.split("|")[1])
        module = listed[0].split(".")[0] if "." in listed[0] else "Brevanto"
        names[module] |= {name.split(".")[-1] for name in listed}
    return names


def public_functions(module) -> set[str]:
    return {
        name
        for name, value in vars(module).items()
        if not name.startswith("_") and inspect.isbuiltin(value) and value.__module__ == module.__name__
    }


def test_the_api_table_has_a_line_for_every_function_of_both_modules(installer):
    import Brevanto

    assert api_table_names() == {module.__name__: public_functions(module) for module in (Brevanto, installer)}


@pytest.mark.parametrize("stub", ["strategy/Brevanto.pyi", "installer/Add_strategy_Brevanto.pyi"])
def test_the_stubs_give_types_only_the_docs_are_the_modules_own(stub):
    tree = ast.parse((ROOT / stub).read_text(encoding="utf-8"))
    kinds = (ast.Module, ast.FunctionDef, ast.ClassDef)
    documented = [
        getattr(node, "name", stub) for node in ast.walk(tree) if isinstance(node, kinds) and ast.get_docstring(node)
    ]
    assert documented == []


def test_the_live_session_explains_its_settings():
    import Brevanto

    doc = Brevanto.Brevanto_Strategy.__doc__
    for parameter in ("number is 0", "to_addr is", "liveStats, when true"):
        assert parameter in doc


# ---------------------------------------------------------------------------
# The Windows bundles: the hosted workflow's jobs, and scripts/windows_bundle.py
# ---------------------------------------------------------------------------

BUNDLE_SCRIPT = ROOT / "scripts" / "windows_bundle.py"
VERSION = tomllib.loads((ROOT / "pyproject.toml").read_text())["project"]["version"]
BUNDLE_NAMES = {
    "MSVC": f"brevanto-{VERSION}-cp312-win_amd64.zip",
    "GNU": f"brevanto-{VERSION}-cp312-win_amd64-mingw.zip",
}


def workflow_jobs() -> tuple[dict, dict]:
    yaml = pytest.importorskip("yaml")
    workflow = yaml.safe_load((ROOT / ".github" / "workflows" / "wheels.yml").read_text())
    return workflow.get("on", workflow.get(True)), workflow["jobs"]  # YAML 1.1 reads the key `on` as true


def commands(job: dict) -> str:
    return "\n".join(step.get("run", "") for step in job["steps"])


def uploaded(job: dict) -> tuple[str, str]:
    (upload,) = [step["with"] for step in job["steps"] if step.get("uses", "").startswith("actions/upload-artifact@")]
    return upload["name"], upload["path"]


def test_every_run_builds_both_bundles_and_a_version_tag_releases_them_once_tested_on_windows():
    triggers, jobs = workflow_jobs()
    assert "v*" in triggers["push"]["tags"]

    msvc, mingw = jobs["bundle_msvc"], jobs["bundle_mingw"]
    assert (msvc["runs-on"], mingw["runs-on"]) == ("windows-latest", "ubuntu-latest")
    assert "if" not in msvc and "if" not in mingw  # every run, tag or not
    built = commands(msvc)
    # MSVC: the suite runs against the very build the zip is made of, before the zip is made
    assert "-C build-dir=build/msvc" in built and "BREVANTO_WARNINGS_AS_ERRORS=ON" in built
    assert built.index("pytest") < built.index("windows_bundle.py check") < built.index("windows_bundle.py zip")
    assert "bash scripts/nox.sh -s windows_bundle" in commands(mingw)

    # Two artifacts whose paths each match one bundle's name only.
    artifacts = {uploaded(msvc), uploaded(mingw)}
    assert len({name for name, _ in artifacts}) == 2
    for (name, path), compiler in zip((uploaded(msvc), uploaded(mingw)), ("MSVC", "GNU"), strict=True):
        matching = [bundle for bundle in BUNDLE_NAMES.values() if fnmatch.fnmatch(f"dist/{bundle}", path)]
        assert matching == [BUNDLE_NAMES[compiler]], (name, path)

    # The cross-built bundle is tested on Windows from its own artifact.
    tested = jobs["test_bundle_mingw"]
    assert tested["runs-on"] == "windows-latest" and tested["needs"] == "bundle_mingw"
    (download,) = [
        step["with"] for step in tested["steps"] if step.get("uses", "").startswith("actions/download-artifact@")
    ]
    assert download["name"] == uploaded(mingw)[0] and "pytest" in commands(tested)

    release = jobs["release"]
    assert release["if"] == "startsWith(github.ref, 'refs/tags/v')"
    assert {"bundle_msvc", "bundle_mingw", "test_bundle_mingw"} <= set(release["needs"])
    assert release["permissions"] == {"contents": "write"}
    (fetch,) = [
        step["with"] for step in release["steps"] if step.get("uses", "").startswith("actions/download-artifact@")
    ]
    assert all(fnmatch.fnmatch(name, fetch["pattern"]) for name, _ in artifacts)
    assert f'gh release upload "$TAG" {fetch["path"]}/*.zip' in commands(release)


def tiny_pe(imports: dict[str, list[str]], exports: list[str]) -> bytes:
    """An x64 PE image with nothing but an import and an export table: one
    section at address 0x1000, file offset 0x200."""
    body = bytearray()

    def put(data: bytes) -> int:
        address = 0x1000 + len(body)
        body.extend(data.ljust(-(-len(data) // 8) * 8, b"\0"))
        return address

    def text(name: str) -> int:
        return put(name.encode() + b"\0")

    descriptors = b""
    for dll, names in imports.items():
        thunks = put(b"".join(struct.pack("<Q", put(b"\0\0" + n.encode() + b"\0")) for n in names) + bytes(8))
        descriptors += struct.pack("<IIIII", thunks, 0, 0, text(dll), thunks)
    import_table = put(descriptors + bytes(20))
    names = put(b"".join(struct.pack("<I", text(name)) for name in exports))
    export_table = put(struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, text("x.pyd"), 1, 0, len(exports), 0, names, 0))

    optional = bytearray(240)
    struct.pack_into("<H", optional, 0, 0x20B)
    struct.pack_into("<IIIII", optional, 108, 16, export_table, 0, import_table, 0)
    headers = b"MZ".ljust(0x3C, b"\0") + struct.pack("<I", 0x40) + b"PE\0\0"
    headers += struct.pack("<HHIIIHH", 0x8664, 1, 0, 0, 0, len(optional), 0x2022) + optional
    headers += struct.pack("<8sIIIIIIHHI", b".rdata", len(body), 0x1000, len(body), 0x200, 0, 0, 0, 0, 0x40000040)
    return headers.ljust(0x200, b"\0") + bytes(body)


PYTHON_SYMBOLS = ["PyErr_Occurred", "PyLong_FromLong"]
CTEST_LOG = """\
3: engines: 200000 sessions, 10198585 spins, 0 mismatches
2: money: 200021 values from Python, 0 round2 mismatches
4: engines: 200000 sessions, 10232756 spins, 0 mismatches
6/9 Test #2: money ............................   Passed    0.03 sec
6: exact: 19 cases, 0 wrong

100% tests passed out of 9

Total Test time (real) =   2.74 sec
"""


def fake_build(folder: Path, compiler: str = "GNU", modules: dict | None = None) -> Path:
    """A configured build folder as windows_bundle.py reads it, its modules made by tiny_pe."""
    headers = folder / "headers"
    (headers / "pybind11" / "detail").mkdir(parents=True)
    (headers / "patchlevel.h").write_text('#define PY_VERSION              "3.12.1"\n')
    (headers / "pybind11" / "detail" / "common.h").write_text(
        "#define PYBIND11_VERSION_MAJOR 3\n#define PYBIND11_VERSION_MINOR 1\n#define PYBIND11_VERSION_MICRO 0\n"
    )
    build = folder / "build"
    (build / "CMakeFiles" / "4.5.1").mkdir(parents=True)
    program = {"GNU": "/usr/bin/x86_64-w64-mingw32-g++-posix", "MSVC": "C:/VS/bin/Hostx64/x64/cl.exe"}[compiler]
    (build / "CMakeFiles" / "4.5.1" / "CMakeCXXCompiler.cmake").write_text(
        f'set(CMAKE_CXX_COMPILER "{program}")\nset(CMAKE_CXX_COMPILER_ID "{compiler}")\n'
        'set(CMAKE_CXX_COMPILER_VERSION "12.0.0")\n'
    )
    (build / "CMakeCache.txt").write_text(
        "// a comment\nCMAKE_BUILD_TYPE:STRING=Release\nBREVANTO_WARNINGS_AS_ERRORS:BOOL=ON\n"
        f"BREVANTO_SENDER_ADDRESS:STRING={build_default('BREVANTO_SENDER_ADDRESS')}\n"
        f"BREVANTO_CROSS_PYTHON_INCLUDE:PATH={headers}\nBREVANTO_CROSS_PYBIND11_INCLUDE:PATH={headers}\n"
    )
    runtime = "msvcrt.dll" if compiler == "GNU" else "VCRUNTIME140.dll"
    for name, folder_name in (("Brevanto", "strategy"), ("Add_strategy_Brevanto", "installer")):
        imports, exports = (modules or {}).get(
            name, ({"KERNEL32.dll": ["GetLastError"], runtime: ["malloc"], "python312.dll": PYTHON_SYMBOLS}, None)
        )
        (build / folder_name).mkdir()
        (build / folder_name / f"{name}.pyd").write_bytes(tiny_pe(imports, exports or [f"PyInit_{name}"]))
    return build


def bundle(*args: object) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, str(BUNDLE_SCRIPT), *map(str, args)], capture_output=True, text=True)


def test_check_prints_the_figures_in_test_order_and_each_module_s_imports(tmp_path):
    build = fake_build(tmp_path)
    log = tmp_path / "ctest.log"
    log.write_text(CTEST_LOG)
    done = bundle("check", build, "--ctest-log", log)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[:5] == [
        "windows money: 200021 values from Python, 0 round2 mismatches",
        "windows engines: 200000 sessions, 10198585 spins, 0 mismatches",
        "windows engines: 200000 sessions, 10232756 spins, 0 mismatches",
        "windows exact: 19 cases, 0 wrong",
        "100% tests passed out of 9",
    ]
    size = (build / "strategy" / "Brevanto.pyd").stat().st_size
    assert lines[5].startswith(
        f"windows Brevanto.pyd: {size} bytes, imports KERNEL32.dll msvcrt.dll python312.dll (2 symbols of python312.dll"
    )
    assert lines[5].endswith("), exports PyInit_Brevanto") and len(lines) == 7


WRONG_MODULES = {
    "a DLL Python lacks": (
        {"python312.dll": PYTHON_SYMBOLS, "libstdc++-6.dll": ["_ZSt4cout"]},
        None,
        "imports a DLL that a Windows Python does not have: libstdc++-6.dll",
    ),
    "more exports": ({"python312.dll": PYTHON_SYMBOLS}, ["PyInit_Brevanto", "helper"], "exports more or other"),
    "a FILE* across": (
        {"python312.dll": [*PYTHON_SYMBOLS, "PyRun_SimpleFileExFlags"]},
        None,
        "hands a C runtime object to python312.dll: PyRun_SimpleFileExFlags",
    ),
    "no Python": ({"KERNEL32.dll": ["GetLastError"]}, None, "imports nothing of python312.dll"),
    "a symbol CPython lacks": (
        {"python312.dll": [*PYTHON_SYMBOLS, "PyBrevanto_Nothing"]},
        None,
        "symbols CPython 3.12 does not export: PyBrevanto_Nothing",
    ),
}


@pytest.mark.parametrize("case", list(WRONG_MODULES))
def test_check_fails_on_a_module_that_a_windows_python_would_not_take(tmp_path, case):
    imports, exports, said = WRONG_MODULES[case]
    done = bundle("check", fake_build(tmp_path, modules={"Brevanto": (imports, exports)}))
    if case == "a symbol CPython lacks" and "not compared with CPython's exports" in done.stdout:
        pytest.skip("this interpreter has no shared Python library to compare with")
    assert done.returncode == 1
    assert f"windows check: {said}" in done.stderr


@pytest.mark.parametrize(
    "option, log, line",
    [
        (
            "--pytest-log",
            "1204 passed, 31 skipped in 181.52s (0:03:01)",
            "windows tests: 1204 passed, 31 skipped (pytest",
        ),
        ("--pytest-log", "1 failed, 1203 passed, 31 skipped in 180.00s", None),
        (
            "--ctest-log",
            CTEST_LOG.replace("100% tests passed out of 9", "89% tests passed, 1 tests failed out of 9"),
            None,
        ),
    ],
)
def test_check_keeps_a_summary_without_its_time_and_fails_when_a_test_failed(tmp_path, option, log, line):
    (tmp_path / "log").write_text(f"....s....\nSKIPPED [1] tests/test_x.py:3: a reason\n{log}\n")
    done = bundle("check", fake_build(tmp_path), option, tmp_path / "log")
    assert done.returncode == (0 if line else 1)
    if line:
        assert done.stdout.startswith(line) and " in 181" not in done.stdout
    else:
        assert "windows check: " in done.stderr and "pass" in done.stderr


@pytest.mark.parametrize("compiler, expected_compiler", [("GNU", "GCC 12.2.0"), ("MSVC", "MSVC 12.0.0")])
def test_zip_is_the_same_bytes_from_builds_in_two_folders_and_holds_what_a_player_needs(
    tmp_path, compiler, expected_compiler
):
    checks = [
        "windows money: 200021 values from Python, 0 round2 mismatches, 0 py_mod mismatches",
        "windows exact: 19 cases, 0 wrong",
    ]
    zips = []
    for place in ("one", "two"):
        build = fake_build(tmp_path / place, compiler)
        (tmp_path / place / "checks.txt").write_text("\n".join(checks) + "\n")
        os.utime(build / "strategy" / "Brevanto.pyd", (1e9, 1e9) if place == "one" else (2e9, 2e9))
        done = bundle(
            "zip",
            build,
            "--checks",
            tmp_path / place / "checks.txt",
            "--toolchain",
            "g++-mingw-w64-x86-64-posix 12.2.0-14+deb12u1+25.2+b1; wine64 8.0~repack-4",
            "--out-dir",
            tmp_path / place / "dist",
        )
        assert done.returncode == 0, done.stderr
        zips.append(Path(done.stdout.strip()))
    assert [path.name for path in zips] == [BUNDLE_NAMES[compiler]] * 2
    assert zips[0].read_bytes() == zips[1].read_bytes()

    with zipfile.ZipFile(zips[0]) as archive:
        entries = archive.infolist()
        files = {entry.filename: archive.read(entry) for entry in entries}
    assert list(files) == [
        "Brevanto.pyd",
        "Add_strategy_Brevanto.pyd",
        "Brevanto.pyi",
        "Add_strategy_Brevanto.pyi",
        "INSTALL.txt",
        "BUILD.txt",
        "SHA256SUMS.txt",
    ]
    assert {(entry.date_time, entry.external_attr >> 16) for entry in entries} == {((1980, 1, 1, 0, 0, 0), 0o100644)}
    assert files["Brevanto.pyd"] == (tmp_path / "one" / "build" / "strategy" / "Brevanto.pyd").read_bytes()
    assert files["Brevanto.pyi"] == (ROOT / "strategy" / "Brevanto.pyi").read_bytes()
    sums = [line.split("  ") for line in files["SHA256SUMS.txt"].decode().splitlines()]
    assert sums == [[hashlib.sha256(data).hexdigest(), name] for name, data in list(files.items())[:-1]]

    build_text = files["BUILD.txt"].decode()
    assert "\r\n" in build_text and "\n" not in build_text.replace("\r\n", "")
    # Debian's mingw-w64 GCC reports 12.0.0; its package has the real version
    assert f"Compiler: {expected_compiler} (" in build_text and "pybind11: 3.1.0" in build_text
    # each check in a player's words, with its figures (wrapped, so read with its blanks joined)
    words = " ".join(build_text.split())
    assert (
        "every check passed): - Money is rounded to cents exactly as Python rounds it: 200021 amounts computed by"
        " Python, 0 rounded differently, 0 with a different remainder. - The exact odds give the known answers:"
        " 19 cases, 0 wrong."
    ) in words
    assert "round2" not in build_text and "sender address brevanto-results@example.invalid" in words
    assert re.search(
        r"Source: (commit [0-9a-f]{40} \((working tree clean|with uncommitted changes)\)|unknown)", build_text
    )
    install = files["INSTALL.txt"].decode()
    assert f"Brevanto {VERSION} for Rotavia" in install and "$" not in install
    assert ("under Wine" in install) == (compiler == "GNU")


def test_zip_refuses_a_build_whose_warnings_were_not_errors(tmp_path):
    build = fake_build(tmp_path)
    cache = build / "CMakeCache.txt"
    cache.write_text(
        cache.read_text().replace("BREVANTO_WARNINGS_AS_ERRORS:BOOL=ON", "BREVANTO_WARNINGS_AS_ERRORS:BOOL=OFF")
    )
    (tmp_path / "checks.txt").write_text("")
    done = bundle("zip", build, "--checks", tmp_path / "checks.txt", "--out-dir", tmp_path / "dist")
    assert done.returncode != 0 and "every warning an error" in done.stderr
    assert not (tmp_path / "dist").exists()
