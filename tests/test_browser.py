"""The host's page in a real browser (headless chromium through selenium), and its server.

The browser tests need Debian's chromium and chromium-driver and the selenium
package; scripts/test.sh installs them when missing.  Without them the tests
are skipped, except where BREVANTO_BROWSER_TESTS=required (CI), where that is
a failure.
"""

from __future__ import annotations

import csv
import http.client
import json
import os
import re
import signal
import socket
import subprocess
import sys

import pytest

import browser_demo

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SIMHOST = os.path.join(ROOT, "simhost")

CHROMIUM = os.environ.get("BREVANTO_CHROMIUM", "/usr/bin/chromium")
CHROMEDRIVER = os.environ.get("BREVANTO_CHROMEDRIVER", "/usr/bin/chromedriver")
SCREENSHOTS = os.path.join(ROOT, "out", "browser-test")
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
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.said = []
        for line in self.process.stdout:
            self.said.append(line)
            found = re.search(r"http://127\.0\.0\.1:(\d+)/", line)
            if found:
                self.url, self.port = found.group(0), int(found.group(1))
                break
        else:
            raise AssertionError("the server did not start:\n" + "".join(self.said))

    def request(self, method: str, path: str, body: dict | None = None, host: str | None = None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        headers = {"Host": host or f"127.0.0.1:{self.port}", "Content-Type": "application/json"}
        connection.request(method, path, json.dumps(body) if body is not None else None, headers)
        answer = connection.getresponse()
        return answer.status, json.loads(answer.read() or b"{}")

    def finish(self) -> tuple[int, str]:
        """Waits for the server to stop by itself; its exit code and everything it printed."""
        rest, _ = self.process.communicate(timeout=300)
        return self.process.returncode, "".join(self.said) + rest

    def kill(self) -> None:
        if self.process.poll() is None:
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


@pytest.mark.skipif(sys.platform == "win32", reason="Ctrl+C is sent to the server as SIGINT, which is POSIX")
def test_the_server_answers_on_loopback_only_refuses_a_second_start_and_stops_on_ctrl_c(server):
    s = server("--realtime", "1")  # real time: the session is still playing when the second Start comes
    with pytest.raises(ConnectionRefusedError):
        socket.create_connection(("127.0.0.2", s.port), timeout=10)
    assert s.request("GET", "/", host="brevanto.example")[0] == 403
    assert s.request("GET", "/../../etc/passwd")[0] == 404
    assert s.request("POST", "/start", dict(FORM, base_unit="0")) == (
        400,
        {"message": "Base unit 0: a base unit must be a positive amount of money, such as 0.1"},
    )
    assert s.request("POST", "/start", dict(FORM, strategy="Castivar"))[0] == 400
    assert s.request("POST", "/start", FORM) == (
        202,
        {"message": "Brevanto is playing Agressive on Demo Casino / European Roulette."},
    )
    status, answer = s.request("POST", "/start", FORM)
    assert (status, answer["message"].split(":")[0]) == (409, "A session is already running")
    s.process.send_signal(signal.SIGINT)
    code, said = s.finish()
    assert code == 130 and "Stopped with Ctrl+C." in said


@pytest.fixture
def browser():
    missing = [path for path in (CHROMIUM, CHROMEDRIVER) if not os.path.exists(path)]
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        missing.append("the selenium package")
    if missing:
        why = f"the browser tests need {', '.join(missing)} (scripts/test.sh installs them)"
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
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    # The driver's path is given, so Selenium Manager never looks for (or downloads) one.
    service = Service(
        executable_path=CHROMEDRIVER, env={k: v for k, v in os.environ.items() if k not in NOT_FOR_THE_BROWSER}
    )
    driver = webdriver.Chrome(service=service, options=options)
    yield driver
    driver.quit()


def console_errors(driver) -> list:
    return [entry["message"] for entry in driver.get_log("browser") if entry["level"] == "SEVERE"]


def screenshot(driver, name: str) -> str:
    os.makedirs(SCREENSHOTS, exist_ok=True)
    path = os.path.join(SCREENSHOTS, name)
    height = driver.execute_script("return document.documentElement.scrollHeight")
    driver.set_window_size(1280, max(900, height + 200))  # the window's frame takes some of its height
    driver.save_screenshot(path)
    return path


def test_a_player_chooses_brevanto_fills_the_form_and_watches_the_session_to_its_result(tmp_path, server, browser):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select, WebDriverWait

    # The host was started before: its folder already had the installer imported once, in another process.
    folder = browser_demo.prepare_host_folder(str(tmp_path / "host"))
    subprocess.run(
        [sys.executable, "-c", "import sys; sys._MEIPASS = sys.argv[1]; import Add_strategy_Brevanto", folder],
        check=True,
    )
    s = server("--host-folder", folder, "--realtime", "300")

    browser.get(s.url)
    assert console_errors(browser) == []
    strategies = [o.get_attribute("value") for o in browser.find_elements(By.CSS_SELECTOR, "#strategy option")]
    assert strategies.count("Brevanto") == 1, strategies
    assert "Castivar" in strategies

    Select(browser.find_element(By.ID, "strategy")).select_by_value("Brevanto")
    for field in ("base_unit", "balance", "goal", "max_loss", "pause", "mins"):
        box = browser.find_element(By.ID, field)
        box.clear()
        box.send_keys(FORM[field])
    Select(browser.find_element(By.ID, "option_menu_mode")).select_by_value(FORM["option_menu_mode"])
    screenshot(browser, "1-form.png")
    browser.find_element(By.ID, "start").click()

    def shows(element_id: str, text: str):
        return lambda driver: text in driver.find_element(By.ID, element_id).text

    def second_pause(driver):  # with these settings (seed 1) the second pause comes after spin 11
        spin = driver.find_element(By.ID, "spin-badge").text.split()[-1]
        return spin.isdigit() and int(spin) >= 10 and shows("countdown", "Pause")(driver)

    WebDriverWait(browser, 120, poll_frequency=0.02).until(second_pause)
    screenshot(browser, "2-pause.png")
    WebDriverWait(browser, 300).until(lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-over"))
    WebDriverWait(browser, 60).until(shows("analysis-lines", "exact"))
    screenshot(browser, "3-result.png")
    assert console_errors(browser) == []

    code, said = s.finish()
    assert code == 0 and "The session is over; the server has stopped." in said
    (run,) = s.out.iterdir()
    with open(run / "sessions.csv", newline="") as f:
        header, record = list(csv.reader(f))
    spins = json.loads((run / "balances.txt").read_text().splitlines()[0])
    assert header[6] == "balance"
    final = browser.find_element(By.ID, "final-balance").text
    assert final == f"{float(record[6]):.2f} USD"
    assert browser.find_element(By.ID, "spin-count").text == str(spins[-1] - 1)
    assert browser.find_element(By.ID, "result-word").text == record[7]
    assert "audit: clean" in browser.find_element(By.ID, "audit").text
    # The session found the settings while it waited for them, so it left them in the file.
    settings = json.loads((s.appdata / "Orvenna_Roulette" / "form_data.txt").read_text())
    assert settings == FORM
    with open(os.path.join(folder, "index.html")) as page:
        assert sum(browser_demo.OPTION in line for line in page) == 1
