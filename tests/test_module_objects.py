"""Both modules as a Python caller meets them: an import that fails can be
tried again, as a Python module's can, and every call that gets its
arguments wrong is refused in Python's own words, naming the function and
the argument."""

from __future__ import annotations

import inspect
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import Brevanto
import hostfake

TESTS = Path(__file__).resolve().parent
STAND_INS = os.pathsep.join([str(TESTS / "support"), str(TESTS.parent / "simhost")])
HOST_IDS = ("Casino", "Table", "EUR")

# ---------------------------------------------------------------------------
# An import that fails, tried again
# ---------------------------------------------------------------------------

# Each script fails the import more often than either module has functions,
# then imports for good and reloads; it prints what the module then answers.
RETRIES = {
    "Brevanto": """
import gc, importlib.util, os, sys, weakref
import hostfake
hostfake.install(hostfake.HostFake())
real_get = os.environ.get

def interrupted_get(key, default=None):
    if key == "BREVANTO_SIMD":
        raise KeyboardInterrupt  # after the live session's functions are defined
    return real_get(key, default)

os.environ.get = interrupted_get
for _ in range(20):
    try:
        import Brevanto
    except KeyboardInterrupt:
        assert "Brevanto" not in sys.modules
# A module object whose set-up failed goes, with what its functions hold.
found = importlib.util.find_spec("Brevanto")
failed = importlib.util.module_from_spec(found)
try:
    found.loader.exec_module(failed)
except KeyboardInterrupt:
    pass
gone = weakref.ref(failed)
del failed
gc.collect()
assert gone() is None, "the failed module object is kept"
os.environ.get = real_get
import Brevanto
first = Brevanto.Brevanto_Session_Odds(0.1, 100, 10, 50)["success_probability"]
assert importlib.reload(Brevanto) is Brevanto
print(first, Brevanto.Brevanto_Session_Odds(0.1, 100, 10, 50)["success_probability"])
""",
    "Add_strategy_Brevanto": """
import importlib, sys
folder = sys.argv[1]
sys.path.insert(0, folder)
for _ in range(20):
    sys._MEIPASS = 3  # os.path.join(3, "index.html") raises TypeError
    try:
        import Add_strategy_Brevanto
    except TypeError:
        assert "Add_strategy_Brevanto" not in sys.modules
sys._MEIPASS = folder
import Add_strategy_Brevanto as m
assert importlib.reload(m) is m
print(open(m.file_path_html).read().count('<option value="Brevanto">'), m.base_path == folder)
""",
}


@pytest.mark.parametrize(
    "module, answer",
    [("Brevanto", "0.6388400320814901 0.6388400320814901"), ("Add_strategy_Brevanto", "1 True")],
)
def test_a_failed_import_can_be_tried_again(tmp_path, installer_module_file, module, answer):
    folder = tmp_path / "host"
    folder.mkdir()
    shutil.copy2(installer_module_file, folder / installer_module_file.name)
    (folder / "index.html").write_text('<option value="Castivar">Castivar</option> \n')
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([STAND_INS, *sys.path]))
    env.pop("BREVANTO_SIMD", None)
    done = subprocess.run(
        [sys.executable, "-c", RETRIES[module], str(folder)],
        env=env,
        cwd=tmp_path,
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == answer.split()


# ---------------------------------------------------------------------------
# Calls with the wrong arguments
# ---------------------------------------------------------------------------

# Argument lists that bind to no function of the modules, each called on
# every function: the module's refusal must be the TypeError that a Python
# function of the same signature raises, word for word.
WRONG_CALLS = {
    "nothing": ((), {}),
    "one short": (None, {}),
    "one too many": (None, {"extra positional": True}),
    "unknown keyword": (None, {"unknown": 1}),
    "twice the first": (None, {"first again": True}),
    "a keyword-only one by position": (None, {"keyword-only by position": True}),
}


def wrong_arguments(signature: inspect.Signature, case: str) -> tuple[tuple, dict]:
    """The positional and keyword arguments of one of WRONG_CALLS for `signature`."""
    given, how = WRONG_CALLS[case]
    positional = [p.name for p in signature.parameters.values() if p.kind is p.POSITIONAL_OR_KEYWORD]
    keyword_only = [p.name for p in signature.parameters.values() if p.kind is p.KEYWORD_ONLY]
    args: list = list(range(len(positional))) if given is None else list(given)
    kwargs: dict = {}
    if case == "one short":
        args = args[:-1]
    if how.get("extra positional"):
        args.append("extra")
    if "unknown" in how:
        kwargs["unknown"] = 1
    if how.get("first again"):
        kwargs[positional[0]] = 0
    if how.get("keyword-only by position"):
        args += [0] * (len(keyword_only) or 1)
        kwargs = {name: 0 for name in keyword_only[-1:]}
    return tuple(args), kwargs


def python_twin(name: str, signature: inspect.Signature):
    """A Python function of that name and signature."""
    namespace: dict = {}
    exec(f"def {name}{signature}: pass", namespace)
    return namespace[name]


def refusal(call, args, kwargs) -> str:
    with pytest.raises(TypeError) as raised:
        call(*args, **kwargs)
    return str(raised.value)


BREVANTO_FUNCTIONS = sorted(
    name for name, value in vars(Brevanto).items() if inspect.isbuiltin(value) and value.__module__ == "Brevanto"
)
INSTALLER_FUNCTIONS = [
    "add_code_after_line",
    "add_code_after_two_lines",
    "add_code_after_three_lines",
    "delete_blocks_from_html_file",
    "delete_blocks_from_js_file",
]


@pytest.mark.parametrize("case", list(WRONG_CALLS))
def test_wrong_arguments_are_refused_as_python_refuses_them(installer, case):
    assert {"Brevanto_Strategy", "Brevanto_Exact_Optimal_Base_Unit", "_stop_reason"} <= set(BREVANTO_FUNCTIONS)
    functions = [getattr(Brevanto, name) for name in BREVANTO_FUNCTIONS]
    functions += [getattr(installer, name) for name in INSTALLER_FUNCTIONS]
    for function in functions:
        signature = inspect.signature(function)
        args, kwargs = wrong_arguments(signature, case)
        expected = refusal(python_twin(function.__name__, signature), args, kwargs)
        assert refusal(function, args, kwargs) == expected, function.__name__


# ---------------------------------------------------------------------------
# Values the functions cannot take
# ---------------------------------------------------------------------------


def optimal(name, *amounts, chips=(0.1, 0.2)):
    host = hostfake.HostFake()
    host.script("get_base_units", list(chips))
    hostfake.install(host)
    try:
        return getattr(Brevanto, name)(*HOST_IDS, *amounts)
    finally:
        hostfake.install(None)


NAMED_REFUSALS = [
    # the call, the error it ends with, its message
    pytest.param(
        lambda: Brevanto.Brevanto_Percentage("a", 100, 10, 50, True),
        TypeError,
        "Brevanto_Percentage() argument 'base_unit' must be a real number, not str",
        id="percentage-text-unit",
    ),
    pytest.param(
        lambda: Brevanto.Brevanto_Simulator(0.1, None, 10, 50),
        TypeError,
        "Brevanto_Simulator() argument 'initial_balance' must be a real number, not None",
        id="simulator-none-balance",
    ),
    pytest.param(
        lambda: Brevanto.Brevanto_Percentage(0.1, 100, 10, 50),
        TypeError,
        "Brevanto_Percentage() missing 1 required positional argument: 'quiet'",
        id="percentage-missing-quiet",
    ),
    pytest.param(
        lambda: Brevanto.Brevanto_Exact_Percentage(0.1, 100, [10], 50),
        TypeError,
        "Brevanto_Exact_Percentage() argument 'goal' must be a real number, not list",
        id="exact-list-goal",
    ),
    pytest.param(
        lambda: Brevanto.Brevanto_Session_Odds(0.1, 100, 10, 10**400),
        OverflowError,
        "Brevanto_Session_Odds() argument 'max_loss' is an int too large to convert to float",
        id="odds-huge-loss-limit",
    ),
    pytest.param(
        lambda: Brevanto.Brevanto_Simulator(0.004, 100, 10, 50),
        ValueError,
        "Brevanto_Simulator() argument 'base_unit' must be greater than 0 when rounded to 2 decimals, got 0.004",
        id="simulator-unit-of-nothing",
    ),
    pytest.param(
        lambda: Brevanto.Brevanto_Exact_Percentage(0.1, 100, 10, 50, max_states=-1),
        ValueError,
        "Brevanto_Exact_Percentage() argument 'max_states' must be None or an integer of at least 0, got -1",
        id="exact-negative-budget",
    ),
    pytest.param(
        lambda: Brevanto.Brevanto_Session_Odds(0.1, 100, 10, 50, max_states="many"),
        TypeError,
        "Brevanto_Session_Odds() argument 'max_states' must be None or an integer, not str",
        id="odds-text-budget",
    ),
    pytest.param(
        lambda: Brevanto.Brevanto_Exact_Percentage(0.1, 100, 10, 50, threads=0),
        ValueError,
        "Brevanto_Exact_Percentage() argument 'threads' must be None or an integer of at least 1, got 0",
        id="exact-no-threads",
    ),
    pytest.param(
        lambda: Brevanto.Brevanto_Session_Odds(0.1, 100, 10, 50, threads=2.0),
        TypeError,
        "Brevanto_Session_Odds() argument 'threads' must be None or an integer, not float",
        id="odds-float-threads",
    ),
    pytest.param(
        lambda: optimal("Brevanto_Optimal_Base_Unit", 100, "10", 50),
        TypeError,
        "Brevanto_Optimal_Base_Unit() argument 'goal' must be a real number, not str",
        id="optimal-text-goal",
    ),
    pytest.param(
        lambda: optimal("Brevanto_Exact_Optimal_Base_Unit", "100", 10, 50),
        TypeError,
        "Brevanto_Exact_Optimal_Base_Unit() argument 'initial_balance' must be a real number, not str",
        id="exact-optimal-text-balance",
    ),
    pytest.param(
        lambda: optimal("Brevanto_Exact_Optimal_Base_Unit", 100, 10, 50, chips=[0.1, "0.2"]),
        TypeError,
        "Brevanto_Exact_Optimal_Base_Unit(): the host's base unit must be a real number, not str",
        id="exact-optimal-text-chip",
    ),
    pytest.param(
        lambda: optimal("Brevanto_Optimal_Base_Unit", 100, 10, 50, chips=[0.004]),
        ValueError,
        "Brevanto_Optimal_Base_Unit(): the host's base unit must be greater than 0 when rounded to 2 decimals, "
        "got 0.004",
        id="optimal-chip-of-nothing",
    ),
    pytest.param(
        lambda: Brevanto.round_to_next_multiple_of_0_04("0.5"),
        TypeError,
        "round_to_next_multiple_of_0_04() argument 'number' must be a real number, not str",
        id="rounding-text",
    ),
    pytest.param(
        lambda: Brevanto._stop_reason(100, 2, 100, 10, 50, b"9"),
        TypeError,
        "_stop_reason() argument 'max_split' must be a real number, not bytes",
        id="stop-reason-bytes",
    ),
]


@pytest.mark.parametrize("call, error, message", NAMED_REFUSALS)
def test_a_value_refused_is_named_with_its_function(call, error, message):
    with pytest.raises(error) as raised:
        call()
    assert type(raised.value) is error
    assert str(raised.value) == message


def test_the_live_session_names_its_settings_and_the_hosts_answers(host):
    args = ("C", "T", "EUR", 1, 100, 10, 50)
    with pytest.raises(TypeError) as raised:
        Brevanto.Brevanto_Strategy(*args, [1.5, 2, "Agressive"], "a@b", 1, False)
    assert str(raised.value) == "Brevanto_Strategy(): the pause count, number[0], must be an integer, not float"
    host.script("max_bets", (5, "100"))
    with pytest.raises(TypeError) as raised:
        Brevanto.Brevanto_Strategy(*args, [0, 0, "Agressive"], "a@b", 1, False)
    assert str(raised.value) == (
        "Brevanto_Strategy(): the host's split limit, max_bets()[1], must be a real number, not str"
    )


class OwnErrors:
    """Numbers whose own conversion raises."""

    class Float:
        def __float__(self):
            raise ZeroDivisionError("its own __float__")

    class Index:
        def __index__(self):
            raise LookupError("its own __index__")


def test_what_a_values_own_conversion_raises_passes_up_unchanged():
    with pytest.raises(ZeroDivisionError, match="^its own __float__$"):
        Brevanto.Brevanto_Simulator(0.1, 100, OwnErrors.Float(), 50)
    with pytest.raises(LookupError, match="^its own __index__$"):
        Brevanto.Brevanto_Simulator(0.1, 100, 10, OwnErrors.Index())
    with pytest.raises(LookupError, match="^its own __index__$"):
        Brevanto.Brevanto_Exact_Percentage(0.1, 100, 10, 50, threads=OwnErrors.Index())
