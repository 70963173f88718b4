"""The host's page in a browser: choose Brevanto, fill in the form, press Start, watch the session.

    python simhost/browser_demo.py [--realtime 60] [--out out] [--host-folder FOLDER] [--once] ...

The host's own folder is a fresh copy of simhost/ui (or --host-folder);
Add_strategy_Brevanto is imported with it as the host's folder, as a packaged
host does, so its drop-down lists Brevanto.  The server answers on 127.0.0.1
only, at a free port (page_server.py).  Start posts the form:
Brevanto_Strategy(..., number=0, ...) starts in a worker thread and waits for
the settings file, and the server then writes form_data.txt as the host's form
does.  The page follows the sessions through server-sent events.  After a
result, Start plays again; the server keeps every session of its run for the
page, and stops on Ctrl+C (with --once: when the page has the first
session's result and analysis).
"""

from __future__ import annotations

import argparse
import contextlib
import io
import os
import shutil
import signal
import sys
import tempfile
import threading
import traceback

import charts
import command_line
import host_app
import live_session
import page_server
import planner
import session_report
import session_settings
from roulette_table import Clock
from session_settings import table_config

HERE = os.path.dirname(os.path.abspath(__file__))

UI = os.path.join(HERE, "ui")
OPTION = '<option value="Brevanto">Brevanto</option>'
# The form's field names (as the host's form stores them, and the demo's own seed and
# target chance) and the settings they give.
FORM_FIELDS = {
    "casino": "casino",
    "table": "table",
    "currency": "currency",
    "base_unit": "base_unit",
    "balance": "balance",
    "goal": "goal",
    "max_loss": "max_loss",
    "pause": "pause_count",
    "mins": "pause_minutes",
    "option_menu_mode": "mode",
    "target_chance": "target_chance",
}
FIELD_OF = {key: field for field, key in FORM_FIELDS.items()}
LABELS = {
    "casino": "Casino",
    "table": "Table",
    "currency": "Currency",
    "base_unit": "Base unit",
    "balance": "Balance",
    "goal": "Goal",
    "max_loss": "Loss limit",
    "pause_count": "Pause count",
    "pause_minutes": "Pause minutes",
    "mode": "Mode",
    "target_chance": "Target chance",
}
SHOWN = (
    "casino",
    "table",
    "currency",
    "base_unit",
    "balance",
    "goal",
    "max_loss",
    "pause_count",
    "pause_minutes",
    "mode",
)
READY_SECONDS = 30  # how long Start waits for the session to wait for the settings file
PLANS_KEPT = 32  # the planner's answers remembered, for a player who types back and forth


def parse_args(argv=None) -> argparse.Namespace:
    p = command_line.OneLineParser(
        description=__doc__.splitlines()[0],
        epilog=f"{command_line.EPILOG}\n\n{command_line.IN_THE_TERMINAL}",
        formatter_class=argparse.RawDescriptionHelpFormatter,
    )
    command_line.add_run_options(
        p,
        "60",
        "how many times faster than the table's clock the session plays "
        "(default: %(default)s, a minute at the table a second)",
    )
    add = p.add_argument
    add(
        "--host-folder",
        metavar="FOLDER",
        help="the host's folder; simhost/ui is copied there when it holds no index.html, and an existing one "
        "is used as it is, as by a host started again (default: a fresh temporary copy)",
    )
    add("--port", default="0", help="port on 127.0.0.1 (default: a free one)")
    add("--open", action="store_true", help="open the page in the default browser")
    add("--once", action="store_true", help="stop once the page has the first session's result and analysis")
    raw = p.parse_args(argv)
    try:
        args = argparse.Namespace(**command_line.run_options(raw), open=raw.open, once=raw.once)
        args.port = session_settings.whole_number(
            "--port", raw.port, 0, "give a whole number from 0 (a free port) to 65535", largest=65535
        )
        busy = page_server.port_in_use(args.port)
        if busy:
            session_settings.refuse("--port", raw.port, f"{busy.lower()}; give another port, or 0 for a free one")
        args.host_folder = (
            session_settings.writable_folder("--host-folder", raw.host_folder) if raw.host_folder else None
        )
    except session_settings.SettingError as refusal:
        p.exit(2, f"{p.prog}: {refusal}\n")
    return args


def prepare_host_folder(folder: str) -> str:
    """The host's UI files in `folder`: copied from simhost/ui unless it already has an index.html."""
    os.makedirs(folder, exist_ok=True)
    if not os.path.exists(os.path.join(folder, "index.html")):
        for name in os.listdir(UI):
            shutil.copy2(os.path.join(UI, name), folder)
    return folder


def install_strategy(folder: str) -> str:
    """Imports Add_strategy_Brevanto as a packaged host does, with `folder` as the host's own files.

    Returns what the installer printed (nothing when it edited the page, or
    left it as it was).
    """
    sys._MEIPASS = folder
    try:
        with contextlib.redirect_stdout(io.StringIO()) as said:
            import Add_strategy_Brevanto  # noqa: F401
    finally:
        del sys._MEIPASS
    return said.getvalue().strip()


def options_listed(folder: str) -> int:
    with open(os.path.join(folder, "index.html")) as f:
        return sum(OPTION in line for line in f)


class Refusal(Exception):
    """A form the server does not play: the message, and the form's field it is about."""

    def __init__(self, message: str, field: str | None = None) -> None:
        super().__init__(message)
        self.field = field


class App:
    """The sessions of this server, one at a time, and the events the page follows them by."""

    def __init__(self, args: argparse.Namespace, strategy) -> None:
        self.args, self.strategy = args, strategy
        self.events = page_server.EventLog()
        self.lock = threading.Lock()
        self.sessions = 0
        self.run_folders: list[str] = []  # one a session, in the order they started
        self.host: host_app.Host | None = None
        self.worker: threading.Thread | None = None
        self.first_over = threading.Event()  # the first session, its result and its analysis are published
        self.outcome = "no session"
        self.streams = 0  # pages following the events
        self.delivered = threading.Event()  # a page has received the last event
        self.plan_lock = threading.Lock()
        self.plans: dict = {}  # the planner's latest answers, by the settings they are for

    def publish(self, event: str, data: dict) -> None:
        self.events.publish(event, data)

    # ---------------------------------------------------------- Start
    def settings(self, form: dict, to_play: bool = True):
        """The form's settings, checked; a Refusal names the field.  The planner
        answers for Brevanto whichever strategy the list shows (`to_play` False)."""
        if to_play and form.get("strategy") != "Brevanto":
            raise Refusal("Choose Brevanto in the strategy list: this host plays only Brevanto.", "strategy")
        raw = {key: form.get(field, "") for field, key in FORM_FIELDS.items()}
        try:
            s = session_settings.check(raw, LABELS, chips=self.args.chips, strategy=self.strategy)
            s.seed = session_settings.whole_number(
                "Seed", form.get("seed", self.args.seed), None, "give a whole number, such as 7"
            )
        except session_settings.SettingError as refusal:
            raise Refusal(str(refusal), FIELD_OF.get(refusal.key, "seed")) from None
        s.email = self.args.email
        s.form = {field: form.get(field, "") for field in ("strategy", *FORM_FIELDS, "seed")}
        return s

    def start(self, form: dict) -> tuple[int, dict]:
        """(202, the session started) or (200, a refusal the page shows): a refusal is an answer, not an error."""
        try:
            s = self.settings(form)
        except Refusal as refusal:
            return 200, {"ok": False, "message": str(refusal), "field": refusal.field}
        with self.lock:
            if self.host is not None:
                return 200, {
                    "ok": False,
                    "message": "A session is already running: wait for its result (Ctrl+C in the server's terminal "
                    "stops the server).",
                }
            self.sessions += 1
            number = self.sessions
            self.host = self._new_host(s, number)
        waiting = threading.Event()
        self._announce(s, number)
        self.worker = threading.Thread(
            target=self._play, args=(s, self.host, number, waiting), name=f"Brevanto session {number}", daemon=True
        )
        self.worker.start()
        if not waiting.wait(READY_SECONDS) or not self.worker.is_alive():
            return 200, {
                "ok": False,
                "message": "The session did not start waiting for its settings; see the server's terminal.",
            }
        session_settings.write_form_data(self.args.appdata, s, s.mode)
        return 202, {
            "ok": True,
            "message": f"Brevanto is playing {s.mode} on {s.casino} / {s.table}.",
            "session": number,
        }

    # ---------------------------------------------------------- the planner
    def plan(self, form: dict) -> tuple[int, dict]:
        """(200, the planner's lines and curve for the form as it stands) or (200, a refusal naming
        the field): the page asks while the player types, before or between sessions."""
        try:
            s = self.settings(form, to_play=False)
            if s.target_chance is None:
                raise Refusal(
                    "Target chance is empty: type the chance of the goal to plan for, such as 75", "target_chance"
                )
        except Refusal as refusal:
            return 200, {"ok": False, "message": str(refusal), "field": refusal.field}
        return 200, self._planned(s)

    def _planned(self, s) -> dict:
        """The planner's answer for the settings `s`: {"ok", "lines", "plan"}.  One search at a time,
        and a form seen before (typed again, or played after the page asked) is answered from memory."""
        key = (s.base_unit, s.balance, s.goal, s.max_loss, s.target_chance, tuple(s.chips))
        with self.plan_lock:
            if key not in self.plans:
                p = planner.plan(self.strategy, s, s.target_chance)
                lines = planner.plan_lines(p, lambda why: session_report.exact_words(why, s))
                if len(self.plans) >= PLANS_KEPT:
                    self.plans.pop(next(iter(self.plans)))
                self.plans[key] = {"ok": True, "lines": lines, "plan": p}
            return self.plans[key]

    def _new_host(self, s, number: int) -> host_app.Host:
        run = command_line.run_folder(self.args.out, s.mode, s.seed)
        self.run_folders.append(run)
        return host_app.Host(
            balance=s.balance,
            base_unit=s.base_unit,
            out_dir=run,
            name=s.mode.lower(),
            config=table_config(s),
            seed=s.seed,
            clock=Clock(realtime=True, speed=self.args.realtime),
            mode=s.mode,
            settings=s,
            listeners=[lambda event, data: self.publish(event, dict(data, session=number))],
        )

    def _announce(self, s, number: int) -> None:
        # The host keeps the settings file, empty between sessions.
        settings_path = session_settings.settings_file(self.args.appdata)
        open(settings_path, "w").close()
        self.publish(
            "session",
            {
                "session": number,
                "form": s.form,
                "settings": {k: getattr(s, k) for k in SHOWN},
                "seed": s.seed,
                "warnings": s.warnings,
                "pause_rule": session_settings.pause_meaning(s.pause_count, s.pause_minutes, s.mode),
                "start": round(s.balance, 2),
                "goal_line": round(s.balance, 2) + round(s.goal, 2),
                "loss_line": round(s.balance, 2) - round(s.max_loss, 2),
                "run_folder": self.host.out_dir,
                "settings_file": settings_path,
            },
        )

    # ---------------------------------------------------------- the session
    def _play(self, s, host: host_app.Host, number: int, waiting: threading.Event) -> None:
        try:

            def on_settings_read(count: int) -> None:
                host.check_open()
                if count >= 2:  # the first read found the file empty and emptied it: the session waits
                    waiting.set()

            live_session.play(self.strategy, s, host, live_stats=True, on_settings_read=on_settings_read)
            waiting.set()
            self._report(s, host, number)
            self.outcome = "played"
        except host_app.HostClosed as closed:
            self.outcome = "stopped"
            self.publish("stopped", {"session": number, "message": f"The session was ended: {closed}."})
        except Exception as error:  # noqa: BLE001 - shown on the page and in the terminal
            self.outcome = "failed"
            traceback.print_exc()
            self.publish("failed", {"session": number, "message": f"{type(error).__name__}: {error}"})
        finally:
            waiting.set()
            with self.lock:
                self.host = None
            self.publish("over", {"session": number, "once": self.args.once})
            self.first_over.set()

    def _report(self, s, host: host_app.Host, number: int) -> None:
        ending, reason = session_report.end_reason(self.strategy, s, s.mode, host, True)
        summary = session_report.result_summary(host, s, reason)
        with open(host.email_path) as f:
            email = f.read()
        lines = session_report.result_lines(summary, bool(s.warnings))
        files = {"chart": host.chart_path, "record": host.record_path, "e-mail": host.email_path}
        self.publish(
            "result",
            dict(summary, session=number, mode=s.mode, ending=ending, lines=lines, email=email, files=files),
        )
        print(f"Session {number} ({s.mode}): " + "\n  ".join(lines), flush=True)
        self.publish("analysis", dict(self._analysis(s, host), session=number))

    def _analysis(self, s, host: host_app.Host) -> dict:
        chips_host = host_app.Host(
            balance=s.balance, base_unit=s.base_unit, out_dir=host.out_dir, name="analysis", config=table_config(s)
        )
        with contextlib.redirect_stdout(io.StringIO()):
            analysis = session_report.analysis(self.strategy, s, chips_host)
        odds = session_report.odds_map(self.strategy, s)
        lines = session_report.analysis_lines(analysis, s, odds)
        plan_png = None
        if s.target_chance is not None:
            planned = self._planned(s)
            lines += planned["lines"]
            plan_png = charts.save_plan_png(planned["plan"], os.path.join(host.out_dir, "plan.png"))
        png = charts.save_odds_png(odds, os.path.join(host.out_dir, "odds.png"))
        return {"lines": lines, "odds": odds, "png": png, "plan_png": plan_png}

    def stop(self, reason: str) -> None:
        host = self.host
        if host is not None:
            host.close(reason)
            host.clock.wake()

    def close(self, message: str, wait: float) -> None:
        """The last event: the page stops following; waits up to `wait` s for a page to receive it."""
        self.publish(page_server.LAST_EVENT, {"message": message})
        if self.streams:
            self.delivered.wait(wait)


def _wait(event: threading.Event) -> None:
    """event.wait(), in steps: on Windows Ctrl+C cannot end a wait without a timeout."""
    while not event.wait(0.2):
        pass


def _wait_for_the_end(app: App) -> tuple[int, str]:
    """Until the first session is over (--once) or Ctrl+C: the exit code and the last words."""
    try:
        if app.args.once:
            _wait(app.first_over)
            app.close("The session is over; the server has stopped.", wait=5)
            return (0 if app.outcome == "played" else 1), "The session is over; the server has stopped."
        _wait(threading.Event())
    except KeyboardInterrupt:
        _stop_the_session(app, "the server was stopped with Ctrl+C")
        app.close("The server was stopped with Ctrl+C.", wait=1)
    except SystemExit:  # a plain kill: the session ends first, as on Ctrl+C
        _stop_the_session(app, "the server was stopped")
        raise
    return 130, "\nStopped with Ctrl+C."


def _stop_the_session(app: App, reason: str) -> None:
    """Ends a session still playing before the process ends: its thread, left in the
    middle of a call into the module, would be cut off by the interpreter's exit."""
    app.stop(reason)
    if app.worker is not None:
        app.worker.join(5)
    for folder in app.run_folders:  # a session stopped before it wrote anything
        command_line.remove_if_empty(folder)


def _introduce(server, args, folder: str, listed: int) -> None:
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    print(f"Brevanto on the simulated host's page: {url}", flush=True)
    print(f"  host folder: {folder} (index.html lists Brevanto {'once' if listed == 1 else f'{listed} times'})")
    print(f"  settings file: {session_settings.settings_file(args.appdata)}")
    print(f"  each run's files: a new folder under {args.out}/")
    stops = "once the first session is over" if args.once else "on Ctrl+C"
    print(
        f"Open the address in a browser, choose Brevanto, fill in the form and press Start; the server stops {stops}.",
        flush=True,
    )
    if args.open:
        import webbrowser

        webbrowser.open(url)


def _serve(args, strategy, folder: str, listed: int) -> int:
    app = App(args, strategy)
    server = page_server.serve(app, folder, args.port)
    _introduce(server, args, folder, listed)
    threading.Thread(target=server.serve_forever, name="page server", daemon=True).start()
    try:
        code, words = _wait_for_the_end(app)
        print(words, flush=True)
        return code
    finally:
        server.shutdown()
        server.server_close()


def _terminated(signum, frame):
    raise SystemExit(128 + signum)


def main(argv=None) -> int:
    args = parse_args(argv)
    if args.check_only:
        return 0
    # Ctrl+C stops the server even when started from a shell that ignores it for background jobs;
    # a plain kill ends it as an exit does, so that its temporary folders go too.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, _terminated)
    made = []  # the temporary folders of this run, removed at its end
    try:
        if args.appdata is None:
            args.appdata = tempfile.mkdtemp(prefix="brevanto-appdata-")
            made.append(args.appdata)
        os.environ["APPDATA"] = args.appdata
        os.makedirs(os.path.dirname(session_settings.settings_file(args.appdata)), exist_ok=True)
        open(session_settings.settings_file(args.appdata), "w").close()
        if args.host_folder is None:
            made.append(tempfile.mkdtemp(prefix="brevanto-host-"))
        folder = prepare_host_folder(args.host_folder or made[-1])
        said = install_strategy(folder)
        listed = options_listed(folder)
        if listed == 0:
            print(
                f"The installer did not list Brevanto in {os.path.join(folder, 'index.html')}: {said}", file=sys.stderr
            )
            return 1
        import Brevanto

        return _serve(args, Brevanto, folder, listed)
    except KeyboardInterrupt:
        print("\nStopped with Ctrl+C.", flush=True)
        return 130
    finally:
        for path in made:
            shutil.rmtree(path, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
