"""The project's jobs, one nox session each.

    nox                            # the same as nox -s tests
    nox -s tests -- [PYTEST ARGS]  # the C++ checks of the core, then the whole pytest suite
    nox -s sanitize -- [ARGS]      # the suite on an AddressSanitizer + UBSan build (Linux, GCC)
    nox -s fuzz -- [SECONDS]       # coverage-guided fuzzing: 20000 inputs (or SECONDS) a target (Linux)
    nox -s long_checks -- [SECONDS]  # the long reliability runs, then SECONDS (600) of fuzzing a target
    nox -s windows_check           # the Windows x64 cross build, its checks under Wine, its bundle (Linux)
    nox -s windows_bundle          # the same built twice and compared: the player's zip in dist/ (Linux)
    nox -s windows_suite -- [ARGS] # the whole suite in CPython 3.12 for Windows under Wine, against the bundle
    nox -s lint -- [--fix]         # ruff, clang-format and stubtest (--fix: apply the formatters)
    nox -s bench -- [NAMES]        # the benchmarks in bench/ (all, or those named)
    nox -s demo -- [OPTIONS]       # the demo in the terminal (--help explains the options)
    nox -s browser_demo -- [OPTIONS]  # the demo on the host's page, in a browser

Every session takes the packages it needs from an extra of pyproject.toml.
Virtual environments are kept between runs (.nox/), and the wheel of both
modules is built again only when the sources, the build settings or the
Python version changed: a fingerprint of them is kept beside the wheel.
`bash scripts/test.sh` and `bash scripts/demo.sh` bootstrap nox and run the
first and the demo sessions; `bash scripts/nox.sh ARGS` runs any.
"""

from __future__ import annotations

import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import threading
import time
import tomllib
from pathlib import Path

import nox

ROOT = Path(__file__).resolve().parent
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))
PYTHON = "3.12"
WINDOWS = sys.platform == "win32"
LINUX = sys.platform.startswith("linux")
# What the wheel is built from: a change anywhere in these builds it again.
BUILD_INPUTS = ["strategy", "installer", "cmake", "CMakeLists.txt", "pyproject.toml"]
# A step that prints nothing for this long says that it is still at work.
HEARTBEAT_SECONDS = 8.0

nox.options.sessions = ["tests"]
nox.options.reuse_venv = "yes"
nox.options.default_venv_backend = "venv"


def extra(name: str) -> list[str]:
    """The packages of one of pyproject's extras."""
    return list(PYPROJECT["project"]["optional-dependencies"][name])


# ---------------------------------------------------------------------- steps


def step(session: nox.Session, what: str) -> None:
    """One line when a step starts."""
    session.log(f"== {what}")


def session_env(session: nox.Session, **extra_env: str) -> dict[str, str]:
    env = {**os.environ, **{k: v for k, v in session.env.items() if v is not None}, **extra_env}
    env["PATH"] = os.pathsep.join([session.bin, env.get("PATH", "")])
    env["VIRTUAL_ENV"] = session.virtualenv.location
    return env


def in_venv(session: nox.Session, program: str | os.PathLike[str]) -> str:
    """A program of the session's venv (python, pip, cmake ...) by its full path."""
    env = session_env(session)
    return shutil.which(str(program), path=env["PATH"]) or str(program)


def quiet_run(session: nox.Session, what: str, *command: str | os.PathLike[str], log: Path, **extra_env: str) -> None:
    """Runs a long, quiet command (a build, an install) with its output in `log`,
    and says every few seconds that it is still at work; on a failure the
    end of the log is shown."""
    log.parent.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    argv = [in_venv(session, command[0]), *(str(part) for part in command[1:])]
    with open(log, "w", encoding="utf-8", errors="replace") as output:
        process = subprocess.Popen(argv, stdout=output, stderr=subprocess.STDOUT, env=session_env(session, **extra_env))
        done = threading.Event()

        def heartbeat() -> None:
            while not done.wait(HEARTBEAT_SECONDS):
                print(f"   {what}: still at work, {time.monotonic() - started:.0f} s", flush=True)

        beating = threading.Thread(target=heartbeat, daemon=True)
        beating.start()
        try:
            code = process.wait()
        except KeyboardInterrupt:
            process.terminate()
            raise
        finally:
            done.set()
            beating.join()
    if code != 0:
        tail = log.read_text(encoding="utf-8", errors="replace").splitlines()[-60:]
        print("\n".join(tail))
        session.error(f"{what} failed (exit status {code}; the whole output is in {log})")
    session.log(f"   {what}: done in {time.monotonic() - started:.0f} s")


def fingerprint(*parts: str, root: Path = ROOT) -> str:
    """SHA-256 over the build inputs' files under `root` and the given settings."""
    digest = hashlib.sha256()
    for part in parts:
        digest.update(part.encode() + b"\0")
    for name in BUILD_INPUTS:
        path = root / name
        files = [path] if path.is_file() else sorted(p for p in path.rglob("*") if p.is_file())
        for file in files:
            if "__pycache__" in file.parts:
                continue
            digest.update(file.relative_to(root).as_posix().encode() + b"\0")
            digest.update(hashlib.sha256(file.read_bytes()).digest())
    return digest.hexdigest()


def python_version(session: nox.Session) -> str:
    done = subprocess.run(
        [in_venv(session, "python"), "-c", "import sys; print(sys.version)"], capture_output=True, text=True, check=True
    )
    return done.stdout.strip()


def install_brevanto(session: nox.Session, extras: str = "", settings: dict[str, str] | None = None) -> Path:
    """Installs the wheel of both modules (with `extras`) into the session's venv,
    unless the one installed there was built from the same sources, build
    settings and Python.  The wheel itself is built once for all sessions: it
    is kept beside the venvs (.nox/wheels), by its fingerprint.  Returns the wheel."""
    settings = settings or {}
    key = fingerprint(python_version(session), *(f"{k}={v}" for k, v in sorted(settings.items())))
    folder = Path(session.virtualenv.location)
    stamp = folder / "brevanto-build.json"
    wanted = {"key": key, "extras": extras}
    wheels = folder.parent / "wheels" / key[:16]  # beside the sessions' venvs
    built = sorted(wheels.glob("brevanto-*.whl"))
    if built and stamp.exists() and json.loads(stamp.read_text(encoding="utf-8")) == wanted:
        step(session, f"wheel: up to date ({built[0].name}), nothing to build or install")
        return built[0]
    if not built:
        step(session, "wheel: building both modules (a minute or two)")
        shutil.rmtree(wheels, ignore_errors=True)
        options = [f"--config-settings=cmake.define.{name}={value}" for name, value in settings.items()]
        quiet_run(
            session,
            "wheel",
            "python",
            "-m",
            "pip",
            "wheel",
            "--no-deps",
            "-w",
            wheels,
            *options,
            ROOT,
            log=wheels.parent / f"{key[:16]}.log",
        )
        built = sorted(wheels.glob("brevanto-*.whl"))
    else:
        step(session, f"wheel: {built[0].name}, built before from the same sources")
    wheel = built[0]
    step(session, f"install: {wheel.name}")
    pip_install(session, "--force-reinstall", "--no-deps", wheel, log=folder / "logs" / "install.log")
    if extras:
        step(session, f"install: what its {extras} extra needs")
        pip_install(session, f"{wheel}[{extras}]", log=folder / "logs" / "install-extras.log")
    stamp.write_text(json.dumps(wanted), encoding="utf-8")
    return wheel


def pip_install(session: nox.Session, *requirements: str | Path, log: Path) -> None:
    quiet_run(session, "install", "python", "-m", "pip", "install", *requirements, log=log)


def install_extra(session: nox.Session, name: str) -> None:
    """Installs one of pyproject's extras, unless it is installed as it stands."""
    folder = Path(session.virtualenv.location)
    stamp = folder / f"extra-{name}.json"
    packages = extra(name)
    if stamp.exists() and json.loads(stamp.read_text(encoding="utf-8")) == packages:
        return
    step(session, f"install: the {name} packages ({', '.join(packages)})")
    pip_install(session, *packages, log=folder / "logs" / f"{name}.log")
    stamp.write_text(json.dumps(packages), encoding="utf-8")


def cmake_build(session: nox.Session, build: Path, *definitions: str, what: str) -> None:
    """Configures and builds this tree with CMake in `build` (incremental)."""
    generator = [] if WINDOWS else ["-G", "Ninja"]  # MSVC: the Visual Studio generator finds the compiler
    python = Path(session.bin) / ("python.exe" if WINDOWS else "python")
    session.run(
        "cmake",
        "-S",
        str(ROOT),
        "-B",
        str(build),
        *generator,
        f"-DPython_EXECUTABLE={python}",
        *definitions,
        silent=True,
    )
    quiet_run(session, what, "cmake", "--build", build, "--config", "Release", log=build / "build.log")


def cpp_checks(session: nox.Session) -> None:
    step(session, "C++ checks of the core: build, then ctest")
    build = Path(session.virtualenv.location) / "cpp-checks"
    cmake_build(
        session,
        build,
        "-DCMAKE_BUILD_TYPE=Release",
        "-DBREVANTO_MODULES=OFF",
        "-DBREVANTO_CPP_TESTS=ON",
        "-DBREVANTO_WARNINGS_AS_ERRORS=ON",
        what="C++ checks",
    )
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
    required = os.environ.get("BREVANTO_BROWSER_TESTS") == "required"
    why = install_browser(session)
    if why is None:
        return
    if required:
        session.error(f"the browser tests are required (BREVANTO_BROWSER_TESTS=required), but {why}")
    session.log(f"== browser tests: skipped, {why}")


def install_browser(session: nox.Session) -> str | None:
    """None when chromium and its driver are installed now, else why not."""
    if shutil.which("apt-get") is None or os.geteuid() != 0:
        return "chromium and chromium-driver are missing (as root: apt-get install chromium chromium-driver)"
    step(session, "browser tests: installing Debian's chromium and chromium-driver")
    lock = f"DPkg::Lock::Timeout={APT_WAIT_SECONDS}"
    env = {**os.environ, "DEBIAN_FRONTEND": "noninteractive"}
    for command in (
        ["apt-get", "-o", lock, "update", "-qq"],
        ["apt-get", "-o", lock, "install", "-y", "-qq", "chromium", "chromium-driver"],
    ):
        try:
            done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=20 * 60, check=False)
        except subprocess.TimeoutExpired:
            return f"`{' '.join(command)}` did not end within 20 minutes"
        if done.returncode != 0:
            last = (done.stderr.strip().splitlines() or ["no message"])[-1]
            return f"`{' '.join(command)}` failed: {last}"
    return None


# ---------------------------------------------------------------- sessions


@nox.session(python=PYTHON)
def tests(session: nox.Session) -> None:
    """The C++ checks of the core, then the whole pytest suite against the installed wheel."""
    step(session, f"venv: {session.virtualenv.location}")
    install_extra(session, "build")
    wheel = install_brevanto(session, "test")
    cpp_checks(session)
    browser_packages(session)
    output = Path(session.virtualenv.location) / "test-output"
    step(session, f"pytest (test output: {output})")
    # On every core (pytest-xdist; an idle worker takes tests queued for a busy one);
    # a -n of the caller's comes later and wins.
    session.run(
        "python",
        "-m",
        "pytest",
        "-n",
        "auto",
        "--dist",
        "worksteal",
        "-o",
        f"cache_dir={output / 'pytest-cache'}",
        *session.posargs,
        env={
            "BREVANTO_WHEEL": str(wheel),
            "BREVANTO_TEST_OUTPUT": str(output),
            "HYPOTHESIS_STORAGE_DIRECTORY": str(output / "hypothesis"),
        },
    )


def sanitizer_libraries() -> str:
    names = ("libasan.so", "libubsan.so")
    return " ".join(
        subprocess.run(["gcc", f"-print-file-name={name}"], capture_output=True, text=True, check=True).stdout.strip()
        for name in names
    )


@nox.session(python=PYTHON)
def sanitize(session: nox.Session) -> None:
    """The C++ checks and the whole suite on an AddressSanitizer + UBSan build.

    Both modules and the checks are built with the sanitizers and the debug
    check for pending Python errors.  PYTHONMALLOC=malloc sends Python's own objects through
    malloc, so that the sanitizer also sees a freed list item or a lost
    reference.  Leak detection stays off (the interpreter never frees some
    80 KB of its own; the memory tests measure the modules' leaks)."""
    if not LINUX:
        session.skip("the sanitizer build is made with GCC on Linux")
    install_extra(session, "build")
    install_extra(session, "test")
    folder = Path(session.virtualenv.location)
    build, reports = folder / "build", folder / "reports"
    step(session, "sanitizer build of both modules and the C++ checks")
    pybind11_dir = session.run("python", "-m", "pybind11", "--cmakedir", silent=True).strip()
    cmake_build(
        session,
        build,
        "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
        "-DBREVANTO_SANITIZE=ON",
        "-DBREVANTO_CPP_TESTS=ON",
        "-DBREVANTO_DEBUG_CHECKS=ON",
        f"-Dpybind11_DIR={pybind11_dir}",
        what="sanitizer build",
    )
    step(session, "C++ checks under the sanitizers")
    session.run(
        "ctest",
        "--test-dir",
        str(build),
        "--output-on-failure",
        "-j",
        "4",
        env={"UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1"},
    )
    browser_packages(session)
    shutil.rmtree(reports, ignore_errors=True)
    reports.mkdir()
    step(session, "pytest against the sanitized modules")
    env = {
        "LD_PRELOAD": sanitizer_libraries(),
        "ASAN_OPTIONS": f"detect_leaks=0:abort_on_error=1:log_path={reports / 'asan'}",
        "UBSAN_OPTIONS": f"halt_on_error=1:print_stacktrace=1:log_path={reports / 'ubsan'}",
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
        pytest = ["python", "-m", "pytest", "-q", "-n", "auto", "--dist", "worksteal", "-p", "no:cacheprovider"]
        session.run(*pytest, "tests", *session.posargs, env=env)
    except nox.command.CommandFailed as error:
        failed = error
    # The process a report stops cannot print it itself.
    for report in sorted(reports.iterdir()):
        print(f"sanitizer report {report}:\n{report.read_text(errors='replace')}")
    if failed or any(reports.iterdir()):
        session.error("the suite failed under the sanitizers")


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
    for target in FUZZ_TARGETS:
        step(session, f"fuzz {target}")
        corpus, log = work / target, work / f"{target}.log"
        corpus.mkdir(parents=True)
        quiet_run(
            session,
            f"fuzz {target}",
            "python",
            ROOT / "tests" / "fuzz" / "fuzz_targets.py",
            target,
            *limit,
            "-print_final_stats=1",
            f"-artifact_prefix={work / target}-",
            corpus,
            ROOT / "tests" / "fuzz" / "corpus" / target,
            log=log,
            PYTHONPATH=path,
        )
        text = log.read_text(errors="replace")
        runs = re.findall(r"stat::number_of_executed_units: *(\d+)", text) or re.findall(r"Done (\d+) in", text)
        inputs = sum(1 for _ in corpus.iterdir())
        print(
            f"fuzz {target}: {runs[-1] if runs else '?'} executions, corpus {inputs} inputs, 0 differences, 0 crashes"
        )


@nox.session(python=PYTHON)
def long_checks(session: nox.Session) -> None:
    """The long reliability runs with their figures, then 600 s (or N s) of fuzzing a target.

    10**5 calls of every entry point (reference counts, traced and resident
    memory), 1000 concurrent-writer runs, a bigger sample of injected faults,
    5000 examples a property."""
    install_brevanto(session, "test")
    install_extra(session, "fuzz")
    step(session, "the long reliability runs")
    # One process: the runs print their figures (-s), which workers of pytest-xdist would not show.
    session.run(
        "python",
        "-m",
        "pytest",
        "-q",
        "-s",
        "-p",
        "no:cacheprovider",
        "-p",
        "no:xdist",
        *(
            f"tests/test_reliability_{name}.py"
            for name in ("memory", "interrupts", "faults", "properties", "hostile", "reentry")
        ),
        env={
            "BREVANTO_MEMORY_CALLS": "100000",
            "BREVANTO_WRITER_RUNS": "1000",
            "BREVANTO_FAULT_SAMPLES": "400",
            "BREVANTO_FUZZ_EXAMPLES": "5000",
            "BREVANTO_HANG_SECONDS": "3600",
        },
    )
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

    The player's zip goes into dist/; its path is the last line."""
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
    cpp_files = subprocess.run(
        ["git", "ls-files", "*.cpp", "*.hpp", "*.h"], cwd=ROOT, capture_output=True, text=True, check=True
    ).stdout.split()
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
    session.run(
        "python",
        "-m",
        "mypy.stubtest",
        "Brevanto",
        "Add_strategy_Brevanto",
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
    install_extra(session, "build")
    install_brevanto(session, "demo")
    for name in session.posargs or BENCHMARKS:
        if name not in BENCHMARKS:
            session.error(f"no benchmark {name!r}; the benchmarks are {', '.join(BENCHMARKS)}")
        step(session, f"bench/{name}.py")
        session.run("python", f"bench/{name}.py")


# The build's own sender address, as CMakeLists.txt sets it.
DEFAULT_SENDER = re.search(
    r'set\(BREVANTO_SENDER_ADDRESS "([^"]*)"', (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
).group(1)


def built_sender(session: nox.Session) -> str:
    """The sender address of the Brevanto in the session's venv, or "" when there is none."""
    done = subprocess.run(
        [in_venv(session, "python"), "simhost/build_info.py"],
        cwd=ROOT,
        capture_output=True,
        text=True,
        env=session_env(session),
        check=False,
    )
    return done.stdout.strip() if done.returncode == 0 else ""


def sender_settings(given: str | None, installed: str) -> dict[str, str]:
    """The sender address to build the demo's Brevanto with: BREVANTO_SENDER_ADDRESS
    when given, else that of the Brevanto already in the demo's venv (even one
    built there by hand), so that a rebuild keeps it.  The build's own default
    is no setting at all: built with it or without, the wheel is the same."""
    sender = given or installed
    return {"BREVANTO_SENDER_ADDRESS": sender} if sender and sender != DEFAULT_SENDER else {}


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
    # A bad option is answered before anything is built (the options need only
    # Python), in the program's own words and with its exit status.
    check = ["python", program, "--check-only", *session.posargs]
    checked = subprocess.run(
        [in_venv(session, "python"), *check[1:]], cwd=ROOT, env=session_env(session), capture_output=True, check=False
    )
    if checked.returncode != 0:
        hand_over(session, *check)
    if {"-h", "--help"} & set(session.posargs):
        hand_over(session, "python", program, "--help")
    given, installed = os.environ.get("BREVANTO_SENDER_ADDRESS"), built_sender(session)
    settings = sender_settings(given, installed)
    if settings and not given:
        session.log(
            f"Keeping the sender address {installed} of the Brevanto in {session.virtualenv.location} "
            "(set BREVANTO_SENDER_ADDRESS to change it)."
        )
    install_brevanto(session, "demo", settings)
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
