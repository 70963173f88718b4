"""Property-based fuzzing against the plain-Python statements of the rules
(tests/fuzz/reference.py): the settings file and its pause and minutes
conversions, both roundings, the simulator's arguments and the five
text-editing functions on random files and markers.  BREVANTO_FUZZ_EXAMPLES
sets the number of examples per property (the long checks raise it)."""

from __future__ import annotations

import contextlib
import io
import json
import math
import os
import random

import pytest
from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import Brevanto
import plain_session
import reference
from checks import outcome

pytestmark = pytest.mark.usefixtures("hang_is_a_failure")

EXAMPLES = int(os.environ.get("BREVANTO_FUZZ_EXAMPLES", "300"))
# The CI run is reproducible; a longer run given a number of examples explores afresh.
FUZZ = settings(
    max_examples=EXAMPLES,
    deadline=None,
    derandomize="BREVANTO_FUZZ_EXAMPLES" not in os.environ,
    database=None,
    suppress_health_check=[HealthCheck.function_scoped_fixture, HealthCheck.too_slow],
)


# ------------------------------------------------------------------ rounding

numbers = st.one_of(
    st.floats(allow_nan=True, allow_infinity=True),
    st.integers(-(10**6), 10**6),
    st.decimals(min_value=-1000, max_value=1000, places=3).map(float),
    st.integers(-(10**6), 10**6).map(lambda n: n / 100),
    st.integers(-(10**5), 10**5).map(lambda n: n * 0.4),
)


@FUZZ
@given(numbers)
@pytest.mark.parametrize("name", ["round_to_next_multiple_of_0_4", "round_to_next_multiple_of_0_04"])
def test_roundings_equal_their_formulas(name, number):
    ours = outcome(getattr(Brevanto, name), number)
    theirs = outcome(getattr(reference, name), number)
    assert ours[0] == theirs[0], (number, ours, theirs)
    if ours[0] == "ok":
        assert reference.same_float(ours[1], theirs[1]), (number, ours, theirs)
    else:
        assert ours[1] is theirs[1]


# ------------------------------------------------------------------ settings file

json_scalars = st.one_of(
    st.none(), st.booleans(), st.integers(-(10**30), 10**30), st.floats(allow_nan=False), st.text(max_size=8)
)
json_values = st.recursive(
    json_scalars,
    lambda inner: st.one_of(
        st.lists(inner, max_size=4),
        st.dictionaries(
            st.sampled_from(["pause", "mins", "option_menu_mode", "x"]) | st.text(max_size=4), inner, max_size=4
        ),
    ),
    max_leaves=10,
)
contents = st.one_of(
    json_values.map(lambda v: json.dumps(v).encode()),
    st.binary(max_size=40),
    st.text(alphabet='{}[]":, 0123456789.-aelnrstu\n\t', max_size=40).map(str.encode),
    json_values.map(lambda v: json.dumps(v).encode()).map(lambda b: b[: len(b) // 2]),
)


@FUZZ
@given(contents)
def test_settings_file_reads_as_json_load(tmp_path, content):
    path = tmp_path / "form_data.txt"
    path.write_bytes(content)
    ours = outcome(Brevanto.read_data_from_file, str(path))
    theirs = outcome(reference.read_data_from_file, str(path))
    assert ours == theirs or (ours[0] == "ok" and json.dumps(ours[1]) == json.dumps(theirs[1])), (content, ours, theirs)
    assert path.read_bytes() == content  # reading never changes the file
    if ours[0] == "ok" and ours[1] is not None:
        assert outcome(Brevanto.process_pause_mins, ours[1]) == outcome(reference.process_pause_mins, theirs[1])


@FUZZ
@given(json_values)
def test_settings_triple(data):
    assert outcome(Brevanto.process_pause_mins, data) == outcome(reference.process_pause_mins, data)


pause_values = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(-3, 6),
    st.floats(-3, 6),
    st.integers(10**19, 10**30),
    st.sampled_from(["0", "00", " ", "", "05", " 3 ", "+2", "-1", "1_0", "\u0663", "2.0", "abc", "0x1", "  "]),
    st.text(alphabet="0123 +-._a", max_size=4),
)
minute_values = st.one_of(
    st.none(),
    st.booleans(),
    st.integers(-2, 3),
    st.floats(-2, 3.9),
    st.sampled_from(["0", "1", " 2 ", "", " ", "x", "1.5", "+3", "\u0662"]),
    st.text(alphabet="0123 -.x", max_size=3),
)

ALL_LOSSES_TURNS = 6  # 20, 40, 80, 160 and 320 are placed and lost; 640 is refused


def pauses_per_turn(host):
    """For each betting turn: the number of countdown steps of its pause, or None without a pause."""
    from session_support import turns_of

    seen = []
    for turn in turns_of(host.trace):
        if any(c.name == "get_base_units" for c in turn):
            seen.append(sum(1 for c in turn if c.name == "update_graph" and str(c.args[0]).startswith("Pause: ")))
        else:
            seen.append(None)
    return seen


@FUZZ
@given(pause_values, minute_values)
def test_pause_and_minutes_are_converted_as_python_converts_them(host, appdata, pause, mins):
    appdata.parent.mkdir(parents=True, exist_ok=True)
    text = json.dumps({"pause": pause, "mins": mins, "option_menu_mode": "Agressive"})
    appdata.write_text(text)
    host.forget_calls()
    host.script("can_I_bet", True)
    host.script("bet_time_closed", True)
    host.script("result_check", 7)
    try:
        expected = reference.pause_setting((pause, mins, "Agressive"))
    except Exception as error:  # noqa: BLE001
        with pytest.raises(type(error)):
            Brevanto.Brevanto_Strategy("C", "T", "USD", 1, 1000, 100, 1000, 0, "p@example.com", "v", True)
        assert host.trace == []  # before any table action
        return
    count, minutes = expected
    Brevanto.Brevanto_Strategy("C", "T", "USD", 1, 1000, 100, 1000, 0, "p@example.com", "v", True)
    due = [None] + [
        max(minutes, 0) * 60 if count != 0 and (t - 1) % count == 0 else None for t in range(2, ALL_LOSSES_TURNS + 1)
    ]
    assert pauses_per_turn(host) == due
    assert appdata.read_bytes() == b""


# ------------------------------------------------------------------ simulator arguments

money = st.one_of(st.floats(-5, 500), st.integers(-5, 500), st.decimals(0, 100, places=3).map(float))
HUGE = 10**400
odd = st.sampled_from([None, "1", math.nan, True, HUGE, [1], b"1"])


@FUZZ
@given(
    st.one_of(st.floats(0.001, 5), odd, st.just(math.inf)),
    st.one_of(money, odd, st.just(math.inf)),
    st.one_of(st.floats(-5, 50), odd),
    st.one_of(st.floats(-5, 300), odd),
    st.integers(0, 2**32),
)
def test_simulator_arguments(base_unit, initial_balance, goal, max_loss, seed):
    args = (base_unit, initial_balance, goal, max_loss)
    if isinstance(max_loss, float) and math.isnan(max_loss):
        return  # no loss limit: the session plays on until the goal, however long that takes
    random.seed(seed)
    ours = outcome(Brevanto.Brevanto_Simulator, *args)
    state = random.getstate()
    random.seed(seed)
    theirs = outcome(lambda: plain_session.simulate_session(*args, spin_limit=10**6))
    assert theirs != ("raised", plain_session.TooLong), (args, ours)
    if ours == ("raised", OverflowError) and any(a is HUGE for a in args):
        # Refused at once as too large for a double, where plain Python may fail on
        # another argument first or even play with it (a noted difference).
        return
    assert ours == theirs, (args, ours, theirs)
    assert state == random.getstate()  # the same numbers were drawn


# ------------------------------------------------------------------ text editing

FRAGMENTS = [
    "<div",
    "</div>",
    "<div>",
    "{",
    "}",
    "{}",
    "A",
    "T",
    "Castivar",
    " ",
    "\n",
    "\r\n",
    "\r",
    "é",
    "<!-- m -->",
    "function f()",
    "x",
    "\t",
]
file_texts = st.lists(st.sampled_from(FRAGMENTS), max_size=40).map("".join)
file_bytes = st.one_of(file_texts.map(str.encode), st.binary(max_size=30))
markers = st.lists(st.sampled_from(["T", "m", "f(", "", "Castivar", "zz", "<div"]), max_size=3)
anchors = st.sampled_from(["T", "", "Castivar", "A ", "zz", "\n", "é", "<div"])
codes = st.sampled_from(["\nX\n", "X", "X\n", "", "\r\nY"])


def edited(function, folder, content, args):
    """What a call leaves: (outcome kind, error type, printed text, file bytes)."""
    path = folder / "page.html"
    path.write_bytes(content)
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        kind, value = outcome(function, str(path), *args)
    text = printed.getvalue().replace(str(path), "<path>")
    return kind, value if kind == "raised" else None, text, path.read_bytes()


@FUZZ
@given(st.sampled_from(reference.TEXT_FUNCTIONS[:3]), file_bytes, codes, anchors)
def test_insertions_equal_their_rules(installer, tmp_path, name, content, code, anchor):
    ours = edited(getattr(installer, name), tmp_path, content, (code, anchor))
    theirs = edited(getattr(reference, name), tmp_path, content, (code, anchor))
    assert ours == theirs


@FUZZ
@given(st.sampled_from(reference.TEXT_FUNCTIONS[3:]), file_bytes, markers)
def test_block_removals_equal_their_rules(installer, tmp_path, name, content, marks):
    ours = edited(getattr(installer, name), tmp_path, content, (marks,))
    theirs = edited(getattr(reference, name), tmp_path, content, (marks,))
    assert ours == theirs
