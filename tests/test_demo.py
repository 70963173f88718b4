"""The terminal demo as a player meets it: its options, what it prints, where its files go."""

from __future__ import annotations

import datetime
import io
import os
import subprocess
import sys
import time

import pytest

import Brevanto
import browser_demo
import charts
import command_line
import host_app
import play
import session_report
import session_settings
import signals

SIMHOST = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "simhost")
FINE_CHIPS = "0.01,0.05,0.1,0.5,1,5,25,100"
DEFAULT_CHIPS = "(0.1, 0.2, 0.5, 1, 2, 5, 10, 25, 100)"

# options, the start of the one line (the bad value named), what it says would be right
REFUSED = [
    (["--base-unit", "0"], "--base-unit 0:", "must be a positive amount of money"),
    (["--base-unit", ""], "--base-unit is empty:", "give a base unit, a positive amount of money such as 0.1"),
    (["--pause-count", " "], "--pause-count is empty:", "give a whole number"),
    (["--base-unit", "-0.1"], "--base-unit -0.1:", "must be a positive amount of money"),
    (["--base-unit", "nan"], "--base-unit nan:", "must be a positive amount of money"),
    (["--base-unit", "0.004", "--chips", FINE_CHIPS], "--base-unit 0.004:", "rounds to 0.00"),
    (["--base-unit", "0.125"], "--base-unit 0.125:", f"the table's chips {DEFAULT_CHIPS} cannot make 0.25"),
    (["--base-unit", "0.3", "--chips", "0.2,1"], "--base-unit 0.3:", "cannot make 0.90, the 3 units on each corner"),
    (
        ["--base-unit", "0.05", "--chips", "0.05,0.1,1", "--mode", "Conservative"],
        "--base-unit 0.05:",
        "add a 0.01 chip",
    ),
    (["--balance", "0"], "--balance 0:", "the starting balance must be a positive amount"),
    (["--balance", "inf"], "--balance inf:", "must be a positive amount"),
    (["--goal", "-5"], "--goal -5:", "the goal must be a positive amount"),
    (["--max-loss", "0"], "--max-loss 0:", "the loss limit must be a positive amount"),
    (["--max-loss", "150"], "--max-loss 150:", "more than the balance 100.00"),
    (["--pause-count", "-1"], "--pause-count -1:", "0 for no pauses"),
    (["--pause-count", "2.5"], "--pause-count 2.5:", "a whole number"),
    (["--pause-minutes", "0"], "--pause-minutes 0:", "1 or more"),
    (["--pause-minutes", "-3", "--pause-count", "0"], "--pause-minutes -3:", "whole number of minutes"),
    (["--realtime", "0"], "--realtime 0:", "a positive number"),
    (["--realtime=-inf"], "--realtime -inf:", "a positive number"),
    (["--chips", "0.1,abc"], "--chips 0.1,abc:", "whole cents"),
    (["--chips", "0.125,1"], "--chips 0.125,1:", "whole cents"),
    (["--mode", "Aggressive"], "--mode Aggressive:", '"Agressive" or "Conservative" or "both"'),
    (["--seed", "x"], "--seed x:", "a whole number"),
    (["--target-chance", "0"], "--target-chance 0:", "a percentage above 0 and at most 100"),
    (["--target-chance", "100.5"], "--target-chance 100.5:", "a percentage above 0 and at most 100"),
    (["--target-chance", "most"], "--target-chance most:", "such as 75"),
    (["--casino", " "], "--casino is empty:", "give a name"),
    (["--out", "{a file}/runs"], "--out {a file}/runs:", "cannot write there"),
    (["--no-such-option"], "unrecognized arguments: --no-such-option", "(see --help)"),
]


@pytest.mark.parametrize("options, named, right", REFUSED, ids=[" ".join(r[0]) for r in REFUSED])
def test_a_bad_option_is_refused_with_one_line_that_names_it(tmp_path, capsys, options, named, right):
    a_file = tmp_path / "a-file"
    a_file.write_text("")
    options = [o.replace("{a file}", str(a_file)) for o in options]
    named = named.replace("{a file}", str(a_file))
    with pytest.raises(SystemExit) as stop:
        play.parse_args(["--out", str(tmp_path / "out"), *options])
    err = capsys.readouterr().err
    assert stop.value.code == 2
    assert err.count("\n") == 1, err
    assert f": {named}" in err
    assert right in err


@pytest.mark.parametrize(
    "options, warned",
    [
        ([], []),
        (["--pause-count", "0", "--pause-minutes", "0"], []),  # no pauses: the minutes do not matter
        (["--base-unit", "0.01", "--chips", FINE_CHIPS], []),
        (
            ["--base-unit", "0.005", "--chips", FINE_CHIPS],  # rounds to a cent, but its 2 and 3 units to 0.01 each
            [
                "warning: the base unit 0.005 has more than two decimals: the strategy deducts "
                "20 x 0.01 = 0.20 per first bet while the chips on the table make 0.08, so its books will "
                "drift from the table's account"
            ],
        ),
        (
            ["--base-unit", "0.125", "--chips", FINE_CHIPS],
            [
                "warning: the base unit 0.125 has more than two decimals: the strategy deducts "
                "20 x 0.12 = 2.40 per first bet while the chips on the table make 2.52, so its books will "
                "drift from the table's account"
            ],
        ),
    ],
)
def test_good_options_play_with_a_warning_where_the_books_will_drift(tmp_path, options, warned):
    args = play.parse_args(["--out", str(tmp_path), *options])
    assert args.warnings == warned


def test_two_runs_in_the_same_second_get_folders_of_their_own(tmp_path):
    now = datetime.datetime(2026, 12, 23, 20, 15, 7)
    first = command_line.run_folder(str(tmp_path), "Agressive", 7, now)
    second = command_line.run_folder(str(tmp_path), "Agressive", 7, now)
    assert os.path.basename(first) == "20261223-201507-agressive-seed7"
    assert first != second and os.path.isdir(first) and os.path.isdir(second)


def test_one_indentation_for_every_line_the_session_writes():
    out = io.StringIO()
    indented = play.Indented(out)
    indented.write("Agressive mode is applied\nspin 1")
    indented.write(" | bet 2.00\n\r\x1b[Kpause [#....] 05:59 left\r\x1b[Kpause of 6 min over\n")
    assert out.getvalue() == (
        "  Agressive mode is applied\n  spin 1 | bet 2.00\n"
        "\r  \x1b[Kpause [#....] 05:59 left\r  \x1b[Kpause of 6 min over\n"
    )


def test_the_host_says_taking_bets_once_however_often_it_is_asked():
    said = io.StringIO()
    host = host_app.Host(balance=100.0, base_unit=0.1, out_dir="unused", display_stream=said)
    host.speak_message()
    host.speak_message()
    assert said.getvalue() == "host: The table is taking bets; Brevanto starts with the next round.\n"
    assert len(host.spoken) == 2


def test_a_refusal_of_the_exact_odds_is_said_once_in_the_players_words(tmp_path, capsys):
    options = ["--goal", "100000000000", "--mode", "Agressive", "--pause-count", "0", "--target-chance", "50"]
    assert play.main(["--out", str(tmp_path), "--no-display", *options]) == 0
    analysis = capsys.readouterr().out.split("== Analysis")[1]
    assert "2**36" not in analysis and "max_states" not in analysis
    too_large = [line for line in analysis.splitlines() if "68,719,476,736; this goal is larger" in line]
    assert [line.split(":")[0].strip() for line in too_large] == ["No exact odds", "Plan"]
    assert "(nor for 44 of 90 cells of the odds map)" in too_large[0]


def test_the_two_expected_balance_maps_of_the_odds_png_share_one_colour_scale():
    plt = charts._pyplot()
    if plt is None:
        pytest.skip("the charts need matplotlib")
    s = session_settings.check({}, strategy=Brevanto)  # unit 0.1, goal 10, loss limit 60
    m = session_report.odds_map(Brevanto, s)
    fig = charts.odds_figure(plt, m)
    try:
        images = [ax.images[0] for ax in fig.axes if ax.images]
        by_goal, by_loss = (images[i] for i, p in enumerate(charts.ODDS_PANELS) if p[2] == "expected")
        strays = {
            key: max(abs(c["expected"] - 100) for row in m[key] for c in row if c and not c["no_bet"])
            for key in ("by_goal", "by_loss")
        }
        assert strays["by_goal"] > 2 * strays["by_loss"]  # each map alone would get a scale of its own
        reach = strays["by_goal"]
        assert (by_goal.norm.vmin, by_goal.norm.vmax) == pytest.approx((100 - reach, 100 + reach))
        assert (by_loss.norm.vmin, by_loss.norm.vmax) == (by_goal.norm.vmin, by_goal.norm.vmax)
        # The settings' own cell is in both maps (goal 10 of the first, loss limit 60 of the second): one colour.
        row = m["chips"].index(0.1)
        mine = (by_goal.get_array()[row, m["goals"].index(10)], by_loss.get_array()[row, m["losses"].index(60)])
        assert mine[0] == mine[1] and by_goal.to_rgba(mine[0]) == by_loss.to_rgba(mine[1])
    finally:
        plt.close(fig)


def test_ctrl_c_ends_the_demo_with_one_line_and_leaves_no_temporary_or_empty_folder(tmp_path):
    """As in a terminal: the demo waits for real, Ctrl+C comes in the middle of the session."""
    scratch = tmp_path / "tmp"
    scratch.mkdir()
    demo = signals.start(
        [sys.executable, os.path.join(SIMHOST, "play.py"), "--realtime", "60", "--out", str(tmp_path / "out")],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        env={**os.environ, "TMPDIR": str(scratch)},
    )
    assert demo.stdout.readline().strip() == ""  # the header's blank line: the session has begun
    time.sleep(1.0)
    signals.send_ctrl_c(demo)
    out, err = demo.communicate(timeout=60)
    assert demo.returncode == 130
    assert "Traceback" not in err and "KeyboardInterrupt" not in err
    assert out.rstrip().splitlines()[-1] == "Stopped with Ctrl+C."
    assert list(scratch.iterdir()) == []
    assert list((tmp_path / "out").iterdir()) == []  # the run had written nothing: its folder goes


@pytest.mark.parametrize(
    "raw, chips, ending",
    [
        ({"base_unit": "0.125"}, session_settings.CHIPS, "; choose a unit such as 0.1"),
        (
            {"base_unit": "0.05", "mode": "Conservative"},
            (0.05, 0.1, 1),
            "; this table has no 0.01 chip: play Agressive",
        ),
    ],
)
def test_the_pages_refusals_name_its_fields_and_no_option(raw, chips, ending):
    with pytest.raises(session_settings.SettingError) as refusal:
        session_settings.check(raw, browser_demo.LABELS, chips=chips)
    assert str(refusal.value).startswith(f"Base unit {raw['base_unit']}: ") and str(refusal.value).endswith(ending)
    assert refusal.value.key == "base_unit"
