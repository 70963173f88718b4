"""The HTTP side of the host's page: its files, the stream of the sessions' events, and Start.

The server listens on 127.0.0.1 only.  Every request must name this server
as its Host (127.0.0.1 or localhost at its port): a page of another site that
a DNS name was pointed at this address (DNS rebinding) is refused.  That does
not stop a page of another site from posting to http://127.0.0.1:PORT/start
itself, with exactly this Host; so Start (and the planner, /plan, which
takes the same form) also takes only requests that come from this page: an
Origin of this server (or, from a browser that sends no Origin,
Sec-Fetch-Site "same-origin"), and a body sent as application/json, which a
page of another site cannot send without asking first (a preflight that this
server never allows).
"""

from __future__ import annotations

import errno
import json
import os
import socket
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

FILES = {
    "/": ("index.html", "text/html; charset=utf-8"),
    "/index.html": ("index.html", "text/html; charset=utf-8"),
    "/scripts.js": ("scripts.js", "text/javascript; charset=utf-8"),
    "/style.css": ("style.css", "text/css; charset=utf-8"),
}
LARGEST_FORM = 10_000
LAST_EVENT = "closing"  # the server stops after it


class EventLog:
    """Every event of the server's sessions in order; a page that connects (or reloads) gets them all."""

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


class Handler(BaseHTTPRequestHandler):
    server_version = "RotaviaSimulatedHost"
    # The sessions: start(form) and plan(form) -> (status, answer), events, streams, delivered; set on the
    # bound subclass.
    app = None
    folder = ""  # the host's folder, whose page files are served

    def log_message(self, format, *args) -> None:
        pass

    def _own_names(self) -> tuple:
        port = self.server.server_address[1]
        return f"127.0.0.1:{port}", f"localhost:{port}"

    def _host_is_ours(self) -> bool:
        return self.headers.get("Host", "") in self._own_names()

    def _from_our_page(self) -> bool:
        origin = self.headers.get("Origin")
        if origin is not None:
            same = origin in tuple(f"http://{name}" for name in self._own_names())
        else:
            same = self.headers.get("Sec-Fetch-Site") == "same-origin"
        content_type = self.headers.get("Content-Type", "").split(";")[0].strip().lower()
        return same and content_type == "application/json"

    def _send(self, status: int, body: bytes, content_type: str) -> None:
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def _answer(self, status: int, answer: dict) -> None:
        self._send(status, json.dumps(answer).encode(), "application/json")

    def do_GET(self) -> None:
        if not self._host_is_ours():
            return self._answer(403, {"message": "This server answers its own page only."})
        path = urlsplit(self.path).path
        if path == "/events":
            return self._stream()
        if path not in FILES:
            return self._answer(404, {"message": f"No {path} here."})
        name, content_type = FILES[path]
        with open(os.path.join(self.folder, name), "rb") as f:
            self._send(200, f.read(), content_type)

    def do_POST(self) -> None:
        if not self._host_is_ours() or not self._from_our_page():
            return self._answer(403, {"message": "This server takes orders from its own page only."})
        take = {"/start": self.app.start, "/plan": self.app.plan}.get(urlsplit(self.path).path)
        if take is None:
            return self._answer(404, {"message": "Only /start and /plan take a form."})
        try:
            length = int(self.headers.get("Content-Length", "0"))
            if not 0 < length <= LARGEST_FORM:
                raise ValueError("no form, or too large a one")
            form = json.loads(self.rfile.read(length))
            if not isinstance(form, dict):
                raise ValueError("the form is not a set of fields")
        except ValueError as error:
            return self._answer(400, {"message": f"Unreadable form: {error}."})
        self._answer(*take({str(k): str(v) for k, v in form.items()}))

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
                if batch and batch[-1][0] == LAST_EVENT:
                    self.app.delivered.set()
                    return
        except (BrokenPipeError, ConnectionResetError):
            return
        finally:
            self.app.streams -= 1


class LoopbackServer(ThreadingHTTPServer):
    """The port for this server alone.  socketserver sets SO_REUSEADDR, with
    which a socket on Windows may bind a port that another one listens on:
    there the port is taken exclusively instead."""

    if os.name == "nt":
        allow_reuse_address = False

        def server_bind(self) -> None:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_EXCLUSIVEADDRUSE, 1)
            super().server_bind()


def serve(app, folder: str, port: int) -> ThreadingHTTPServer:
    """A server for `app` on 127.0.0.1 (port 0: a free one); not yet started."""
    handler = type("BoundHandler", (Handler,), {"app": app, "folder": folder})
    server = LoopbackServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    return server


def port_in_use(port: int) -> str | None:
    """Why `port` on 127.0.0.1 cannot be served, or None when it can (0 always can)."""
    if port == 0:
        return None
    try:
        probe = LoopbackServer(("127.0.0.1", port), BaseHTTPRequestHandler)
    except OSError as error:
        if error.errno == errno.EADDRINUSE:  # in the same words everywhere (Windows has its own)
            return "Address already in use"
        return error.strerror or str(error)
    probe.server_close()
    return None
