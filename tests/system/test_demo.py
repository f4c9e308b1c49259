"""./dev demo's simulated device, used as its banner tells a person to: the
web form submitted through lighttpd and tunnelform, the button pressed and
the LED read at the paths it prints, pinwarden's system log on its terminal;
a taken port is named and fails the demo; nothing is left behind."""

import base64
import json
import os
import re
import signal
import stat
import subprocess
import time
import urllib.parse
from pathlib import Path

from cgi_servers import free_port, http_get, read_ini
from conftest import BIN_DIR, BOUND_S, RUNNER, SLOWDOWN, wait_until
from sergate_net import SERVE_ATTEMPTS

DEMO = Path(__file__).resolve().parents[1] / "demo.sh"
BANNER_END = "Ctrl-C stops everything"
FORM = {"modegc": "1", "aggrm": "0", "lfqdn": "demo.example", "rip": "203.0.113.5",
        "psk": "not shown anywhere", "p1enc": "aes256", "pfs": "1"}


def processes_under(root):
    """Processes whose command line names the demo's device root."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if root in (entry / "cmdline").read_bytes().decode(errors="replace"):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


class Demo:
    def __init__(self, tmp_path, name, **env):
        self.out_path = tmp_path / f"{name}.out"
        env = dict(os.environ, GATEWAY_RUNNER=" ".join(RUNNER), **env)
        with open(self.out_path, "wb") as out:
            self.popen = subprocess.Popen(["bash", str(DEMO), str(BIN_DIR.parent)], stdout=out,
                                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                          env=env, start_new_session=True)

    @classmethod
    def on_free_ports(cls, tmp_path, name):
        """A demo started on two ports found free, and its banner. Either may
        be taken by another program before the demo's programs bind it: the
        demo then ends saying so, and starts again on new ports, a few times."""
        for attempt in range(SERVE_ATTEMPTS):
            demo = cls(tmp_path, f"{name}-{attempt}", DEMO_TCP_PORT=str(free_port()),
                       DEMO_WEB_PORT=str(free_port()))
            ended = wait_until(lambda: BANNER_END in demo.output() or demo.popen.poll() is not None,
                               BOUND_S * 2, what=lambda: f"{BANNER_END!r} from the demo\n"
                               f"--- output:\n{demo.output()}")
            if BANNER_END in demo.output():
                return demo, demo.output()
            taken = "is taken by another program" in demo.output() or \
                "Address already in use" in demo.output()
            demo.kill()
            if not (ended and taken):
                break
        raise AssertionError("the demo did not start\n--- output:\n" + demo.output())

    def output(self):
        return self.out_path.read_text(errors="replace")

    def wait_for(self, text, timeout):
        return wait_until(lambda: text in self.output() and self.output(), timeout,
                          what=f"{text!r} from the demo\n--- output:\n" + self.output())

    def stop(self, signum=signal.SIGINT):
        if self.popen.poll() is None:
            os.kill(self.popen.pid, signum)
            try:
                return self.popen.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.killpg(self.popen.pid, signal.SIGKILL)
                self.popen.wait(timeout=10)
                raise
        return self.popen.returncode

    def kill(self):
        """The whole demo at once, when a test failed half-way."""
        if self.popen.poll() is None:
            os.killpg(self.popen.pid, signal.SIGKILL)
            self.popen.wait(timeout=10)


def field(pattern, text):
    match = re.search(pattern, text)
    assert match, f"no {pattern!r} in the banner:\n{text}"
    return match.group(1)


def led_levels_seen(led, seconds):
    levels = set()
    end = time.monotonic() + seconds * SLOWDOWN
    while time.monotonic() < end and len(levels) < 2:
        levels.add(led.read_text().strip())
        time.sleep(0.02)
    return levels


def test_demo_serves_the_form_takes_a_press_and_shows_the_log(tmp_path):
    demo, banner = Demo.on_free_ports(tmp_path, "demo")
    try:
        tcp_port = field(r"nc 127\.0\.0\.1 (\d+)", banner)
        root = field(r"device root (\S+)", banner)
        form_url = field(r"(http://\S+/config/ipsec\.shtml)", banner)
        serial_url = field(r"(http://\S+/config/serial\.html)", banner)
        assert re.search(r"http://\S+/config/status\.html", banner)
        press = field(r"press:\s+(echo 0 > \S+)", banner)
        release = field(r"release:\s+(echo 1 > \S+)", banner)
        led = Path(field(r"LED\s+cat (\S+)", banner))
        assert re.search(r"up in \d+\.\d{3} s", banner)

        user = field(r"log in as user (\S+),", banner)
        password = field(r", password (\S+) \(new at each start\)", banner)
        login = {"Authorization": "Basic " + base64.b64encode(
            f"{user}:{password}".encode()).decode()}
        settings = Path(root) / "media/realroot/nvram.ini"
        assert stat.S_IMODE(settings.stat().st_mode) == 0o600

        # Without the login nothing is served, the form's program neither.
        url = urllib.parse.urlsplit(form_url)
        for target in (url.path, "/cgi-bin/tunnelform?" + urllib.parse.urlencode(FORM)):
            status, _, _ = http_get(url.port, target)
            assert status == 401, target
        assert "IPsec" not in read_ini(settings.read_text())

        # The form page the project ships, then its submission as a browser makes it.
        status, _, page = http_get(url.port, url.path, headers=login)
        assert status == 200 and 'action="/cgi-bin/tunnelform"' in page
        status, _, confirmation = http_get(
            url.port, "/cgi-bin/tunnelform", timeout=30, method="POST",
            body=urllib.parse.urlencode(FORM).encode(),
            headers={**login, "Content-Type": "application/x-www-form-urlencoded"})
        assert status == 200
        assert "IPSec configuration successfully save and apply" in confirmation
        assert "<title>Router</title>" in confirmation
        assert read_ini(settings.read_text())["IPsec"] == FORM
        assert stat.S_IMODE(settings.stat().st_mode) == 0o600

        # The Serial page the banner names, and what it is filled with.
        status, _, page = http_get(url.port, urllib.parse.urlsplit(serial_url).path,
                                   headers=login)
        assert status == 200 and 'action="/cgi-bin/gatewayform"' in page
        status, _, stored = http_get(url.port, "/cgi-bin/gatewayform?serial", headers=login)
        assert status == 200 and json.loads(stored)["port"] == tcp_port

        # The LED blinks at the printed path; a short press at the printed
        # paths reboots (simulated), and the decision shows in the system log.
        assert led_levels_seen(led, 5) == {"0", "1"}
        subprocess.run(press, shell=True, check=True)
        # pinwarden samples the button about once a second of real time, also
        # under emulation: 2.5 s make 2 or 3 samples, a short press.
        time.sleep(2.5)
        subprocess.run(release, shell=True, check=True)
        text = demo.wait_for("pinwarden ended (exit status 0)", 10)
        assert re.search(r"\[syslog\] .* PinWarden\[\d+\]: Released reset button now\n"
                         r"\[syslog\] .* PinWarden\[\d+\]: Do need restart\n", text), text
        assert 'pinwarden ran "reboot"' in text
        # The demo starts pinwarden again, which drives the LED again.
        assert led_levels_seen(led, 5) == {"0", "1"}

        # sergate's traces stay in its log; the pre-shared key shows nowhere.
        sergate_log = (Path(root) / "log/sergate.log").read_text()
        assert "nNvBaudrate(115200)" in sergate_log and "Serial iptions" in sergate_log
        assert "nNvBaudrate" not in demo.output()
        assert FORM["psk"] not in demo.output()

        assert demo.stop(signal.SIGINT) == 0
        assert not Path(root).exists()
        wait_until(lambda: not processes_under(root), 10, what="demo processes gone")
        assert "stopped; device root removed" in demo.output()
    finally:
        demo.kill()


def test_a_taken_port_is_named_and_fails_the_demo(tmp_path):
    first, banner = Demo.on_free_ports(tmp_path, "first")
    try:
        taken = field(r"nc 127\.0\.0\.1 (\d+)", banner)
        second = subprocess.run(["bash", str(DEMO), str(BIN_DIR.parent)],
                                env=dict(os.environ, GATEWAY_RUNNER=" ".join(RUNNER),
                                         DEMO_TCP_PORT=taken, DEMO_WEB_PORT=str(free_port())),
                                capture_output=True, text=True, stdin=subprocess.DEVNULL,
                                timeout=60 * SLOWDOWN)
        assert second.returncode == 1
        assert (f"port {taken} (DEMO_TCP_PORT) is taken by another program: sergate cannot "
                "listen on it") in second.stderr
        assert BANNER_END not in second.stdout
        # The first demo goes on, and ends on SIGTERM as on Ctrl-C.
        root = field(r"device root (\S+)", banner)
        assert first.stop(signal.SIGTERM) == 0
        assert not Path(root).exists()
    finally:
        first.kill()
