"""Brevanto plays whole live sessions on the simulated table; the table's audit must stay clean."""

from __future__ import annotations

import io
import os

import pytest

import Brevanto
import play
import session_report

SEEDS = range(40)
FINE_CHIPS = "0.01,0.05,0.1,0.5,1,5,25,100"
SETTINGS = {
    "unit 0.1": [],
    "unit 1, larger balance": ["--base-unit", "1", "--balance", "1000", "--goal", "50", "--max-loss", "600"],
    "unit 0.05, fine chips": ["--base-unit", "0.05", "--chips", FINE_CHIPS],
    "unit 0.125 drifts": ["--base-unit", "0.125", "--chips", FINE_CHIPS],
    "instant table": ["--table", "Instant Roulette"],
}


PAUSE_RULES = {
    "Agressive": "a pause of 6 min after every 2 losing spins (counted until the balance is back at its best)",
    "Conservative": "a pause of 6 min after every 2 losing spins, and again after each winning spin that follows "
    "them, up to the next losing spin (counted until the balance is back at its best)",
}


def play_one(tmp_path, monkeypatch, mode, seed, extra):
    appdata = tmp_path / f"appdata-{seed}"
    monkeypatch.setenv("APPDATA", str(appdata))
    args = play.parse_args(
        [
            "--seed",
            str(seed),
            "--out",
            str(tmp_path / f"out-{seed}"),
            "--appdata",
            str(appdata),
            "--pause-count",
            "2",
            "--pause-minutes",
            "6",
            *extra,
        ]
    )
    args.chart = False
    display = io.StringIO()
    return play.play_session(Brevanto, args, mode, stream=display), display.getvalue()


@pytest.mark.parametrize("mode", play.MODES)
@pytest.mark.parametrize("settings", SETTINGS, ids=list(SETTINGS))
def test_sessions_for_many_seeds_leave_no_audit_difference_beyond_drift(tmp_path, monkeypatch, mode, settings):
    problems, pauses, black_and_undo, drifted, endings = [], 0, 0, 0, set()
    for seed in SEEDS:
        host, display = play_one(tmp_path, monkeypatch, mode, seed, SETTINGS[settings])
        ending, reason = session_report.end_reason(Brevanto, host.settings, mode, host, True)
        endings.add(ending)
        if ending == "unexplained":
            problems.append((seed, reason))
        spins_list, balances_list = host.saved_lists
        settled = spins_list[-1] - 1
        played = [s for s in host.table.spins if s.chips]
        record = host.record
        if host.audit.faults or host.table.refused:
            problems.append((seed, [str(f) for f in host.audit.faults], host.table.refused))
        if settled != len(played) or host.counts.get("result_check", 0) != settled:
            problems.append((seed, f"{settled} settlements for {len(played)} spins carrying chips"))
        if record[7] not in ("Won", "Lost", "Tied", "Table Limit") or record[6] != balances_list[-1]:
            problems.append((seed, "record", record))
        if not os.path.exists(host.email_path) or (host.pauses and "pause [" not in display):
            problems.append((seed, "e-mail or display"))
        pauses += host.pauses
        black_and_undo += host.counts.get("click_on_black", 0)
        drifted += any(f.drift for f in host.audit.findings)
        assert host.audit.checked >= settled
    assert problems == []
    assert pauses > 0, "no session paused: the pause path went untested"
    if "instant" not in settings:
        assert black_and_undo > 0, "no long pause kept the table awake"
    assert (drifted > 0) == ("drifts" in settings)
    assert {"goal", "loss limit"} <= endings


@pytest.mark.parametrize("mode", play.MODES)
def test_the_header_states_the_pause_rule_that_the_mode_plays(tmp_path, monkeypatch, mode):
    """Both modes count the losing spins until the balance is back at its best; Conservative also
    pauses after a winning spin that leaves the count at a multiple of the pause count."""
    after = {"a loss": 0, "a win": 0}
    for seed in range(12):
        host, _ = play_one(tmp_path, monkeypatch, mode, seed, [])
        played = [s for s in host.table.spins if s.chips]
        for x in host.pause_marks:  # a pause before the bet that follows spin x
            after["a win" if played[x - 1].returned else "a loss"] += 1
    assert after["a loss"] > 0
    assert (after["a win"] > 0) == (mode == "Conservative")
    header = play.session_header(Brevanto, host.settings, mode)[2]
    assert header == f"  pauses: {PAUSE_RULES[mode]}"
    assert ("after each winning spin" in header) == (after["a win"] > 0)


def test_the_command_plays_both_modes_and_says_where_everything_went(tmp_path, monkeypatch, capsys):
    pytest.importorskip("matplotlib")
    monkeypatch.setenv("APPDATA", str(tmp_path / "appdata"))
    code = play.main(["--out", str(tmp_path / "out"), "--appdata", str(tmp_path / "appdata"), "--no-analysis"])
    out = capsys.readouterr().out
    assert code == 0
    (run,) = (tmp_path / "out").iterdir()
    assert run.name.endswith("-both-seed1")
    for mode in ("agressive", "conservative"):
        assert os.path.getsize(run / f"{mode}-balance.png") > 0
        assert f"chart:  {run / f'{mode}-balance.png'}" in out
        assert f"e-mail: {run / f'{mode}-email.txt'}" in out
    assert out.count("audit: clean") == 2
    assert len((run / "sessions.csv").read_text().splitlines()) == 3  # the header, then one line per session
    assert (tmp_path / "appdata" / "Orvenna_Roulette" / "form_data.txt").read_text() == ""
    sessions = out.split("\n== ")[1:]
    assert [s.split(" session")[0] for s in sessions] == ["Agressive", "Conservative"]
    for session, mode in zip(sessions, ("Agressive", "Conservative"), strict=True):
        body = [line for line in session.split("\nrecord:")[0].splitlines()[1:] if line]
        assert all(line.startswith("  ") for line in body), body
        # The strategy's own line and the host's are indented like the rest, once.
        assert f"  {mode} mode is applied" in body
        assert (
            sum(line == "  host: The table is taking bets; Brevanto starts with the next round." for line in body) == 1
        )
        assert f"  pauses: {PAUSE_RULES[mode]}" in body
        assert any(line.startswith("  spin  level") and "balance before bet" in line for line in body)
        assert sum(line.startswith("  Ended: ") for line in body) == 1
