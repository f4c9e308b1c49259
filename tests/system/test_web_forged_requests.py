"""Forged requests where the browser behaves as in the field: headless
Chromium in a network namespace of its own, the device's web server (lighttpd
or BusyBox httpd, asking for a login) on 192.168.77.1:80 and the attacker's
pages on 192.168.77.2 and on another port of the device's address. Over plain
http to such an address Chromium sends no Sec-Fetch-* headers, a top-level
navigation carries no Origin, no-referrer strips Referer, and the saved login
goes along. Every forged variant must leave the settings file byte for byte
as it was and run no apply script; the device's own pages and a `curl -d`
script still save."""

import json
import os
import subprocess
import tempfile
import threading
import time
from pathlib import Path

import pytest

from cgi_servers import WebServer, ipsec_settings, prepare_device, script_runs, \
    wait_for_script_runs
from conftest import SLOWDOWN, wait_until
from test_tunnelform_browser import BROWSER_DIR, TIMEOUT_MS, install_playwright

PAGES = Path(__file__).resolve().parents[2] / "www/config"
DEVICE_IP = "192.168.77.1"
ATTACKER_IP = "192.168.77.2"
DEVICE = f"http://{DEVICE_IP}"
LOGIN = ("admin", "field-test-login")
FORGED_QUERY = "psk=PWN&rip=6.6.6.6"
NO_REFERRER = '<meta name="referrer" content="no-referrer">'
TUNNEL = f"{DEVICE}/cgi-bin/tunnelform"
GATEWAY = f"{DEVICE}/cgi-bin/gatewayform"

# The attacker's pages: name -> (HTML, CGI requests to wait for).
ATTACKS = {
    "location": (f'{NO_REFERRER}<script>location="{TUNNEL}?{FORGED_QUERY}"</script>', 1),
    "link click": (f'<a id="a" rel="noreferrer" href="{TUNNEL}?{FORGED_QUERY}">cats</a>'
                   '<script>document.getElementById("a").click()</script>', 1),
    "meta refresh": (f'{NO_REFERRER}<meta http-equiv="refresh" content="0;url={TUNNEL}?'
                     f'{FORGED_QUERY}">', 1),
    "GET form": (f'{NO_REFERRER}<form method="GET" action="{TUNNEL}">'
                 '<input name="psk" value="PWN"><input name="rip" value="6.6.6.6"></form>'
                 '<script>document.forms[0].submit()</script>', 1),
    "window.open": (f'<script>window.open("{TUNNEL}?{FORGED_QUERY}", "_blank", "noreferrer")'
                    '</script>', 1),
    "img, iframe, fetch": (
        f'{NO_REFERRER}<img src="{TUNNEL}?{FORGED_QUERY}">'
        f'<iframe src="{GATEWAY}?action=restart"></iframe>'
        f'<script>fetch("{TUNNEL}?psk=PWN3", {{mode: "no-cors", credentials: "include"}});'
        f'fetch("{TUNNEL}", {{method: "POST", mode: "no-cors", credentials: "include", '
        f'body: new URLSearchParams("psk=PWN4")}})</script>', 4),
    "cross-site POST form": (
        f'{NO_REFERRER}<form method="POST" action="{TUNNEL}">'
        '<input name="psk" value="PWN"><input name="rip" value="6.6.6.6"></form>'
        '<script>document.forms[0].submit()</script>', 1),
    "cross-site POST restart": (
        f'{NO_REFERRER}<form method="POST" action="{GATEWAY}">'
        '<input name="action" value="restart"></form>'
        '<script>document.forms[0].submit()</script>', 1),
    "cross-site POST serial": (
        f'{NO_REFERRER}<form method="POST" action="{GATEWAY}">'
        '<input name="mode" value="0"><input name="port" value="6666"></form>'
        '<script>document.forms[0].submit()</script>', 1),
}
# Served on another port of the device's own address: the same site.
SAME_SITE_ATTACKS = {
    "same-site img": (f'<img referrerpolicy="no-referrer" src="{TUNNEL}?{FORGED_QUERY}">', 1),
    "same-site POST form": (
        f'{NO_REFERRER}<form method="POST" action="{TUNNEL}">'
        '<input name="psk" value="PWN"></form><script>document.forms[0].submit()</script>', 1),
}
# Served by the device itself under a name that now leads to it (DNS
# rebinding); the browser even has a login for that name.
REBINDING_PAGE = ('<script>fetch("/cgi-bin/tunnelform", {method: "POST", body: '
                  'new URLSearchParams("psk=PWN5&rip=6.6.6.6")})</script>')


class Namespace:
    """A network namespace with a veth pair: 192.168.77.1 and .2, as two hosts
    of a LAN. Nothing of the machine's own network is touched; it goes away
    with the process holding it."""

    def __init__(self):
        self.holder = subprocess.Popen(["unshare", "--net", "--", "sleep", "3600"],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.PIPE)
        own = os.readlink("/proc/self/ns/net")

        def entered():
            if self.holder.poll() is not None:
                return "ended"
            try:
                return os.readlink(f"/proc/{self.holder.pid}/ns/net") != own or None
            except OSError:
                return None

        if wait_until(entered, 10, what="the network namespace") == "ended":
            raise OSError(self.holder.stderr.read().decode(errors="replace"))
        self.prefix = ["nsenter", f"--net=/proc/{self.holder.pid}/ns/net", "--"]
        for command in (["ip", "link", "set", "lo", "up"],
                        ["ip", "link", "add", "device0", "type", "veth", "peer", "name", "lan0"],
                        ["ip", "addr", "add", f"{DEVICE_IP}/24", "dev", "device0"],
                        ["ip", "addr", "add", f"{ATTACKER_IP}/24", "dev", "lan0"],
                        ["ip", "link", "set", "device0", "up"],
                        ["ip", "link", "set", "lan0", "up"]):
            self.run(command)

    def run(self, command, **kwargs):
        result = subprocess.run([*self.prefix, *command], capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=60 * SLOWDOWN, **kwargs)
        if result.returncode != 0:
            raise OSError(f"{command}: {result.stderr}")
        return result

    def close(self):
        self.holder.kill()
        self.holder.wait(timeout=10)


@pytest.fixture
def lan():
    try:
        namespace = Namespace()
    except OSError as error:
        pytest.skip(f"this machine cannot make a network namespace with a veth pair "
                    f"(needs root and veth): {error}")
    yield namespace
    namespace.close()


class StaticSite:
    """python3 -m http.server inside the namespace: the attacker's site."""

    def __init__(self, lan, root, bind, port):
        self.popen = subprocess.Popen(
            [*lan.prefix, "python3", "-m", "http.server", "--bind", bind, "--directory",
             str(root), str(port)], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        wait_until(lambda: subprocess.run(
            [*lan.prefix, "curl", "-s", "-o", "/dev/null", "--max-time", "1",
             f"http://{bind}:{port}/"], stdin=subprocess.DEVNULL).returncode == 0 or None,
            20, what="the attacker's site")

    def stop(self):
        os.killpg(self.popen.pid, 9)
        self.popen.wait(timeout=10)


@pytest.fixture(params=WebServer.KINDS)
def field(request, lan, device, tmp_path):
    install_playwright()
    prepare_device(device)
    web = WebServer(request.param, device, tmp_path / "web", bind=DEVICE_IP, port=80,
                    prefix=lan.prefix, login=LOGIN, programs=("tunnelform", "gatewayform"))
    subprocess.run(["cp", "-r", str(PAGES), str(web.docroot / "config")], check=True)
    (web.docroot / "rebind.html").write_text(REBINDING_PAGE)
    web.start()
    sites = []
    for bind, port, attacks in ((ATTACKER_IP, 80, ATTACKS), (DEVICE_IP, 8080, SAME_SITE_ATTACKS)):
        root = tmp_path / f"site-{port}"
        root.mkdir()
        for name, (html, _) in attacks.items():
            (root / f"{name.replace(' ', '-').replace(',', '')}.html").write_text(
                f"<!DOCTYPE html><html><body><p>Cat pictures</p>{html}</body></html>\n")
        sites.append(StaticSite(lan, root, bind, port))
    yield web
    for site in sites:
        site.stop()
    web.stop()


def browse(lan, web, tmp_path, config):
    profile = Path(tempfile.mkdtemp(prefix="chromium-profile-", dir=tmp_path))
    result = subprocess.run(
        [*lan.prefix, "node", "forged_requests.mjs", json.dumps(config), str(profile),
         str(TIMEOUT_MS)], cwd=BROWSER_DIR, capture_output=True, text=True,
        stdin=subprocess.DEVNULL, timeout=20 * TIMEOUT_MS / 1000)
    assert result.returncode == 0, result.stderr + "\n--- server log:\n" + web.log()
    return json.loads(result.stdout.strip().splitlines()[-1])


def page_url(base, name):
    return f"{base}/{name.replace(' ', '-').replace(',', '')}.html"


def test_no_forged_request_changes_anything_and_the_devices_own_pages_still_do(
        field, lan, tmp_path):
    device = field.device
    device.write_settings(device.settings() + "[IPsec]\nrip=10.0.0.1\npsk=the-real-key\n")
    settings_file = device.path("media/realroot/nvram.ini")
    before = settings_file.read_bytes()
    user, password = LOGIN
    visits = [{"name": name, "url": page_url(f"http://{ATTACKER_IP}", name), "expect": expect}
              for name, (_, expect) in ATTACKS.items()]
    visits += [{"name": name, "url": page_url(f"http://{DEVICE_IP}:8080", name),
                "expect": expect} for name, (_, expect) in SAME_SITE_ATTACKS.items()]
    visits.append({"name": "DNS rebinding", "url": "http://rebind.evil/rebind.html",
                   "expect": 1})
    seen = browse(lan, field, tmp_path, {
        "logins": [f"http://{user}:{password}@{DEVICE_IP}/config/status.html",
                   f"http://{user}:{password}@rebind.evil/config/status.html"],
        "visits": visits,
        "own": None,
        "args": [f"--host-resolver-rules=MAP rebind.evil {DEVICE_IP}"],
    })

    assert seen["logins"] == [200, 200], field.log()
    for name, requests in seen["visits"].items():
        assert requests, f"{name}: the browser sent nothing to the device"
        for request in requests:
            # Refused by the program (or, for a third-party subresource, by the
            # login the browser did not send): never served.
            assert request["status"] in (0, 401, 403, 405), (name, request)
            assert "sec-fetch-site" not in request["headers"], (name, request)
    # The login went along with every top-level navigation, as in the field:
    # the refusal is the program's own, not the login's.
    for name in ("location", "link click", "meta refresh", "GET form", "window.open"):
        assert [r["status"] for r in seen["visits"][name]] == [405], (name, seen["visits"][name])
    for name in ("cross-site POST form", "cross-site POST restart", "cross-site POST serial",
                 "same-site POST form", "DNS rebinding"):
        assert [r["status"] for r in seen["visits"][name]] == [403], (name, seen["visits"][name])
    assert settings_file.read_bytes() == before
    time.sleep(0.5 * SLOWDOWN)
    assert script_runs(device) == []

    # A script with the login, as `curl -d` sends it, still saves; a DNS-rebinding
    # Host and Origin with the login do not.
    curl = ["curl", "-s", "-u", f"{user}:{password}", "-o", "/dev/null", "-w", "%{http_code}"]
    forged = lan.run([*curl, "-H", "Host: rebind.evil", "-H", "Origin: http://rebind.evil",
                      "-d", FORGED_QUERY, TUNNEL]).stdout
    assert forged == "403"
    assert settings_file.read_bytes() == before
    assert lan.run([*curl, "-d", "psk=from-a-script", TUNNEL]).stdout == "200"
    assert ipsec_settings(device)["psk"] == "from-a-script"
    wait_for_script_runs(device, 1)

    # The device's own pages, in the browser, save, apply and restart.
    seen = browse(lan, field, tmp_path, {
        "logins": [f"http://{user}:{password}@{DEVICE_IP}/config/status.html"],
        "visits": [],
        "own": {"ipsec": f"{DEVICE}/config/ipsec.shtml", "serial": f"{DEVICE}/config/serial.html"},
    })
    own = seen["own"]
    assert "successfully save and apply" in own["ipsec"], own
    assert ipsec_settings(device)["rip"] == "192.0.2.1"
    assert ipsec_settings(device)["psk"] == "own-page-key"
    wait_for_script_runs(device, 2)
    assert "The Serial settings are stored" in own["serial"], own
    assert '"4321"' in device.settings()
    # No gateway runs here: the restart was taken and found none to restart.
    assert "not running" in own["restart"], own
    posts = [r for r in own["requests"] if r["method"] == "POST"]
    assert [r["status"] for r in posts] == [200, 200, 200], posts
    assert all(r["headers"].get("origin") == DEVICE for r in posts), posts
