"""The project's jobs, one nox session each (`nox -l` lists them; `nox` alone runs the tests).

Every session takes the packages it needs from an extra of pyproject.toml.
The venvs are kept between runs (.nox/), and so is each session's build of
both modules: an edit recompiles what it touches and relinks, and the wheel
is installed again only when it changed.  Every step prints a line when it
starts; a long quiet one says every few seconds that it is still at work.
`bash scripts/test.sh` and `bash scripts/demo.sh` run the tests and the demo;
`bash scripts/nox.sh ARGS` runs any session.
"""

from __future__ import annotations

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import tomllib
from pathlib import Path

import nox
import nox.logger

ROOT = Path(__file__).resolve().parent
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))
PYTHON = "3.12"
WINDOWS = sys.platform == "win32"
LINUX = sys.platform.startswith("linux")
HEARTBEAT_SECONDS = 8.0
# The build's own sender address, as CMakeLists.txt sets it.
DEFAULT_SENDER = re.search(
    r'set\(BREVANTO_SENDER_ADDRESS "([^"]*)"', (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
).group(1)

nox.options.sessions = ["tests"]
nox.options.reuse_venv = "yes"
nox.options.default_venv_backend = "venv"
# nox looks for uv on every run and says so when it is missing; no session uses it.
nox.logger.logger.addFilter(lambda record: record.getMessage() != "uv binary not found.")


# ---------------------------------------------------------------------- steps


def step(session: nox.Session, what: str) -> None:
    session.log(f"== {what}")


def session_env(session: nox.Session, **extra_env: str) -> dict[str, str]:
    env = {**os.environ, **{k: v for k, v in session.env.items() if v is not None}, **extra_env}
    env["PATH"] = os.pathsep.join([session.bin, env.get("PATH", "")])
    env["VIRTUAL_ENV"] = session.virtualenv.location
    return env


def in_venv(session: nox.Session, program: str | os.PathLike[str]) -> str:
    """A program of the session's venv (python, pip, cmake ...) by its full path."""
    return shutil.which(str(program), path=session_env(session)["PATH"]) or str(program)


def quiet_run(session: nox.Session, what: str, *command: str | os.PathLike[str], log: Path, **extra_env: str) -> None:
    """Runs a long, quiet command (a build, an install) with its output in `log`,
    saying every few seconds that it is still at work; on a failure the end of
    the log is shown."""
    log.parent.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    argv = [in_venv(session, command[0]), *map(str, command[1:])]
    with open(log, "w", encoding="utf-8", errors="replace") as output:
        process = subprocess.Popen(argv, stdout=output, stderr=subprocess.STDOUT, env=session_env(session, **extra_env))
        try:
            while (code := wait(process, HEARTBEAT_SECONDS)) is None:
                print(f"   {what}: still at work, {time.monotonic() - started:.0f} s", flush=True)
        except KeyboardInterrupt:
            process.terminate()
            raise
    if code != 0:
        print("\n".join(log.read_text(encoding="utf-8", errors="replace").splitlines()[-60:]))
        session.error(f"{what} failed (exit status {code}; the whole output is in {log})")
    session.log(f"   {what}: done in {time.monotonic() - started:.0f} s")


def wait(process: subprocess.Popen, seconds: float) -> int | None:
    try:
        return process.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        return None


def install_extra(session: nox.Session, name: str) -> None:
    """Installs one of pyproject's extras, unless it is installed as it stands."""
    folder = Path(session.virtualenv.location)
    stamp = folder / f"extra-{name}.json"
    packages = PYPROJECT["project"]["optional-dependencies"][name]
    if stamp.exists() and json.loads(stamp.read_text(encoding="utf-8")) == packages:
        return
    step(session, f"install: the {name} packages ({', '.join(packages)})")
    quiet_run(session, "install", "python", "-m", "pip", "install", *packages, log=folder / "logs" / f"{name}.log")
    stamp.write_text(json.dumps(packages), encoding="utf-8")


def wheel_command(build: Path, wheels: Path, settings: dict[str, str], source: Path = ROOT) -> list[str]:
    """pip's build of the wheel in `build`, a folder kept between runs, so that
    CMake and Ninja there compile only what changed.  No isolation: the venv's
    own build packages, with no fresh environment to set up for every build."""
    defines = [f"-Ccmake.define.{name}={value}" for name, value in settings.items()]
    pip = ["python", "-m", "pip", "wheel", "-v", "--no-build-isolation", "--no-deps", "--no-cache-dir"]
    return [*pip, "-w", str(wheels), f"-Cbuild-dir={build}", *defines, str(source)]


def install_brevanto(session: nox.Session, extras: str = "", settings: dict[str, str] | None = None) -> Path:
    """Builds the wheel of both modules in the session's build folder, and installs
    it (and what its `extras` need) unless that very wheel is installed already.
    Returns the wheel."""
    install_extra(session, "build")
    if extras:
        install_extra(session, extras)
    folder = Path(session.virtualenv.location)
    wheels = folder / "wheel"
    shutil.rmtree(wheels, ignore_errors=True)
    step(session, "wheel: both modules, compiling what changed since the last build")
    # A fixed date in the wheel: the same build makes the same bytes, installed once.
    command = wheel_command(folder / "build", wheels, settings or {})
    quiet_run(session, "wheel", *command, log=folder / "logs" / "wheel.log", SOURCE_DATE_EPOCH="315532800")
    (wheel,) = wheels.glob("brevanto-*.whl")
    stamp, digest = folder / "brevanto-installed.sha256", hashlib.sha256(wheel.read_bytes()).hexdigest()
    if stamp.exists() and stamp.read_text(encoding="utf-8") == digest:
        step(session, f"install: {wheel.name} is installed as built, nothing to install")
        return wheel
    step(session, f"install: {wheel.name}")
    pip = ["python", "-m", "pip", "install", "--force-reinstall", "--no-deps", wheel]
    quiet_run(session, "install", *pip, log=folder / "logs" / "install.log")
    stamp.write_text(digest, encoding="utf-8")
    return wheel


def cmake_build(session: nox.Session, build: Path, *definitions: str, what: str) -> None:
    """Configures and builds this tree with CMake in `build` (incremental)."""
    generator = [] if WINDOWS else ["-G", "Ninja"]  # MSVC: the Visual Studio generator finds the compiler
    python = Path(session.bin) / ("python.exe" if WINDOWS else "python")
    cmake = ["cmake", "-S", str(ROOT), "-B", str(build), *generator, f"-DPython_EXECUTABLE={python}"]
    session.run(*cmake, *definitions, silent=True)
    quiet_run(session, what, "cmake", "--build", build, "--config", "Release", log=build / "build.log")


def cpp_checks(session: nox.Session) -> None:
    step(session, "C++ checks of the core: build, then ctest")
    build = Path(session.virtualenv.location) / "cpp-checks"
    options = ["-DBREVANTO_MODULES=OFF", "-DBREVANTO_CPP_TESTS=ON", "-DBREVANTO_WARNINGS_AS_ERRORS=ON"]
    cmake_build(session, build, "-DCMAKE_BUILD_TYPE=Release", *options, what="C++ checks")
    session.run("ctest", "--test-dir", str(build), "-C", "Release", "--output-on-failure", "-j", "4")


# ------------------------------------------------------------- browser tests

BROWSER = ("/usr/bin/chromium", "/usr/bin/chromedriver")
APT_WAIT_SECONDS = 120  # for another install's package lock, then the browser tests are skipped


def browser_packages(session: nox.Session) -> None:
    """Debian's chromium and chromium-driver for the browser tests, installed when
    missing.  When they cannot be had the tests are skipped, with one line,
    except where BREVANTO_BROWSER_TESTS=required (CI): there it is a failure."""
    if not LINUX or all(os.path.exists(path) for path in BROWSER):
        return
    why = install_browser(session)
    if why is None:
        return
    if os.environ.get("BREVANTO_BROWSER_TESTS") == "required":
        session.error(f"the browser tests are required (BREVANTO_BROWSER_TESTS=required), but {why}")
    session.log(f"== browser tests: skipped, {why}")


def install_browser(session: nox.Session) -> str | None:
    """None when chromium and its driver are installed now, else why not."""
    if shutil.which("apt-get") is None or os.geteuid() != 0:
        return "chromium and chromium-driver are missing (as root: apt-get install chromium chromium-driver)"
    step(session, "browser tests: installing Debian's chromium and chromium-driver")
    apt = ["apt-get", "-o", f"DPkg::Lock::Timeout={APT_WAIT_SECONDS}"]
    env = {**os.environ, "DEBIAN_FRONTEND": "noninteractive"}
    for command in ([*apt, "update", "-qq"], [*apt, "install", "-y", "-qq", "chromium", "chromium-driver"]):
        try:
            done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=20 * 60, check=False)
        except subprocess.TimeoutExpired:
            return f"`{' '.join(command)}` did not end within 20 minutes"
        if done.returncode != 0:
            last = (done.stderr.strip().splitlines() or ["no message"])[-1]
            return f"`{' '.join(command)}` failed: {last}"
    return None


# ---------------------------------------------------------------- sessions

# On every core, an idle worker taking the tests queued for a busy one.
PYTEST = ["python", "-m", "pytest", "-n", "auto", "--dist", "worksteal"]


def pytest_folders(output: Path) -> list[str]:
    """pytest's cache and temporary folders under the session's test output, not
    the system's (pytest empties the temporary one at each run)."""
    (output / "tmp").mkdir(parents=True, exist_ok=True)  # each worker makes its own folder in it
    return ["-o", f"cache_dir={output / 'pytest-cache'}", f"--basetemp={output / 'tmp'}"]


@nox.session(python=PYTHON)
def tests(session: nox.Session) -> None:
    """The C++ checks of the core, then the whole pytest suite against the installed wheel."""
    step(session, f"venv: {session.virtualenv.location}")
    wheel = install_brevanto(session, "test")
    cpp_checks(session)
    browser_packages(session)
    output = Path(session.virtualenv.location) / "test-output"
    step(session, f"pytest (test output: {output})")
    env = {"BREVANTO_WHEEL": str(wheel), "BREVANTO_TEST_OUTPUT": str(output)}
    env["HYPOTHESIS_STORAGE_DIRECTORY"] = str(output / "hypothesis")
    # A -n of the caller's comes later and wins.
    session.run(*PYTEST, *pytest_folders(output), *session.posargs, env=env)


@nox.session(python=PYTHON)
def sanitize(session: nox.Session) -> None:
    """The C++ checks and the whole suite on an AddressSanitizer + UBSan build.

    Both modules and the checks are built with the sanitizers and the debug
    check for pending Python errors.  PYTHONMALLOC=malloc sends Python's own
    objects through malloc, so that the sanitizer also sees a freed list item
    or a lost reference.  Leak detection stays off (the interpreter never frees
    some 80 KB of its own; the memory tests measure the modules' leaks)."""
    if not LINUX:
        session.skip("the sanitizer build is made with GCC on Linux")
    install_extra(session, "build")
    install_extra(session, "test")
    folder = Path(session.virtualenv.location)
    build, reports = folder / "build", folder / "reports"
    step(session, "sanitizer build of both modules and the C++ checks")
    pybind11_dir = session.run("python", "-m", "pybind11", "--cmakedir", silent=True).strip()
    options = ["-DCMAKE_BUILD_TYPE=RelWithDebInfo", f"-Dpybind11_DIR={pybind11_dir}", "-DBREVANTO_SANITIZE=ON"]
    cmake_build(
        session, build, *options, "-DBREVANTO_CPP_TESTS=ON", "-DBREVANTO_DEBUG_CHECKS=ON", what="sanitizer build"
    )
    step(session, "C++ checks under the sanitizers")
    ubsan = "halt_on_error=1:print_stacktrace=1"
    session.run("ctest", "--test-dir", str(build), "--output-on-failure", "-j", "4", env={"UBSAN_OPTIONS": ubsan})
    browser_packages(session)
    shutil.rmtree(reports, ignore_errors=True)
    reports.mkdir()
    step(session, "pytest against the sanitized modules")
    preload = [
        subprocess.check_output(["gcc", f"-print-file-name=lib{name}.so"], text=True) for name in ("asan", "ubsan")
    ]
    env = {
        "LD_PRELOAD": " ".join(library.strip() for library in preload),
        "ASAN_OPTIONS": f"detect_leaks=0:abort_on_error=1:log_path={reports / 'asan'}",
        "UBSAN_OPTIONS": f"{ubsan}:log_path={reports / 'ubsan'}",
        "PYTHONMALLOC": "malloc",
        "BREVANTO_SANITIZED": "1",
        "BREVANTO_MEMORY_CALLS": "300",
        "BREVANTO_HANG_SECONDS": "900",
        "BREVANTO_INSTALLER_MODULE": str(build / "installer"),
        "PYTHONPATH": os.pathsep.join([str(build / "strategy"), str(build / "installer")]),
        "BREVANTO_TEST_OUTPUT": str(folder / "test-output"),
    }
    failed = None
    try:
        output = folder / "test-output"
        session.run(*PYTEST, "-q", *pytest_folders(output), "tests", *session.posargs, env=env)
    except nox.command.CommandFailed as error:
        failed = error
    # The process a report stops cannot print it itself.
    for report in sorted(reports.iterdir()):
        print(f"sanitizer report {report}:\n{report.read_text(errors='replace')}")
    if failed or any(reports.iterdir()):
        session.error("the suite failed under the sanitizers")


@nox.session(python=PYTHON)
def coverage(session: nox.Session) -> None:
    """Line and branch coverage of the whole suite, C++ (gcov) and Python (coverage.py).

    Both modules and the C++ checks are built unoptimised with --coverage in
    the session's own folder; ctest and pytest run against them, and
    scripts/coverage_map.py writes the map into .nox/coverage/report
    (summary.txt, uncovered.txt, cpp/ and python/ in HTML).  A map, not a
    gate: no figure fails the session, a failing test does."""
    if not LINUX:
        session.skip("the coverage build is made with GCC on Linux")
    for name in ("build", "test", "coverage"):
        install_extra(session, name)
    folder = Path(session.virtualenv.location)
    build, out = folder / "build", folder / "report"
    step(session, "coverage build of both modules and the C++ checks (gcov)")
    pybind11_dir = session.run("python", "-m", "pybind11", "--cmakedir", silent=True).strip()
    flags = "--coverage -fprofile-update=atomic"  # atomic: the solver pool counts on many threads
    cmake_build(
        session,
        build,
        "-DCMAKE_BUILD_TYPE=Debug",
        f"-DCMAKE_CXX_FLAGS={flags}",
        f"-DCMAKE_EXE_LINKER_FLAGS={flags}",
        f"-DCMAKE_MODULE_LINKER_FLAGS={flags}",
        "-DBREVANTO_CPP_TESTS=ON",
        f"-Dpybind11_DIR={pybind11_dir}",
        what="coverage build",
    )
    mapper = ["python", str(ROOT / "scripts" / "coverage_map.py")]
    session.run(*mapper, "start", str(build), str(out))
    failed = None
    try:
        step(session, "C++ checks (ctest)")
        session.run("ctest", "--test-dir", str(build), "--output-on-failure", "-j", "4")
        browser_packages(session)
        step(session, "pytest under coverage.py, against the coverage build")
        output = folder / "test-output"
        session.run(
            *("python", "-m", "coverage", "run", f"--rcfile={out / 'coveragerc'}", "-m", "pytest", "-q"),
            *("-n", "auto", "--dist", "worksteal", *pytest_folders(output), *session.posargs),
            env={
                "PYTHONPATH": os.pathsep.join([str(build / "strategy"), str(build / "installer")]),
                "BREVANTO_INSTALLER_MODULE": str(build / "installer"),
                "BREVANTO_HANG_SECONDS": "900",
                "BREVANTO_TEST_OUTPUT": str(output),
                "HYPOTHESIS_STORAGE_DIRECTORY": str(output / "hypothesis"),
            },
        )
    except nox.command.CommandFailed as error:
        failed = error
    step(session, f"coverage map: {out}")
    session.run(*mapper, "report", str(build), str(out))
    if failed:
        session.error("the suite failed on the coverage build (the map above is of the run as far as it went)")


FUZZ_TARGETS = ("rounding", "settings", "text", "simulator")


@nox.session(python=PYTHON)
def fuzz(session: nox.Session) -> None:
    """Coverage-guided fuzzing against the plain-Python rules: 20000 inputs (or N s) a target.

    atheris feeds the settings file, both roundings, the simulator's
    arguments and the text-editing functions: 20000 inputs or 60 s a target,
    or the seconds given."""
    if not LINUX:
        session.skip("atheris runs on Linux")
    install_extra(session, "fuzz")
    install_brevanto(session)
    run_fuzzing(session, session.posargs[0] if session.posargs else None)


def run_fuzzing(session: nox.Session, seconds: str | None) -> None:
    limit = [f"-max_total_time={seconds}"] if seconds else ["-atheris_runs=20000", "-max_total_time=60"]
    work = Path(session.create_tmp()) / "fuzz"
    shutil.rmtree(work, ignore_errors=True)
    path = os.pathsep.join([str(ROOT / "tests" / "support"), str(ROOT / "simhost")])
    for target in ("rounding", "settings", "text", "simulator"):
        step(session, f"fuzz {target}")
        corpus, log = work / target, work / f"{target}.log"
        corpus.mkdir(parents=True)
        fuzzer = ["python", ROOT / "tests" / "fuzz" / "fuzz_targets.py", target, *limit, "-print_final_stats=1"]
        seeds = ROOT / "tests" / "fuzz" / "corpus" / target
        quiet_run(
            session, f"fuzz {target}", *fuzzer, f"-artifact_prefix={corpus}-", corpus, seeds, log=log, PYTHONPATH=path
        )
        text = log.read_text(errors="replace")
        runs = re.findall(r"stat::number_of_executed_units: *(\d+)", text) or re.findall(r"Done (\d+) in", text)
        runs, inputs = runs[-1] if runs else "?", sum(1 for _ in corpus.iterdir())
        print(f"fuzz {target}: {runs} executions, corpus {inputs} inputs, 0 differences, 0 crashes")


@nox.session(python=PYTHON)
def long_checks(session: nox.Session) -> None:
    """The long reliability runs with their figures, then 600 s (or N s) of fuzzing a target.

    10**5 calls of every entry point (reference counts, traced and resident
    memory), 1000 concurrent-writer runs, a bigger sample of injected faults,
    5000 examples a property."""
    install_brevanto(session, "test")
    install_extra(session, "fuzz")
    step(session, "the long reliability runs")
    runs = [
        f"tests/test_reliability_{name}.py"
        for name in ("memory", "interrupts", "faults", "properties", "hostile", "reentry")
    ]
    env = {
        "BREVANTO_MEMORY_CALLS": "100000",
        "BREVANTO_WRITER_RUNS": "1000",
        "BREVANTO_FAULT_SAMPLES": "400",
        "BREVANTO_FUZZ_EXAMPLES": "5000",
        "BREVANTO_HANG_SECONDS": "3600",
    }
    # One process: the runs print their figures (-s), which workers of pytest-xdist would not show.
    session.run("python", "-m", "pytest", "-q", "-s", "-p", "no:cacheprovider", "-p", "no:xdist", *runs, env=env)
    run_fuzzing(session, session.posargs[0] if session.posargs else "600")


def windows_recipe(session: nox.Session, job: str) -> None:
    if not LINUX:
        session.skip("the Windows cross build runs on Linux (mingw-w64 and Wine)")
    install_extra(session, "build")
    session.run("bash", str(ROOT / "scripts" / "windows_build.sh"), job, external=True)


@nox.session(python=PYTHON)
def windows_check(session: nox.Session) -> None:
    """The Windows x64 cross build, its checks under Wine, its bundle in dist/.

    Built with mingw-w64 in a temporary folder; nothing else stays behind."""
    windows_recipe(session, "check")


@nox.session(python=PYTHON)
def windows_bundle(session: nox.Session) -> None:
    """The Windows bundle, built twice in two folders and compared byte for byte.

    The player's zip goes into dist/; its path is the recipe's last line,
    just before nox's closing line."""
    windows_recipe(session, "bundle")


@nox.session(python=PYTHON)
def windows_suite(session: nox.Session) -> None:
    """The whole suite and the demo inside the official CPython 3.12 for Windows, against the bundle.

    Under Wine (scripts/windows_suite.py); the Linux build is what the processor levels are held to."""
    if not LINUX:
        session.skip("the Windows interpreter runs under Wine, on Linux")
    install_extra(session, "build")  # for a bundle built first when dist/ has none of this tree
    install_brevanto(session)
    cache = Path(session.virtualenv.location) / "downloads"
    session.run("python", str(ROOT / "scripts" / "windows_suite.py"), "--cache", str(cache), *session.posargs)


@nox.session(python=PYTHON)
def lint(session: nox.Session) -> None:
    """ruff, clang-format and stubtest (-- --fix: apply the formatters instead).

    ruff lints and formats the Python, clang-format the C++, and stubtest
    holds the .pyi stubs against the built modules."""
    install_extra(session, "lint")
    cpp_files = subprocess.check_output(["git", "ls-files", "*.cpp", "*.hpp", "*.h"], cwd=ROOT, text=True).split()
    if "--fix" in session.posargs:
        session.run("ruff", "check", "--fix", ".")
        session.run("ruff", "format", ".")
        session.run("clang-format", "-i", *cpp_files)
        return
    session.run("ruff", "check", ".")
    session.run("ruff", "format", "--check", ".")
    session.run("clang-format", "--dry-run", "--Werror", *cpp_files)
    install_brevanto(session)
    # The stubs are read from the source folders (mypy finds no single-module
    # stubs in site-packages); the stand-ins make `import Brevanto` possible.
    support = os.pathsep.join([str(ROOT / "tests" / "support"), str(ROOT / "simhost")])
    stubtest = ["python", "-m", "mypy.stubtest", "Brevanto", "Add_strategy_Brevanto"]
    session.run(
        *stubtest,
        "--allowlist",
        "tests/stubtest-allowlist.txt",
        env={"PYTHONPATH": support, "MYPYPATH": os.pathsep.join(["strategy", "installer", support])},
    )
    session.log("lint: ruff, clang-format and stubtest clean")


BENCHMARKS = ("bench_analysis", "bench_exact", "bench_demo_analysis", "session_digests", "reentry_stack")


@nox.session(python=PYTHON)
def bench(session: nox.Session) -> None:
    """The benchmarks in bench/, all or those named, each with its figures side by side.

    The names: bench_analysis, bench_exact, bench_demo_analysis,
    session_digests, reentry_stack."""
    install_brevanto(session, "demo")
    for name in session.posargs or BENCHMARKS:
        if name not in BENCHMARKS:
            session.error(f"no benchmark {name!r}; the benchmarks are {', '.join(BENCHMARKS)}")
        step(session, f"bench/{name}.py")
        session.run("python", f"bench/{name}.py")


def sender_settings(given: str | None, installed: str) -> dict[str, str]:
    """The sender address to build the demo's Brevanto with: BREVANTO_SENDER_ADDRESS
    when given, else that of the Brevanto already in the demo's venv (even one
    built there by hand), so that a rebuild keeps it; with neither, the build's default."""
    sender = given or installed
    return {"BREVANTO_SENDER_ADDRESS": sender} if sender else {}


def hand_over(session: nox.Session, *command: str) -> None:
    """Ends the session by running `command` in its place: the program has the
    terminal to itself (Ctrl+C, its exit status) and nox says nothing more."""
    sys.stdout.flush()
    sys.stderr.flush()
    argv = [in_venv(session, command[0]), *command[1:]]
    env = session_env(session)
    if WINDOWS:  # no exec there: the program runs, and its status is ours
        os._exit(subprocess.run(argv, cwd=ROOT, env=env, check=False).returncode)
    os.chdir(ROOT)
    os.execve(argv[0], argv, env)


def play_demo(session: nox.Session, program: str) -> None:
    def run(*command: str) -> subprocess.CompletedProcess:
        python = in_venv(session, "python")
        return subprocess.run([python, *command], cwd=ROOT, env=session_env(session), capture_output=True, text=True)

    # A bad option is answered before anything is built (the options need only
    # Python), in the program's own words and with its exit status.
    if run(program, "--check-only", *session.posargs).returncode != 0:
        hand_over(session, "python", program, "--check-only", *session.posargs)
    if {"-h", "--help"} & set(session.posargs):
        hand_over(session, "python", program, "--help")
    built = run("simhost/build_info.py")
    given, installed = os.environ.get("BREVANTO_SENDER_ADDRESS"), built.stdout.strip() if built.returncode == 0 else ""
    if installed not in ("", DEFAULT_SENDER) and not given:
        session.log(
            f"Keeping the sender address {installed} of the Brevanto in {session.virtualenv.location} "
            "(set BREVANTO_SENDER_ADDRESS to change it)."
        )
    install_brevanto(session, "demo", sender_settings(given, installed))
    # The simulated host stays in simhost/: the program puts it on its own path.
    hand_over(session, "python", program, *session.posargs)


@nox.session(python=PYTHON)
def demo(session: nox.Session) -> None:
    """Brevanto plays a live session in each mode on a simulated casino table, then the analysis."""
    play_demo(session, "simhost/play.py")


@nox.session(python=PYTHON)
def browser_demo(session: nox.Session) -> None:
    """The same session on the host's own page, in a browser."""
    play_demo(session, "simhost/browser_demo.py")
