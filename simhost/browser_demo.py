"""The host's page in a browser: choose Brevanto, fill in the form, press Start, watch the session.

    python simhost/browser_demo.py [--realtime 60] [--out out] [--host-folder FOLDER] ...

The host's own folder is a fresh copy of simhost/ui (or --host-folder);
Add_strategy_Brevanto is imported with it as the host's folder, as a packaged
host does, so its drop-down lists Brevanto.  The server answers on 127.0.0.1
only, at a free port.  Start posts the form: Brevanto_Strategy(..., number=0,
...) starts in a worker thread and waits for the settings file, and the server
then writes form_data.txt as the host's form does.  The page follows the
session through server-sent events.  The server stops once the page has the
session's result and analysis, and on Ctrl+C.
"""

from __future__ import annotations

import argparse
import contextlib
import io
import json
import os
import shutil
import signal
import sys
import tempfile
import threading
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

import charts
import command_line
import host_app
import live_session
import session_report
import session_settings
from roulette_table import Clock
from session_settings import table_config

HERE = os.path.dirname(os.path.abspath(__file__))

UI = os.path.join(HERE, "ui")
OPTION = '<option value="Brevanto">Brevanto</option>'
FILES = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/index.html": ("index.html", "text/html; charset=utf-8"),
    "/scripts.js": ("scripts.js", "text/javascript; charset=utf-8"),
    "/style.css": ("style.css", "text/css; charset=utf-8"),
}
# The form's field names (as the host's form stores them) and their labels on the page.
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
}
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
}
READY_SECONDS = 30  # how long Start waits for the session to wait for the settings file
LARGEST_FORM = 10_000


def parse_args(argv=None) -> argparse.Namespace:
    p = command_line.OneLineParser(
        description=__doc__.splitlines()[0],
        epilog=command_line.EPILOG,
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
    raw = p.parse_args(argv)
    try:
        args = argparse.Namespace(**command_line.run_options(raw), open=raw.open)
        args.port = session_settings.whole_number(
            "--port", raw.port, 0, "give a whole number from 0 (a free port) to 65535", largest=65535
        )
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


class EventLog:
    """Every event of the session in order; a page that connects late gets them all."""

    def __init__(self) -> None:
        self.events: list = []
        self.changed = threading.Condition()

    def publish(self, event: str, data: dict) -> None:
        text = json.dumps(data, default=str, allow_nan=False)
        with self.changed:
            self.events.append((event, text))
            self.changed.notify_all()

    def after(self, index: int, timeout: float) -> list:
        with self.changed:
            self.changed.wait_for(lambda: len(self.events) > index, timeout)
            return self.events[index:]


class App:
    def __init__(self, args: argparse.Namespace, strategy, folder: str) -> None:
        self.args, self.strategy, self.folder = args, strategy, folder
        self.events = EventLog()
        self.lock = threading.Lock()
        self.host: host_app.Host | None = None
        self.worker: threading.Thread | None = None
        self.over = threading.Event()  # the session, its result and its analysis are all published
        self.outcome = "no session"
        self.delivered = threading.Event()  # a page has received the last event
        self.streams = 0

    def publish(self, event: str, data: dict) -> None:
        self.events.publish(event, data)

    # ---------------------------------------------------------- Start
    def start(self, form: dict) -> tuple[int, str]:
        if form.get("strategy") != "Brevanto":
            return 400, "Choose Brevanto in the strategy list: this host plays only Brevanto."
        raw = {key: form.get(field, "") for field, key in FORM_FIELDS.items()}
        try:
            s = session_settings.check(raw, LABELS, chips=self.args.chips)
        except session_settings.SettingError as refusal:
            return 400, str(refusal)
        with self.lock:
            if self.host is not None:
                return 409, (
                    "A session is already running: wait for its result (Ctrl+C in the server's terminal stops it)."
                )
            s.seed, s.email = self.args.seed, self.args.email
            run = command_line.run_folder(self.args.out, s.mode, s.seed)
            host = host_app.Host(
                balance=s.balance,
                base_unit=s.base_unit,
                out_dir=run,
                name=s.mode.lower(),
                config=table_config(s),
                seed=s.seed,
                clock=Clock(realtime=True, speed=self.args.realtime),
                mode=s.mode,
                settings=s,
                listeners=[self.publish],
            )
            self.host = host
        # The host keeps the settings file, empty between sessions.
        settings_path = session_settings.settings_file(self.args.appdata)
        open(settings_path, "w").close()
        waiting = threading.Event()
        self.publish(
            "session",
            {
                "settings": {k: getattr(s, k) for k in LABELS},
                "warnings": s.warnings,
                "start": round(s.balance, 2),
                "goal_line": round(s.balance, 2) + round(s.goal, 2),
                "loss_line": round(s.balance, 2) - round(s.max_loss, 2),
                "run_folder": run,
                "settings_file": settings_path,
                "seed": s.seed,
            },
        )
        self.worker = threading.Thread(target=self._play, args=(s, host, waiting), name="Brevanto session", daemon=True)
        self.worker.start()
        if not waiting.wait(READY_SECONDS) or not self.worker.is_alive():
            return 500, "The session did not start waiting for its settings; see the server's terminal."
        session_settings.write_form_data(self.args.appdata, s, s.mode)
        return 202, f"Brevanto is playing {s.mode} on {s.casino} / {s.table}."

    # ---------------------------------------------------------- the session
    def _play(self, s, host: host_app.Host, waiting: threading.Event) -> None:
        try:

            def on_settings_read(count: int) -> None:
                host.check_open()
                if count >= 2:  # the first read found the file empty and emptied it: the session waits
                    waiting.set()

            live_session.play(self.strategy, s, host, live_stats=True, on_settings_read=on_settings_read)
            waiting.set()
            self._report(s, host)
            self.outcome = "played"
        except host_app.HostClosed as closed:
            self.outcome = "stopped"
            self.publish("stopped", {"message": f"The session was ended: {closed}."})
        except Exception as error:  # noqa: BLE001 - shown on the page and in the terminal, then the server stops
            self.outcome = "failed"
            traceback.print_exc()
            self.publish("failed", {"message": f"{type(error).__name__}: {error}"})
        finally:
            waiting.set()
            self.publish("over", {})
            self.over.set()

    def _report(self, s, host: host_app.Host) -> None:
        ending, reason = session_report.end_reason(self.strategy, s, s.mode, host, True)
        summary = session_report.result_summary(host, s, reason)
        with open(host.email_path) as f:
            email = f.read()
        lines = session_report.result_lines(summary, bool(s.warnings))
        self.publish(
            "result",
            dict(
                summary,
                ending=ending,
                lines=lines,
                email=email,
                files={"chart": host.chart_path, "record": host.record_path, "e-mail": host.email_path},
            ),
        )
        print("\n".join(lines), flush=True)
        chips_host = host_app.Host(
            balance=s.balance,
            base_unit=s.base_unit,
            out_dir=host.out_dir,
            name="analysis",
            config=table_config(s),
        )
        with contextlib.redirect_stdout(io.StringIO()):
            analysis = session_report.analysis(self.strategy, s, chips_host)
        odds = session_report.odds_map(self.strategy, s)
        png = charts.save_odds_png(odds, os.path.join(host.out_dir, "odds.png"))
        self.publish("analysis", {"lines": session_report.analysis_lines(analysis), "odds": odds, "png": png})

    def stop(self, reason: str) -> None:
        host = self.host
        if host is not None:
            host.close(reason)
            host.clock.wake()


class Handler(BaseHTTPRequestHandler):
    server_version = "RotaviaSimulatedHost"
    app: App  # set on the subclass that the server makes

    def log_message(self, format, *args) -> None:
        pass

    def _host_is_ours(self) -> bool:
        # Loopback only, and only under this server's own name (no page of another site may post here).
        port = self.server.server_address[1]
        return self.headers.get("Host", "") in (f"127.0.0.1:{port}", f"localhost:{port}")

    def _send(self, status: int, body: bytes, content_type: str) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def _answer(self, status: int, message: str) -> None:
        self._send(status, json.dumps({"message": message}).encode(), "application/json")

    def do_GET(self) -> None:
        if not self._host_is_ours():
            return self._answer(403, "This server answers its own page only.")
        path = urlsplit(self.path).path
        if path == "/events":
            return self._stream()
        if path not in FILES:
            return self._answer(404, f"No {path} here.")
        name, content_type = FILES[path]
        with open(os.path.join(self.app.folder, name), "rb") as f:
            self._send(200, f.read(), content_type)

    def do_POST(self) -> None:
        if not self._host_is_ours():
            return self._answer(403, "This server answers its own page only.")
        if urlsplit(self.path).path != "/start":
            return self._answer(404, "Only /start takes a form.")
        try:
            length = int(self.headers.get("Content-Length", "0"))
            if not 0 < length <= LARGEST_FORM:
                raise ValueError("no form, or too large a one")
            form = json.loads(self.rfile.read(length))
            if not isinstance(form, dict):
                raise ValueError("the form is not a set of fields")
        except ValueError as error:
            return self._answer(400, f"Unreadable form: {error}.")
        self._answer(*self.app.start({str(k): str(v) for k, v in form.items()}))

    def _stream(self) -> None:
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        index = int(self.headers.get("Last-Event-ID", "-1")) + 1
        self.app.streams += 1
        try:
            while True:
                batch = self.app.events.after(index, timeout=15)
                if not batch:
                    self.wfile.write(b": still here\n\n")
                for event, text in batch:
                    self.wfile.write(f"id: {index}\nevent: {event}\ndata: {text}\n\n".encode())
                    index += 1
                self.wfile.flush()
                if batch and batch[-1][0] == "over":
                    self.app.delivered.set()
                    return
        except (BrokenPipeError, ConnectionResetError):
            return
        finally:
            self.app.streams -= 1


def serve(args: argparse.Namespace, strategy, folder: str) -> tuple[ThreadingHTTPServer, App]:
    app = App(args, strategy, folder)
    handler = type("BoundHandler", (Handler,), {"app": app})
    server = ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    server.daemon_threads = True
    return server, app


def main(argv=None) -> int:
    args = parse_args(argv)
    if args.check_only:
        return 0
    args.appdata = args.appdata or tempfile.mkdtemp(prefix="brevanto-appdata-")
    os.environ["APPDATA"] = args.appdata
    os.makedirs(os.path.dirname(session_settings.settings_file(args.appdata)), exist_ok=True)
    open(session_settings.settings_file(args.appdata), "w").close()
    folder = prepare_host_folder(args.host_folder or tempfile.mkdtemp(prefix="brevanto-host-"))
    said = install_strategy(folder)
    listed = options_listed(folder)
    if listed == 0:
        print(f"The installer did not list Brevanto in {os.path.join(folder, 'index.html')}: {said}", file=sys.stderr)
        return 1
    import Brevanto

    server, app = serve(args, Brevanto, folder)
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    print(f"Brevanto on the simulated host's page: {url}", flush=True)
    print(f"  host folder: {folder} (index.html lists Brevanto {'once' if listed == 1 else f'{listed} times'})")
    print(f"  settings file: {session_settings.settings_file(args.appdata)}")
    print(f"  each run's files: a new folder under {args.out}/")
    print(
        "Open the address in a browser, choose Brevanto, fill in the form and press Start. Ctrl+C stops the server.",
        flush=True,
    )
    threading.Thread(target=server.serve_forever, name="page server", daemon=True).start()
    if args.open:
        import webbrowser

        webbrowser.open(url)
    # Ctrl+C stops the server even when started from a shell that ignores it for background jobs.
    signal.signal(signal.SIGINT, signal.default_int_handler)
    code = 0
    try:
        app.over.wait()
        # Let the page receive the last event before the server goes.
        if app.streams:
            app.delivered.wait(5)
        print("The session is over; the server has stopped.", flush=True)
        code = 0 if app.outcome == "played" else 1
    except KeyboardInterrupt:
        app.stop("the server was stopped with Ctrl+C")
        if app.worker is not None:
            app.worker.join(5)
        print("\nStopped with Ctrl+C.", flush=True)
        code = 130
    finally:
        server.shutdown()
        server.server_close()
    return code


if __name__ == "__main__":
    sys.exit(main())
