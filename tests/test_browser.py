"""The host's page in a real browser (headless chromium through selenium), and its server.

The browser tests need Debian's chromium and chromium-driver and the selenium
package; nox -s tests (scripts/test.sh) installs them when missing.  Without them the tests
are skipped, except where BREVANTO_BROWSER_TESTS=required (CI), where that is
a failure.
"""

from __future__ import annotations

import csv
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

import browser_demo
import signals

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIMHOST = os.path.join(ROOT, "simhost")

# Debian's chromium and its driver; on Windows, the chrome.exe and chromedriver.exe that these name.
WINDOWS = sys.platform == "win32"
CHROMIUM = os.environ.get("BREVANTO_CHROMIUM", "" if WINDOWS else "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("BREVANTO_CHROMEDRIVER", "" if WINDOWS else "/usr/bin/chromedriver")
# The screenshots go with the test session's other output (nox -s tests sets
# BREVANTO_TEST_OUTPUT), else into a temporary folder of pytest's.
OUTPUT = os.environ.get("BREVANTO_TEST_OUTPUT")
FORM = {
    "strategy": "Brevanto",
    "casino": "Demo Casino",
    "table": "European Roulette",
    "currency": "USD",
    "base_unit": "0.1",
    "balance": "100",
    "goal": "10",
    "max_loss": "60",
    "pause": "2",
    "mins": "6",
    "option_menu_mode": "Agressive",
}
# What the sanitizer run preloads into the interpreter must not reach the browser.
NOT_FOR_THE_BROWSER = ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")


class Server:
    """The demo's page server in a process of its own, as `bash scripts/demo.sh --browser` starts it."""

    def __init__(self, tmp_path, *options: str) -> None:
        self.out = tmp_path / "out"
        self.appdata = tmp_path / "appdata"
        command = [
            sys.executable,
            os.path.join(SIMHOST, "browser_demo.py"),
            "--out",
            str(self.out),
            "--appdata",
            str(self.appdata),
            *options,
        ]
        self.process = signals.start(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.said = []
        for line in self.process.stdout:
            self.said.append(line)
            found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
            if found:
                self.url, self.port = found.group(0), int(found.group(1))
            if line.startswith("Open the address"):  # the last line of its introduction
                break
        else:
            raise AssertionError("the server did not start:\n" + "".join(self.said))

    def request(self, method: str, path: str, body=None, host: str | None = None, headers: dict | None = None):
        """A request as the page's own script sends it, unless other headers are given."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        sent = {"Host": host or f"127.0.0.1:{self.port}", "Content-Type": "application/json", "Origin": self.url[:-1]}
        sent.update(headers or {})
        sent = {k: v for k, v in sent.items() if v is not None}
        text = body if isinstance(body, str) else json.dumps(body) if body is not None else None
        connection.request(method, path, text, sent)
        answer = connection.getresponse()
        return answer.status, json.loads(answer.read() or b"{}")

    def folder(self) -> str:
        """The host's folder the server made, as it said."""
        return next(line.split(": ")[1].split(" (")[0] for line in self.said if "host folder:" in line)

    def finish(self) -> tuple[int, str]:
        """Waits for the server to stop by itself; its exit code and everything it printed."""
        rest, _ = self.process.communicate(timeout=300)
        return self.process.returncode, "".join(self.said) + rest

    def kill(self) -> None:
        """Ends a server still running, as a plain kill does (it removes its temporary folders)."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.communicate()


@pytest.fixture
def server(tmp_path):
    started = []

    def start(*options: str) -> Server:
        started.append(Server(tmp_path, *options))
        return started[-1]

    yield start
    for s in started:
        s.kill()


def test_the_server_answers_on_loopback_only_refuses_a_second_start_and_stops_on_ctrl_c(server):
    s = server("--realtime", "1")  # real time: the session is still playing when the second Start comes
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.2", s.port), timeout=10)
    assert s.request("GET", "/", host="brevanto.example")[0] == 403
    assert s.request("GET", "/../../etc/passwd")[0] == 404
    # A refusal is an answer the page shows, naming the form's field: no error status.
    assert s.request("POST", "/start", dict(FORM, base_unit="0")) == (
        200,
        {
            "ok": False,
            "message": "Base unit 0: a base unit must be a positive amount of money, such as 0.1",
            "field": "base_unit",
        },
    )
    assert s.request("POST", "/start", dict(FORM, mins=""))[1]["message"].startswith("Pause minutes is empty: ")
    # The page has no chips to choose: its refusal offers what the form can change, never an option.
    unit = s.request("POST", "/start", dict(FORM, base_unit="0.125"))[1]
    assert unit["field"] == "base_unit" and unit["message"].endswith("choose a unit such as 0.1")
    assert s.request("POST", "/start", dict(FORM, strategy="Castivar"))[1]["field"] == "strategy"
    assert s.request("POST", "/start", FORM) == (
        202,
        {"ok": True, "message": "Brevanto is playing Agressive on Demo Casino / European Roulette.", "session": 1},
    )
    status, answer = s.request("POST", "/start", FORM)
    assert (status, answer["ok"], answer["message"].split(":")[0]) == (200, False, "A session is already running")
    folder = s.folder()
    assert os.path.isdir(folder)
    signals.send_ctrl_c(s.process)
    code, said = s.finish()
    assert code == 130 and said.rstrip().splitlines()[-1] == "Stopped with Ctrl+C."
    assert "Traceback" not in said
    assert not os.path.exists(folder)  # the temporary host folder goes with the server
    assert list(s.out.iterdir()) == []  # and so does the stopped session's run folder, still empty


CROSS_SITE = {
    "a form of another site": {"Origin": "http://evil.example", "Content-Type": "text/plain"},
    "a script of another site, as JSON": {"Origin": "http://evil.example"},
    "no Origin, from another site": {"Origin": None, "Sec-Fetch-Site": "cross-site"},
    "no Origin, nothing said": {"Origin": None},
    "our Origin, but not JSON": {"Content-Type": "text/plain"},
}


def test_start_and_the_planner_take_orders_from_their_own_page_only(server):
    s = server("--realtime", "1")
    for path in ("/start", "/plan"):
        for what, headers in CROSS_SITE.items():
            status, answer = s.request("POST", path, json.dumps(dict(FORM, target_chance="70")), headers=headers)
            assert (path, what, status) == (path, what, 403)
            assert answer["message"] == "This server takes orders from its own page only."
    assert list(s.out.iterdir()) == []  # nothing started: no run folder
    # A browser that sends no Origin says that the request comes from the page itself.
    status, answer = s.request("POST", "/start", FORM, headers={"Origin": None, "Sec-Fetch-Site": "same-origin"})
    assert (status, answer["session"]) == (202, 1)  # the first session of this server
    folder = s.folder()
    s.kill()
    if not WINDOWS:  # there terminate() is TerminateProcess, after which nothing of the program runs
        assert s.process.returncode == 128 + signal.SIGTERM and not os.path.exists(folder)


def test_the_planner_answers_the_form_before_any_session_and_refuses_by_the_field(server):
    s = server("--realtime", "1")
    status, answer = s.request("POST", "/plan", dict(FORM, strategy="", target_chance="70"))
    assert status == 200 and answer["ok"]
    assert [line.split(",")[0] for line in answer["lines"]] == [
        "Plan: for at least 70 % chance of the goal 10.00 with base unit 0.10",
        "Plan: among the table's chips",
    ]
    plan = answer["plan"]
    planned, (limits, chances) = plan["unit"]["loss_limit"], zip(*plan["curve"]["points"], strict=True)
    assert "set the loss limit to 55.50" in answer["lines"][0] and planned == 55.5
    assert (limits[0], limits[-1]) == (0.1, 100) and list(chances) == sorted(chances)
    below = limits.index(planned) - 1
    assert chances[below] < 70 <= chances[below + 1] == plan["unit"]["chance"]
    assert plan["curve"]["yours"] == [60, pytest.approx(73.45, abs=0.01)]
    assert list(s.out.iterdir()) == []  # planning plays nothing
    refused = {
        "target_chance": ("", "Target chance is empty: type the chance of the goal to plan for, such as 75"),
        "base_unit": ("0", "Base unit 0: a base unit must be a positive amount of money, such as 0.1"),
        "max_loss": ("150", "Loss limit 150: more than the balance 100.00"),
    }
    for field, (typed, said) in refused.items():
        status, answer = s.request("POST", "/plan", {**FORM, "target_chance": "70", field: typed})
        assert (status, answer["ok"], answer["field"]) == (200, False, field)
        assert answer["message"].startswith(said)
    assert s.request("POST", "/plan", dict(FORM, target_chance="101"))[1]["message"] == (
        "Target chance 101: the target chance is a percentage above 0 and at most 100, such as 75"
    )
    assert s.request("POST", "/plan", "[70]")[0] == 400
    assert s.request("POST", "/other", FORM) == (404, {"message": "Only /start and /plan take a form."})


def test_with_once_the_server_stops_after_its_first_session(server):
    s = server("--once", "--realtime", "100000")
    assert s.request("POST", "/start", FORM)[0] == 202
    code, said = s.finish()
    assert code == 0 and said.rstrip().splitlines()[-1] == "The session is over; the server has stopped."
    assert len(list(s.out.iterdir())) == 1


def test_a_port_in_use_is_refused_in_one_line():
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        done = subprocess.run(
            [sys.executable, os.path.join(SIMHOST, "browser_demo.py"), "--port", str(port), "--check-only"],
            capture_output=True,
            text=True,
        )
    assert done.returncode == 2 and done.stdout == ""
    assert done.stderr.count("\n") == 1
    assert (
        f"browser_demo.py: --port {port}: address already in use; give another port, or 0 for a free one" in done.stderr
    )


@pytest.fixture
def browser():
    missing = [path for path in (CHROMIUM, CHROMEDRIVER) if not os.path.exists(path)]
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        missing.append("the selenium package")
    if WINDOWS and not (CHROMIUM and CHROMEDRIVER):
        missing = ["Chrome for Windows (BREVANTO_CHROMIUM names chrome.exe, BREVANTO_CHROMEDRIVER chromedriver.exe)"]
    if missing:
        installs = "" if WINDOWS else " (nox -s tests, scripts/test.sh, installs them)"
        why = f"the browser tests need {', '.join(missing)}{installs}"
        if os.environ.get("BREVANTO_BROWSER_TESTS") == "required":
            pytest.fail(why)
        pytest.skip(why)
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in (
        "--headless=new",
        "--no-sandbox",
        "--disable-dev-shm-usage",
        "--window-size=1280,1400",
        "--no-first-run",
        "--disable-background-networking",
    ):
        options.add_argument(argument)
    # The profile and the browser's own temporary files (its singleton socket, whose path
    # must stay short) in a folder of their own, removed with the browser.
    browser_files = Path(tempfile.mkdtemp(prefix="brevanto-chromium-"))
    options.add_argument(f"--user-data-dir={browser_files / 'profile'}")
    browser_env = {k: v for k, v in os.environ.items() if k not in NOT_FOR_THE_BROWSER}
    browser_env["TMPDIR"] = str(browser_files)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # The driver's path is given, so Selenium Manager never looks for (or downloads) one.
    service = Service(executable_path=CHROMEDRIVER, env=browser_env)
    try:
        driver = webdriver.Chrome(service=service, options=options)
        yield driver
        driver.quit()
    finally:
        shutil.rmtree(browser_files, ignore_errors=True)


def console_errors(driver) -> list:
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


WIDTH = 900  # a narrow window: the page must stay readable at it


@pytest.fixture(scope="session")
def screenshots(tmp_path_factory) -> str:
    folder = os.path.join(OUTPUT, "browser-test") if OUTPUT else str(tmp_path_factory.mktemp("browser-test"))
    os.makedirs(folder, exist_ok=True)
    return folder


def screenshot(driver, folder: str, name: str) -> str:
    path = os.path.join(folder, name)
    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.set_window_size(WIDTH, max(900, height + 200))  # the window's frame takes some of its height
    driver.save_screenshot(path)
    return path


def smallest_text_px(driver) -> float:
    """The smallest rendered font size of any visible text on the page, in CSS pixels."""
    return driver.execute_script(
        """
        let smallest = Infinity;
        for (const element of document.querySelectorAll("body *")) {
          const own = [...element.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim());
          const box = element.getBoundingClientRect();
          if (!own || box.width === 0 || box.height === 0) continue;
          let size = parseFloat(getComputedStyle(element).fontSize);
          const chart = element.closest("svg");
          if (chart) size *= chart.getBoundingClientRect().width / chart.viewBox.baseVal.width;
          smallest = Math.min(smallest, size);
        }
        return smallest;
        """
    )


def curve_points(driver, kind: str = "balance") -> list:
    """The points of a curve of the chart (read at once: the chart is drawn again as events come)."""
    points = driver.execute_script(
        "const line = document.querySelector(`#chart polyline.${arguments[0]}`); "
        "return line ? line.getAttribute('points') : '';",
        kind,
    )
    return points.split()


def fill(driver, **fields) -> None:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    for field, value in fields.items():
        box = driver.find_element(By.ID, field)
        if box.tag_name == "select":
            Select(box).select_by_value(value)
        else:
            box.clear()
            box.send_keys(value)


def test_a_player_plays_two_sessions_compares_them_and_reloads_the_page(tmp_path, server, browser, screenshots):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    def text(element_id: str) -> str:
        return browser.find_element(By.ID, element_id).text

    def until(condition, seconds=120):
        WebDriverWait(browser, seconds, poll_frequency=0.02).until(lambda d: condition())

    # The host was started before: its folder already had the installer imported once, in another process.
    folder = browser_demo.prepare_host_folder(str(tmp_path / "host"))
    subprocess.run(
        [sys.executable, "-c", "import sys; sys._MEIPASS = sys.argv[1]; import Add_strategy_Brevanto", folder],
        check=True,
    )
    s = server("--host-folder", folder, "--realtime", "300")
    browser.set_window_size(WIDTH, 1400)
    browser.get(s.url)
    strategies = [o.get_attribute("value") for o in browser.find_elements(By.CSS_SELECTOR, "#strategy option")]
    assert strategies.count("Brevanto") == 1 and "Castivar" in strategies, strategies

    # An empty field is refused by its name and marked; correcting it clears the error.
    fill(browser, strategy="Brevanto", base_unit=FORM["base_unit"], balance=FORM["balance"], goal="")
    browser.find_element(By.ID, "start").click()
    until(lambda: "Goal is empty" in text("message"), 30)
    assert browser.find_element(By.ID, "goal").get_attribute("aria-invalid") == "true"
    fill(browser, goal=FORM["goal"], max_loss=FORM["max_loss"], pause=FORM["pause"], mins=FORM["mins"])
    assert text("message") == "" and browser.find_element(By.ID, "goal").get_attribute("aria-invalid") is None
    fill(browser, option_menu_mode="Agressive", target_chance="70")
    # The planner answers the form as it stands, before any session: its lines, and its curve with the
    # target chance and the planned loss limit marked.
    until(lambda: "set the loss limit to 55.50" in text("plan-lines"), 30)
    assert len(browser.find_elements(By.CSS_SELECTOR, "#plan-chart polyline.plan-curve")) == 1
    marks = [len(browser.find_elements(By.CSS_SELECTOR, f"#plan-chart .{m}")) for m in ("plan-target", "plan-limit")]
    assert marks == [1, 1] and "planned loss limit 55.50" in text("plan-legend")
    fill(browser, target_chance="75")  # typed again: the planner follows
    until(lambda: "at least 75 %" in text("plan-lines"), 30)
    fill(browser, target_chance="70")
    until(lambda: "at least 70 %" in text("plan-lines"), 30)
    screenshot(browser, screenshots, "1-form.png")
    browser.find_element(By.ID, "start").click()

    # With these settings (seed 1) the first pause follows spin 2's loss, 98 -> 94: the chart has that
    # point, and the balance badge the balance, during the pause.
    until(lambda: "Pause" in text("countdown"))
    assert text("balance-badge") == "balance 94.00" and text("spin-badge") == "spins 2"
    assert len(curve_points(browser)) == 3
    browser.find_element(By.ID, "start").click()  # a second Start while it plays
    until(lambda: text("message").startswith("A session is already running"), 30)
    assert smallest_text_px(browser) >= 11
    screenshot(browser, screenshots, "2-pause.png")

    until(lambda: browser.find_element(By.TAG_NAME, "body").get_attribute("data-over") == "1", 300)
    until(lambda: "Plan: " in text("analysis-lines"), 60)
    first = {"spins": text("spin-count"), "badge": text("spin-badge"), "result": text("result-word")}
    assert first["badge"] == f"spins {first['spins']}"
    assert "Agressive" in text("result-mode")
    # While a pause lasts it is at the last spin settled, on the chart's right edge: its band stays in the
    # plot, off the labels beside it.
    inside = browser.execute_script(
        "const s = shown(); s.pauses.push(s.xs[s.xs.length - 1]); drawChart();"
        "const plot = document.querySelector('#chart rect').getBBox();"
        "const bands = [...document.querySelectorAll('#chart rect.pause-band')].map((b) => b.getBBox());"
        "s.pauses.pop(); drawChart();"
        "return bands.map((b) => b.x >= plot.x - 0.01 && b.x + b.width <= plot.x + plot.width + 0.01);"
    )
    assert len(inside) == 5 and all(inside)
    # The settings' own cell is in both tables of odds: one colour scale for the two, one colour.
    cells = browser.find_elements(By.CSS_SELECTOR, "td.chosen")
    chosen = [td.value_of_css_property("background-color") for td in cells]
    assert len(chosen) == 2 and chosen[0] == chosen[1]
    # Unit 2 reaches a goal of 5 or 10 in one spin or two: a cell of one spin says so in the singular.
    spins = [e.text for e in browser.find_elements(By.CSS_SELECTOR, "#odds td span.spins")]
    assert "1 spin" in spins and "1 spins" not in spins

    # Play again, Conservative, and reload in the middle of it: the form as it was started comes back.
    fill(browser, option_menu_mode="Conservative", goal="15")
    browser.find_element(By.ID, "start").click()
    until(lambda: browser.find_element(By.TAG_NAME, "body").get_attribute("data-shown") == "2", 30)
    browser.refresh()
    until(lambda: browser.find_element(By.TAG_NAME, "body").get_attribute("data-shown") == "2", 30)
    restored = {
        f: browser.find_element(By.ID, f).get_attribute("value") for f in ("strategy", "option_menu_mode", "goal")
    }
    assert restored == {"strategy": "Brevanto", "option_menu_mode": "Conservative", "goal": "15"}
    assert text("status").startswith("Session 2: ")
    # The planner, for that form: with a goal of 15 no loss limit reaches 70 % with the unit 0.1.
    until(lambda: "reaches 70 % with base unit 0.10; the best is 69.04 %" in text("plan-lines"), 30)
    assert len(browser.find_elements(By.CSS_SELECTOR, "#sessions tbody tr")) == 2  # the list, and the chart
    until(lambda: len(curve_points(browser)) > 1)
    until(lambda: browser.find_element(By.TAG_NAME, "body").get_attribute("data-over") == "2", 300)
    until(lambda: "exact" in text("analysis-lines"), 60)
    assert text("analysis-lines").startswith(
        "The analysis plays simulated sessions of its own, not Conservative's: bets like Agressive's "
    )

    rows = browser.find_elements(By.CSS_SELECTOR, "#sessions tbody tr")
    assert [r.find_elements(By.TAG_NAME, "td")[1].text for r in rows] == ["Agressive", "Conservative"]
    assert rows[0].find_elements(By.TAG_NAME, "td")[6].text == first["result"]
    browser.find_element(By.CSS_SELECTOR, "#sessions tr[data-session='1'] input.compare").click()
    until(lambda: len(curve_points(browser, "overlay")) > 1, 10)
    assert "session 1 (Agressive)" in text("legend")
    assert smallest_text_px(browser) >= 11
    screenshot(browser, screenshots, "3-two-sessions.png")
    browser.find_element(By.CSS_SELECTOR, "#sessions tr[data-session='1']").click()
    until(lambda: text("spin-count") == first["spins"], 10)
    assert console_errors(browser) == []

    signals.send_ctrl_c(s.process)
    code, said = s.finish()
    assert code == 130
    runs = sorted(s.out.iterdir())
    assert [r.name.split("-")[2] for r in runs] == ["agressive", "conservative"]
    with open(runs[0] / "sessions.csv", newline="") as f:
        header, record = list(csv.reader(f))
    assert header[6] == "balance" and record[7] == first["result"]
    spins = json.loads((runs[0] / "balances.txt").read_text().splitlines()[0])
    assert first["spins"] == str(spins[-1] - 1)
    # The second session found the settings while it waited for them, so it left them in the file.
    settings = json.loads((s.appdata / "Orvenna_Roulette" / "form_data.txt").read_text())
    assert settings == dict(FORM, option_menu_mode="Conservative", goal="15")
    with open(os.path.join(folder, "index.html")) as page:
        assert sum(browser_demo.OPTION in line for line in page) == 1


def test_after_a_reload_in_a_pause_the_forms_message_follows_the_session(server, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import WebDriverWait

    def until(condition, seconds=120):
        WebDriverWait(browser, seconds, poll_frequency=0.02).until(lambda d: condition())

    def page() -> dict:
        """What the page says, read at one moment."""
        return browser.execute_script(
            "const text = (id) => document.getElementById(id).textContent;"
            "return {status: text('status'), message: text('message'), shown: document.body.dataset.shown,"
            "        pause: !document.getElementById('countdown').classList.contains('hidden')};"
        )

    s = server("--realtime", "60")  # a pause of 10 min lasts 10 s
    browser.get(s.url)
    # At the browser's 1280 px, each list of the form shows its longest name whole.
    cut = browser.execute_script(
        "const pen = document.createElement('canvas').getContext('2d');"
        "return [...document.querySelectorAll('#settings select')].filter((box) => {"
        "  pen.font = getComputedStyle(box).font;"
        "  const room = box.clientWidth - parseFloat(getComputedStyle(box).paddingLeft) - 16;"  # 16 px: the arrow
        "  return Math.max(...[...box.options].map((o) => pen.measureText(o.text).width)) > room;"
        "}).map((box) => box.id);"
    )
    assert (browser.get_window_size()["width"], cut) == (1280, [])
    assert s.request("POST", "/start", dict(FORM, goal="0.01", pause="0"))[0] == 202
    until(lambda: browser.find_element(By.TAG_NAME, "body").get_attribute("data-over") == "1")
    over = "The session is over: change the settings if you like and press Start to play again."
    assert page()["message"] == over
    # The next session is started by another page of the same server; a pause comes after its first loss.
    second = dict(FORM, option_menu_mode="Conservative", pause="1", mins="10")
    assert s.request("POST", "/start", second)[0] == 202
    playing = "Brevanto is playing Conservative on Demo Casino / European Roulette."
    until(lambda: page()["pause"] and page()["shown"] == "2", 60)
    assert page()["message"] == playing
    browser.refresh()
    until(lambda: page()["pause"] and page()["shown"] == "2", 30)
    now = page()
    assert now["status"].startswith("Session 2: pause: ") and now["message"] == playing
    assert console_errors(browser) == []
