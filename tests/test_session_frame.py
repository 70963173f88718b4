"""A live session's frame: settings, set-up, light wait, display and closing steps."""

from __future__ import annotations

import _thread
import builtins
import json
import locale
import os
import threading

import pytest

import Brevanto
import hostfake
from checks import build_default
from hostfake import Call, Seq

# The suite's wheel is built with no sender address of its own.
SENDER = build_default("BREVANTO_SENDER_ADDRESS")
# The tests' host stand-ins, then the host interface table they are built from.
TESTS = os.path.dirname(os.path.abspath(__file__))
STAND_IN_PATH = [os.path.join(TESTS, "support"), os.path.join(os.path.dirname(TESTS), "simhost")]


def start_session(
    host,
    *,
    number=0,
    live=True,
    mode=None,
    base_unit=1,
    initial_balance=100,
    goal=10,
    max_loss=100,
    casino="Casino_A",
    table="Table_A",
    currency="EUR",
    version="v7",
):
    return Brevanto.Brevanto_Strategy(
        casino, table, currency, base_unit, initial_balance, goal, max_loss, number, "player@example.org", version, live
    )


def write_settings(path, settings):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(settings if isinstance(settings, str) else json.dumps(settings))


def closing_calls(
    spins,
    balances,
    record,
    *,
    live=True,
    result="Won",
    balance=100.0,
    initial=100.0,
    goal=10.0,
    base_unit=1,
    casino="Casino_A",
    table="Table_A",
    currency="EUR",
):
    calls = []
    if live:
        calls += [Call("update_graph", ("Brevanto", spins, balances, 0)), Call("keep_alive", ())]
    calls += [
        Call("format_time", (0,)),
        Call("save_balance", (spins,)),
        Call("save_balance", (balances,)),
        Call("save_data", (record,)),
        Call(
            "send_email",
            (
                casino,
                table,
                "player@example.org",
                result,
                currency,
                base_unit,
                initial,
                balance,
                goal,
                "0:00:00",
                "Brevanto",
            ),
            {"from_addr": SENDER},
        ),
    ]
    if live:
        calls.append(Call("run", ()))
    return calls


class TestWholeCalls:
    def test_settings_from_file_with_display_and_no_progression(self, host, appdata):
        write_settings(appdata, {"pause": "0", "mins": "not looked at", "option_menu_mode": "Manual"})
        assert start_session(host, live=True) is None
        assert host.trace == [
            Call("max_bets", ("Casino_A", "Table_A")),
            Call("is_light", ("Casino_A", "Table_A")),
            Call("LiveGraph", ("Live Stats", "Brevanto", "assets/Rotavia_logo.ico", 100.0)),
            Call("update_graph", ("Brevanto", [0], [100.0], 0)),
            Call("keep_alive", ()),
            *closing_calls(
                [1],
                [100.0],
                ["05/03/2025", "Casino_A", "Brevanto", 1, 100.0, 10.0, 100.0, "Tied", "0:00:00"],
                result="Tied",
            ),
        ]
        assert appdata.read_bytes() == b""

    def test_given_settings_leave_the_file_alone_and_display_off(self, host, appdata):
        start_session(host, number=[0, 0, "Manual"], live=0, goal=0)
        assert host.names() == [
            "max_bets",
            "is_light",
            "format_time",
            "save_balance",
            "save_balance",
            "save_data",
            "send_email",
        ]
        assert host.of("send_email")[0].args[3] == "Won"  # goal 0 is reached at once
        assert not appdata.parent.exists()

    def test_light_wait_mutes_once_and_speaks_twice(self, host):
        host.script("is_light", Seq(True, 1, "yes", False))
        start_session(host, number=[0, 0, "Manual"], live=False)
        assert host.names()[:9] == [
            "max_bets",
            "is_light",
            "mute",
            "speak_message",
            "sleep",
            "speak_message",
            "is_light",
            "is_light",
            "is_light",
        ]
        assert host.of("mute") == [Call("mute", ("Casino_A", "Table_A"))]
        assert host.of("speak_message") == [Call("speak_message", ())] * 2
        assert host.sleeps() == [7.0]

    def test_values_are_rounded_and_opaque_values_passed_through(self, host):
        base_unit, version = object(), ["opaque"]
        base_unit = 0.125
        start_session(
            host,
            number=[0, 0, "Manual"],
            live=False,
            base_unit=base_unit,
            initial_balance=100.005,
            goal=10.125,
            max_loss=50.555,
            version=version,
        )
        [save_data] = host.of("save_data")
        assert save_data.args[0][3:7] == [0.125, 100.0, 10.12, 100.0]
        assert all(type(v) is float for v in save_data.args[0][4:7])
        [email] = host.of("send_email")
        assert email.args[5] is base_unit

    def test_int_money_becomes_float_and_the_date_leads_the_record(self, host):
        start_session(host, number=[0, 0, "Manual"], live=False, initial_balance=250, goal=40)
        record = host.of("save_data")[0].args[0]
        assert record[:3] == ["05/03/2025", "Casino_A", "Brevanto"]
        assert [type(v) for v in record[4:7]] == [float, float, float]

    def test_duration_is_whole_seconds_of_the_clock(self, host):
        host.script("is_light", Seq(True, False))
        start_session(host, number=[0, 0, "Manual"], live=False)
        assert host.of("format_time") == [Call("format_time", (7,))]


class TestBaseUnitThatStakesNothing:
    """A unit that rounds to no cent would place zero (or negative) bets for
    ever: the call refuses it before the clock, the settings file, the host
    or the display is touched."""

    @pytest.fixture
    def clock_reads(self, host, monkeypatch):
        reads = []
        monkeypatch.setattr(host.clock, "time", lambda: reads.append(1) or 1.7e9)
        return reads

    @pytest.mark.parametrize("number", [0, [0, 0, "Agressive"]], ids=["settings-file", "given"])
    @pytest.mark.parametrize(
        "base_unit, shown",
        [
            (0, "0"),
            (-0.0, "-0.0"),
            (-0.1, "-0.1"),
            (0.004, "0.004"),
            (float("nan"), "nan"),
        ],
    )
    def test_is_refused_before_anything(self, host, appdata, clock_reads, number, base_unit, shown):
        settings = json.dumps({"pause": "0", "mins": "0", "option_menu_mode": "Agressive"})
        write_settings(appdata, settings)
        with pytest.raises(
            ValueError,
            match=rf"^Brevanto_Strategy\(\) argument 'base_unit' must be greater than 0 when rounded to 2 decimals, "
            rf"got {shown}$",
        ):
            start_session(host, number=number, base_unit=base_unit)
        assert host.trace == [] and clock_reads == []
        assert appdata.read_text() == settings

    def test_text_is_a_type_error_as_in_the_analysis(self, host):
        with pytest.raises(TypeError):
            start_session(host, number=[0, 0, "Agressive"], base_unit="1")
        with pytest.raises(TypeError):
            Brevanto.Brevanto_Simulator("1", 100, 10, 10)
        assert host.trace == []

    @pytest.mark.parametrize("base_unit, stake", [(0.005, 0.2), (0.006, 0.2), (0.1, 2.0)])
    def test_a_cent_or_more_plays(self, host, base_unit, stake):
        # one bet, a losing spin, then the doubled bet passes the loss limit
        host.script("can_I_bet", lambda casino, table: True)
        host.script("bet_time_closed", lambda casino, table: True)
        host.script("result_check", 7)
        start_session(host, number=[0, 0, "Agressive"], live=False, base_unit=base_unit, max_loss=1.5 * stake)
        assert host.of("find_best_combination")[0].args[3] == round(base_unit * 2, 2)
        record = host.of("save_data")[0].args[0]
        assert record[3] is base_unit
        assert record[6:8] == [round(100 - stake, 2), "Lost"]


class TestResultWord:
    @staticmethod
    def play(host, results, *, max_split, goal=100):
        """Aggressive play with base unit 1 from 100; the table's split limit ends it."""
        host.script("max_bets", [0, max_split])
        host.script("can_I_bet", lambda casino, table: True)
        host.script("bet_time_closed", lambda casino, table: True)
        host.script("result_check", Seq(*results))
        start_session(host, number=[0, 0, "Agressive"], live=False, goal=goal, max_loss=1000)
        return host.of("send_email")[0].args[3], host.of("save_data")[0].args[0][6]

    @pytest.mark.parametrize(
        "results, max_split, expected",
        [
            ([], 1, ("Tied", 100.0)),  # the first bet (split share 2) is refused
            ([7], 3, ("Lost", 80.0)),  # loss, then the 40 bet is refused
            ([0, 0, 0, 0, 7], 3, ("Table Limit", 144.0)),  # 144 - 40 stays above the start
            ([0, 0, 0, 7], 3, ("Lost", 128.0)),  # above the start, but by less than the bet
        ],
    )
    def test_stops(self, host, results, max_split, expected):
        assert self.play(host, results, max_split=max_split) == expected

    def test_goal_reached(self, host):
        assert self.play(host, [0], max_split=50, goal=10) == ("Won", 116.0)


class TestSettingsFile:
    @staticmethod
    def pause_seen(host, appdata, settings, losses):
        """Plays `losses` losing spins; the next bet is refused by the split limit."""
        write_settings(appdata, settings)
        host.script("max_bets", [0, 2**losses])
        host.script("can_I_bet", lambda casino, table: True)
        host.script("bet_time_closed", lambda casino, table: True)
        host.script("result_check", 7)
        start_session(host, number=0, live=True, max_loss=10**6, initial_balance=10**6)
        titles = [c.args[0] for c in host.of("update_graph") if c.args[0].startswith("Pause")]
        return len(host.of("get_base_units")), titles[:1], len(titles)

    @pytest.mark.parametrize("pause", ["0", " ", "", False, None, "00", 0, 0.0, "absent"])
    def test_values_meaning_no_pause_skip_the_minutes(self, host, appdata, pause):
        settings = {"mins": "not a number", "option_menu_mode": "Agressive"}
        if pause != "absent":
            settings["pause"] = pause
        assert self.pause_seen(host, appdata, settings, losses=3) == (0, [], 0)

    @pytest.mark.parametrize(
        "pause, mins, losses, first_title, steps",
        [
            ("4", "10", 4, "Pause: 10:00", 600),
            (4, 10, 4, "Pause: 10:00", 600),
            ("05", "2", 5, "Pause: 02:00", 120),
            (" 3 ", 1.9, 3, "Pause: 01:00", 60),
            (True, "1", 1, "Pause: 01:00", 60),
        ],
    )
    def test_pause_count_and_minutes_are_converted_as_int_does(
        self, host, appdata, pause, mins, losses, first_title, steps
    ):
        settings = {"pause": pause, "mins": mins, "option_menu_mode": "Agressive"}
        assert self.pause_seen(host, appdata, settings, losses) == (1, [first_title], steps)

    @pytest.mark.parametrize(
        "pause, mins, error",
        [
            ("5.0", "1", ValueError),
            ("abc", "1", ValueError),
            ("4", "", ValueError),
            ("4", " ", ValueError),
            ("4", None, TypeError),
            (None, None, None),
        ],
    )
    def test_bad_values_end_the_call_before_any_table_action(self, host, appdata, pause, mins, error):
        write_settings(appdata, {"pause": pause, "mins": mins, "option_menu_mode": "Agressive"})
        host.script("max_bets", [0, 0])  # refuses the first bet, should the call get that far
        host.script("can_I_bet", True)
        if error is None:
            start_session(host)
            assert "max_bets" in host.names()
        else:
            with pytest.raises(error):
                start_session(host)
            assert host.trace == []

    def test_missing_folder_is_created_and_missing_file_is_an_error(self, host, appdata):
        with pytest.raises(FileNotFoundError):
            start_session(host)
        assert appdata.parent.is_dir() and not appdata.exists()
        assert host.trace == []

    def test_bad_json_on_the_first_read_ends_the_call_and_keeps_the_file(self, host, appdata):
        write_settings(appdata, '{"pause": "0",')
        with pytest.raises(json.JSONDecodeError):
            start_session(host)
        assert appdata.read_text() == '{"pause": "0",'

    @staticmethod
    def read_wrapper(monkeypatch, appdata, writes):
        """Substitutes read_data_from_file: before read k the file gets writes[k]."""
        original = Brevanto.read_data_from_file
        reads = []

        def read(path):
            if len(reads) in writes:
                appdata.write_text(writes[len(reads)])
            reads.append(path)
            return original(path)

        monkeypatch.setattr(Brevanto, "read_data_from_file", read)
        return reads

    def test_empty_file_is_read_again_until_settings_arrive_and_they_stay(self, host, appdata, monkeypatch):
        write_settings(appdata, "")
        full = json.dumps({"pause": "0", "mins": "", "option_menu_mode": "Manual"})
        reads = self.read_wrapper(monkeypatch, appdata, {3: "null", 5: full[:9], 7: full[:20], 9: full})
        start_session(host, goal=0)
        assert len(reads) == 10 and set(reads) == {str(appdata)}
        assert appdata.read_text() == full
        assert host.names()[0] == "max_bets"

    def test_text_that_stays_unparsable_while_waiting_ends_the_call(self, host, appdata, monkeypatch):
        write_settings(appdata, "")
        self.read_wrapper(monkeypatch, appdata, {2: "{broken"})
        host.clock.tick = 0.05
        with pytest.raises(json.JSONDecodeError):
            start_session(host)
        assert host.trace == []
        assert appdata.read_text() == "{broken"

    def test_settings_written_by_another_thread_while_the_session_waits(self, host, appdata):
        write_settings(appdata, "")
        text = json.dumps({"pause": "2", "mins": "3", "option_menu_mode": "Manual"})

        def host_form_writes():
            # The form writes in pieces, as a slow writer would.
            for end in (5, 17, len(text)):
                with open(appdata, "w") as f:
                    f.write(text[:end])
            with open(appdata, "w") as f:
                f.write(text)

        ticker = threading.Timer(0.05, host_form_writes)
        ticker.start()
        start_session(host, goal=0)
        ticker.join()
        assert appdata.read_text() == text
        assert host.of("send_email")[0].args[3] == "Won"

    def test_ctrl_c_ends_the_wait(self, host, appdata):
        write_settings(appdata, "")
        timer = threading.Timer(0.05, _thread.interrupt_main)
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            start_session(host)
        timer.join()
        assert host.trace == []

    @pytest.mark.parametrize(
        "roaming",
        ["Users\\Ann Marie\\AppData\\Roaming", "Users/Ann Marie/AppData/Roaming"],
        ids=["backslashes", "slashes"],
    )
    def test_an_appdata_path_as_windows_writes_it(self, host, tmp_path, monkeypatch, roaming):
        """Backslashes and spaces, as Windows names the folder (on Linux the
        backslashes are part of one folder's name): the folder is made there,
        and the settings are read from it and emptied."""
        appdata = str(tmp_path) + os.sep + roaming
        monkeypatch.setenv("APPDATA", appdata)
        folder = os.path.join(appdata, "Orvenna_Roulette")
        with pytest.raises(FileNotFoundError):
            start_session(host)
        assert os.listdir(folder) == []
        settings = os.path.join(folder, "form_data.txt")
        with open(settings, "w") as host_form:
            json.dump({"pause": "0", "mins": "", "option_menu_mode": "Manual"}, host_form)
        start_session(host, goal=0)
        assert host.of("send_email")[0].args[3] == "Won"
        with open(settings, "rb") as emptied:
            assert emptied.read() == b""

    def test_settings_in_the_platforms_encoding_are_read_and_emptied(self, host, appdata, monkeypatch):
        """The host's form writes the file without naming an encoding: cp1252
        on Windows, where "é" and "€" are the bytes E9 and 80 (not UTF-8)."""
        settings = {"pause": "0", "mins": "", "option_menu_mode": "Manual", "casino": "Café Royal €"}
        appdata.parent.mkdir(parents=True)
        appdata.write_bytes(json.dumps(settings, ensure_ascii=False).encode(locale.getpreferredencoding(False)))
        seen = []
        original = Brevanto.process_pause_mins
        monkeypatch.setattr(Brevanto, "process_pause_mins", lambda data: (seen.append(data), original(data))[1])
        start_session(host, goal=0)
        assert seen and all(data == settings for data in seen)
        assert appdata.read_bytes() == b""

    def test_missing_appdata_is_a_key_error(self, host, monkeypatch):
        monkeypatch.delenv("APPDATA", raising=False)
        with pytest.raises(KeyError):
            start_session(host)


class TestErrorsPassUp:
    def test_every_host_and_display_call_can_end_the_call(self, host, appdata, monkeypatch):
        settings = {"pause": "0", "mins": "0", "option_menu_mode": "Manual"}

        def session(fake):
            hostfake.install(fake)
            monkeypatch.setattr(Brevanto, "time", fake.clock)
            fake.script("is_light", Seq(True, False))
            write_settings(appdata, settings)
            start_session(fake)

        reference = hostfake.HostFake()
        session(reference)
        expected = [c for c in reference.trace if c.name != "sleep"]
        for k in range(1, len(expected) + 1):
            fake = hostfake.HostFake()
            error = RuntimeError(f"host failure {k}")
            fake.fail_at(k, error)
            with pytest.raises(RuntimeError) as raised:
                session(fake)
            assert raised.value is error
            assert [c for c in fake.trace if c.name != "sleep"] == expected[:k]
            assert appdata.read_bytes() == b""

    def test_unindexable_split_limit(self, host):
        host.script("max_bets", 5)
        with pytest.raises(TypeError):
            start_session(host, number=[0, 0, "Manual"])
        host.script("max_bets", [1])
        with pytest.raises(IndexError):
            start_session(host, number=[0, 0, "Manual"])


def reads_the_settings(host, appdata):
    write_settings(appdata, {"pause": "0"})
    assert Brevanto.read_data_from_file(str(appdata)) == {"pause": "0"}
    return [(str(appdata),)]


def plays_from_the_settings_file(host, appdata):
    write_settings(appdata, {"pause": "0", "option_menu_mode": "Manual"})
    start_session(host, number=0)
    return [(str(appdata),), (str(appdata), "w")]  # read, then emptied


def pauses(host, appdata):
    chips = [0.5, 0.1, 2.0]
    host.script("get_base_units", chips)
    host.script("max_bets", [0, 2])  # after the one loss the split limit refuses the next bet
    host.script("can_I_bet", lambda casino, table: True)
    host.script("bet_time_closed", lambda casino, table: True)
    host.script("result_check", 7)
    start_session(host, number=[1, 0, "Agressive"], max_loss=10**6, initial_balance=10**6)
    return [(chips,)]  # the smallest chip goes on black in the pause


def says_its_lines(host, appdata):
    host.script("get_base_units", [1.0])
    start_session(host, number=[0, 0, "Agressive"], goal=0)  # won at once, after the mode's line
    Brevanto.Brevanto_Optimal_Base_Unit("c", "t", "USD", 100, 10, 50)
    Brevanto.Brevanto_Percentage(1, 100, 10, 50, False)
    return [
        ("Agressive mode is applied",),
        ("Please wait while calculating the optimal base unit ...",),
        ("Please wait while calculating the probability ...",),
    ]


class TestBuiltinsLookedUpByName:
    """Every built-in the module calls is looked up as a Python function of the
    module finds it: a module global of that name first, then the built-in."""

    @pytest.mark.parametrize(
        "name, use",
        [
            ("open", reads_the_settings),
            ("open", plays_from_the_settings_file),
            ("min", pauses),
            ("print", says_its_lines),
        ],
        ids=["open-read_data_from_file", "open-settings-file-emptied", "min-smallest-chip", "print-its-lines"],
    )
    def test_a_module_global_comes_before_the_builtin(self, host, appdata, monkeypatch, name, use):
        builtin = getattr(builtins, name)
        calls = []

        def recording(*args):
            calls.append(args)
            return builtin(*args)

        monkeypatch.setattr(Brevanto, name, recording, raising=False)
        assert calls == use(host, appdata)


class TestModule:
    def test_functions_and_host_modules(self):
        for name in [
            "round_to_next_multiple_of_0_4",
            "round_to_next_multiple_of_0_04",
            "read_data_from_file",
            "process_pause_mins",
            "Brevanto_Strategy",
        ]:
            assert callable(getattr(Brevanto, name))
        import Live_Graph
        import Rotavia

        assert Brevanto.Rotavia is Rotavia and Brevanto.LiveGraph is Live_Graph.LiveGraph

    def test_build_settings_say_how_the_module_was_built_and_stay_as_built(self):
        settings = Brevanto.build_settings
        assert settings["sender_address"] == SENDER  # the default build; the e-mails carry it (closing_calls)
        assert isinstance(settings["debug_checks"], bool)
        if os.environ.get("BREVANTO_SANITIZED") == "1":  # built with the debug check for pending Python errors
            assert settings["debug_checks"]
        with pytest.raises(TypeError):
            settings["sender_address"] = "other@example.com"
        assert Brevanto.build_settings["sender_address"] == SENDER

    @pytest.mark.parametrize(
        "hidden, message", [("Rotavia", "Rotavia"), ("Live_Graph", "Live_Graph"), ("pyautogui", "pyautogui")]
    )
    def test_import_fails_naming_the_missing_host_module(self, tmp_path, hidden, message):
        import subprocess
        import sys

        code = (
            f"import sys; sys.path[:0] = {STAND_IN_PATH!r}; sys.modules[{hidden!r}] = None\n"
            "try:\n    import Brevanto\nexcept ImportError as e:\n    print('ImportError', e)\n"
        )
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path)
        assert out.stdout.startswith("ImportError") and message in out.stdout

    def test_missing_live_display_class(self, tmp_path):
        import subprocess
        import sys

        code = (
            f"import sys, types; sys.path[:0] = {STAND_IN_PATH!r}\n"
            "sys.modules['Live_Graph'] = types.ModuleType('Live_Graph')\n"
            "try:\n    import Brevanto\nexcept ImportError as e:\n    print('ImportError', e)\n"
        )
        out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=tmp_path)
        assert out.stdout.startswith("ImportError") and "LiveGraph" in out.stdout

    def test_keyword_call_and_argument_errors(self, host):
        Brevanto.Brevanto_Strategy(
            casino="C",
            table="T",
            currency="EUR",
            base_unit=1,
            initial_balance=100,
            goal=0,
            max_loss=10,
            number=[0, 0, "Manual"],
            to_addr="a@b",
            version=1,
            liveStats=False,
        )
        assert host.of("send_email")[0].args[:2] == ("C", "T")
        with pytest.raises(TypeError):
            Brevanto.Brevanto_Strategy("C", "T", "EUR", 1, 100, 0, 10, [0, 0, "Manual"], "a@b", 1)
        with pytest.raises(TypeError):
            Brevanto.Brevanto_Strategy("C", "T", "EUR", 1, 100, 0, 10, [0, 0, "Manual"], "a@b", 1, False, live=1)
