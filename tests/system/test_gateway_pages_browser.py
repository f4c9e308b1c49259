"""The gateway's Status and Serial settings pages in headless Chromium, served
by lighttpd with gatewayform as CGI program, beside sergate under a small
restart loop standing in for the device's supervisor: a person changes the
port and the mode, saves, restarts through the page and a client reaches the
gateway on the new port; a value gateconf refuses is refused with gateconf's
reason and nothing stored; the status page shows a connected client; another
site's page cannot store settings, behind lighttpd and BusyBox httpd alike."""

import http.client
import json
import os
import shlex
import shutil
import subprocess
import socket
import tempfile
import threading
from pathlib import Path
from urllib.parse import urlencode

import pytest

from cgi_servers import WebServer, prepare_device, read_ini
from conftest import BIN_DIR, BOUND_S, RUNNER, SANITIZER_REPORT, Device, wait_until
from sergate_net import PORT_TAKEN, SERVE_ATTEMPTS, connect, free_port, holds_port, net_record
from sergate_serial import RS232_SWITCH, SerialPeer, settings
from simulated_device import SETTINGS_MARKER
from test_tunnelform_browser import install_playwright, run_browser

PAGES = Path(__file__).resolve().parents[2] / "www/config"
SOCKET = "run/sergate/sergate.sock"


class RestartLoop:
    """sergate started again whenever it ends, as the init script or systemd
    does on the device, on one serial line kept open across the restarts."""

    def __init__(self, device):
        self.device = device
        device.set_port_mode(*RS232_SWITCH)
        master, self.slave = device.open_pty()
        self.serial = SerialPeer(master, self.slave)
        self.starts = 0
        self._stopping = threading.Event()
        self._process = None
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def _run(self):
        while not self._stopping.is_set():
            self._process = self.device.start("sergate", "-i", self.slave, "-v")
            self.starts += 1
            while not self._stopping.is_set() and self._process.running():
                self._stopping.wait(0.05)
            if not self._stopping.is_set():
                self._stopping.wait(0.2)  # the supervisor's pause before a start

    def stop(self):
        self._stopping.set()
        self._thread.join(timeout=10)
        if self._process is not None:
            self._process.kill()

    def wait_for_socket(self):
        wait_until(lambda: self.device.path(SOCKET).exists(), BOUND_S, what="sergate's status socket")

    def serve_on_free_port(self):
        """Writes a TCP server's record on a free port, starts the loop and
        returns the port once sergate's own socket listens on it. Another
        program may take the port before sergate binds it; sergate then ends
        on "Address already in use", and the next start gets a new port."""
        judged = set()

        def outcome(port):
            process = self._process
            if process is None or id(process) in judged:
                return None
            if holds_port(process.pid, port):
                return "listening"
            if not process.running() and PORT_TAKEN in process.stderr():
                judged.add(id(process))
                return "taken"
            return None

        for attempt in range(SERVE_ATTEMPTS):
            port = free_port()
            # Read by the loop's next start.
            self.device.write_settings(settings(net_record(0, 1, port)))
            if attempt == 0:
                self.start()
            if wait_until(lambda: outcome(port), BOUND_S,
                          what=f"sergate listening on port {port}") == "listening":
                return port
        raise AssertionError(f"the port was taken by another program at each of "
                             f"{SERVE_ATTEMPTS} starts")


@pytest.fixture
def short_device():
    # The status socket's path must fit a socket address (108 bytes): the
    # device root is kept short, with a blank to prove paths are quoted.
    top = Path(tempfile.mkdtemp(prefix="gwp-"))
    root = top / "dev root"
    root.mkdir()
    dev = Device(root)
    yield dev
    dev.close()
    for process in dev.processes:
        report = SANITIZER_REPORT.search(process.stderr())
        assert not report, process.stderr()[report.start():report.start() + 4000]
    shutil.rmtree(top, ignore_errors=True)


@pytest.fixture
def web(short_device, tmp_path):
    install_playwright()
    prepare_device(short_device)
    server = WebServer("lighttpd", short_device, tmp_path / "web")
    shutil.copytree(PAGES, server.docroot / "config")
    (server.docroot / "cgi-bin/gatewayform").symlink_to(BIN_DIR / "gatewayform")
    server.start()
    yield server
    server.stop()


def page_url(web, name):
    return f"http://127.0.0.1:{web.port}/config/{name}"


def submit_serial(web, tmp_path, values, then=""):
    return run_browser("submit_serial_page.mjs", page_url(web, "serial.html"), json.dumps(values),
                       *([then] if then else []), server=web, tmp_path=tmp_path)


def test_port_and_mode_changed_saved_and_restarted_through_the_page(web, tmp_path):
    device = web.device
    old_port, new_port = free_port(), free_port()
    # A client towards 0.0.0.0: it opens no socket and waits in command mode.
    device.write_settings(settings(net_record(1, 1, old_port)))
    loop = RestartLoop(device).start()
    try:
        loop.wait_for_socket()
        seen = submit_serial(web, tmp_path, {"mode": "0", "port": str(new_port)}, then="restart")

        assert seen["loaded"]["mode"] == "1" and seen["loaded"]["port"] == str(old_port)
        assert "The gateway takes the new settings when it restarts." in seen["saved"]["text"]
        assert f'"0","115200","8","0","1","0","0","1","0.0.0.0","{new_port}","1","1","6570"' \
            in device.settings()
        # The Link timing part was saved as shown: all defaults, so no section.
        assert seen["loaded"]["packet_end_ms"] == "100" and "[Link]" not in device.settings()
        assert "restarting" in seen["restarted"]["text"]
        # Nothing of the settings travelled in a URL.
        assert all(str(new_port) not in r["url"] for r in seen["traffic"]["requests"])

        wait_until(lambda: loop.starts >= 2, 10, what="sergate started again")
        client = connect(new_port, timeout=BOUND_S)
        with client:
            client.sendall(b"over the new port")
            assert loop.serial.read_exactly(17) == b"over the new port"
    finally:
        loop.stop()


def test_a_value_gateconf_refuses_is_refused_with_its_reason_and_nothing_stored(web, tmp_path):
    device = web.device
    before = device.settings()
    # The page offers client mode; the stored host 0.0.0.0 is no server to reach.
    seen = submit_serial(web, tmp_path, {"mode": "1"})

    assert "The Serial settings were not stored" in seen["saved"]["text"]
    assert device.settings() == before
    # gateconf check's reason for the same record, word for word.
    record = before.splitlines()[1].replace('"0"', '"1"', 1)
    probe = tmp_path / "probe.ini"
    probe.write_text(f"[Serial]\n{record}\n[WAN]\nmode=0\n")
    checked = device.run("gateconf", "-f", str(probe), "check")
    reasons = [line.split(": ", 1)[1] for line in checked.stdout.decode().splitlines()]
    assert checked.returncode != 0 and reasons
    for reason in reasons:
        assert reason in seen["saved"]["text"]


def test_link_timing_shown_refused_and_saved_through_the_page(web, tmp_path):
    device = web.device
    device.write_settings(settings(net_record(0, 1, 4001)) + "[Link]\npacket_end_ms=auto\n")
    before = device.settings()
    refused = submit_serial(web, tmp_path, {"packet_end_ms": "0"})

    loaded = refused["loaded"]
    assert (loaded["packet_end_ms"], loaded["packet_size"], loaded["idle_counts_sent"],
            loaded["udp_first_datagram"]) == ("auto", "1400", "0", "1")
    shown = refused["sections"]["link"]
    assert "Link timing (section [Link])" in shown and "packet_end_ms" in shown
    assert ("(0 to 60000; default 1000). Default in use: the file sets no value the gateway "
            "takes.") in shown, shown
    assert "(1 to 60000, or auto; default 100)\n" in shown, shown
    # gateconf set link's reason, and nothing stored.
    assert 'link: packet_end_ms "0": out of range (1 to 60000, or auto)' in refused["saved"]["text"]
    assert device.settings() == before

    seen = submit_serial(web, tmp_path, {"half_close_grace_ms": "3000", "udp_first_datagram": "0"})
    assert "Stored in [Link]: half_close_grace_ms=3000 udp_first_datagram=0" \
        in seen["saved"]["text"], seen["saved"]["text"]
    assert read_ini(device.settings())["Link"] == {
        "packet_end_ms": "auto", "half_close_grace_ms": "3000", "udp_first_datagram": "0"}
    assert all("3000" not in r["url"] for r in seen["traffic"]["requests"])


def test_status_page_shows_the_connected_client(web, tmp_path):
    device = web.device
    loop = RestartLoop(device)
    try:
        port = loop.serve_on_free_port()
        loop.wait_for_socket()
        client = connect(port, timeout=BOUND_S)
        with client:
            client.sendall(b"hello")
            assert loop.serial.read_exactly(5) == b"hello"
            screenshot = tmp_path / "status.png"
            shown = run_browser("status_page.mjs", page_url(web, "status.html"), "connected",
                                str(screenshot), server=web, tmp_path=tmp_path)
            peer = "127.0.0.1:%d" % client.getsockname()[1]
            # What a person sees: the screenshot read back as text.
            # One thread: OpenMP's spinning workers took over 60 s on a loaded machine.
            seen = subprocess.run(["tesseract", str(screenshot), "stdout"], capture_output=True,
                                  text=True, timeout=300, stdin=subprocess.DEVNULL,
                                  env={**os.environ, "OMP_THREAD_LIMIT": "1"})
            assert seen.returncode == 0, seen.stderr
            words = " ".join(seen.stdout.split())
            assert "State connected" in words and peer in words, words
            assert shown["rows"]["running"] == "yes"
            assert shown["rows"]["state"] == "connected"
            assert shown["rows"]["peer"] == peer
            assert shown["rows"]["to_serial"].startswith("5 / ")
            assert peer in shown["text"] and "connected" in shown["text"]
            assert "stored until power-off" not in shown["text"]
            # The settings partition gone: the page says so above the table.
            device.path(SETTINGS_MARKER).unlink()
            shown = run_browser("status_page.mjs", page_url(web, "status.html"), "connected",
                                str(screenshot), server=web, tmp_path=tmp_path)
            assert ("Settings stored until power-off only: the settings partition "
                    "(/media/realroot) is not mounted") in shown["text"], shown["text"]
            assert shown["rows"]["peer"] == peer
    finally:
        loop.stop()


@pytest.fixture(params=WebServer.KINDS)
def any_server(request, short_device, tmp_path):
    """lighttpd, or BusyBox httpd as on the device, with gatewayform behind it."""
    prepare_device(short_device)
    server = WebServer(request.param, short_device, tmp_path / "web")
    cgi = server.docroot / "cgi-bin/gatewayform"
    if request.param == "busybox":
        # BusyBox httpd runs every file in cgi-bin: a wrapper like tunnelform's.
        exports = "".join(f"{k}={shlex.quote(v)}; export {k}\n"
                          for k, v in server._device_env().items())
        command = shlex.join([*RUNNER, str(BIN_DIR / "gatewayform")])
        cgi.write_text(f"#!/bin/sh\n{exports}exec {command}\n")
        cgi.chmod(0o755)
    else:
        cgi.symlink_to(BIN_DIR / "gatewayform")
    server.start()
    yield server
    server.stop()


def post(server, fields, **headers):
    conn = http.client.HTTPConnection("127.0.0.1", server.port, timeout=60)
    try:
        conn.request("POST", "/cgi-bin/gatewayform", body=urlencode(fields), headers={
            "Content-Type": "application/x-www-form-urlencoded", "Host": f"127.0.0.1:{server.port}",
            **headers})
        reply = conn.getresponse()
        return reply.status, reply.read().decode()
    finally:
        conn.close()


def test_another_sites_post_is_refused_and_the_devices_own_stored(any_server):
    before = any_server.device.settings()
    status, text = post(any_server, {"port": "4444", "mode": "0"},
                        Origin="http://cats.example", **{"Sec-Fetch-Site": "cross-site"})
    assert status == 403 and "another site" in text
    assert any_server.device.settings() == before

    status, text = post(any_server, {"port": "4444", "mode": "0"},
                        Origin=f"http://127.0.0.1:{any_server.port}",
                        **{"Sec-Fetch-Site": "same-origin"})
    assert status == 200 and "takes the new settings when it restarts" in text
    assert '"4444"' in any_server.device.settings()
