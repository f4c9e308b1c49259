"""A person's and an attacker's view: headless Chromium on the IPsec settings
page served by lighttpd. A person's form is stored as typed, reopened with
what is stored and saved again without losing anything, the key never in a
URL, a log, a Referer, a page or the apply script's environment; a page of
another site cannot change the settings through the person's browser."""

import fcntl
import json
import shutil
import subprocess
import tempfile
import threading
import time
from functools import partial
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

import pytest

from cgi_servers import (WebServer, ipsec_settings, prepare_device, script_runs,
                         wait_for_script_runs)
from conftest import SLOWDOWN

BROWSER_DIR = Path(__file__).resolve().parents[1] / "browser"
# The IPsec settings page the project ships (www/, installed by cmake).
FORM_PAGE = Path(__file__).resolve().parents[2] / "www/config/ipsec.shtml"
TYPED = {
    "modegc": "1", "aggrm": "1", "lfqdn": "office.example.net", "rip": "203.0.113.9",
    "rwanip": "198.51.100.20", "rsubnet": "10.20.0.0/16", "rfqdn": "branch.example.net",
    "psk": " my pré-shared key: a+b & 100% = \"x\" 'y' ",
    "p1dh": "14", "p1enc": "aes256", "p1auth": "sha256",
    "p2dh": "5", "p2enc": "aes128", "p2auth": "sha1", "pfs": "1",
}
# Parts of the key that survive any encoding a leak could use.
KEY_MARKS = ("pré-shared", "pr%C3%A9-shared", "pr\\u00e9-shared", "pr&eacute;-shared")
TIMEOUT_MS = int(30000 * SLOWDOWN)


def install_playwright():
    """playwright-core from the lock file, once per checkout; it drives Debian's
    chromium and downloads no browser of its own."""
    if not shutil.which("node") or not Path("/usr/bin/chromium").exists():
        pytest.fail("the browser test needs node and /usr/bin/chromium (./dev installs them)")
    with open(Path(tempfile.gettempdir()) / "gateway-browser-npm.lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not (BROWSER_DIR / "node_modules/playwright-core/package.json").exists():
            subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=BROWSER_DIR, check=True,
                           timeout=600, stdin=subprocess.DEVNULL)


def run_browser(script, *args, server, tmp_path):
    profile = Path(tempfile.mkdtemp(prefix="chromium-profile-", dir=tmp_path))
    result = subprocess.run(
        ["node", script, *args[:2], str(profile), str(TIMEOUT_MS), *args[2:]],
        cwd=BROWSER_DIR, capture_output=True, text=True, stdin=subprocess.DEVNULL,
        timeout=4 * TIMEOUT_MS / 1000)
    assert result.returncode == 0, result.stderr + "\n--- server log:\n" + server.log()
    return json.loads(result.stdout.strip().splitlines()[-1])


@pytest.fixture
def server(device, tmp_path):
    install_playwright()
    prepare_device(device)
    web = WebServer("lighttpd", device, tmp_path / "web")
    (web.docroot / "config").mkdir()
    shutil.copy(FORM_PAGE, web.docroot / "config/ipsec.shtml")
    web.start()
    yield web
    web.stop()


def submit_form(server, tmp_path, values):
    return run_browser("submit_ipsec_form.mjs",
                       f"http://127.0.0.1:{server.port}/config/ipsec.shtml", json.dumps(values),
                       server=server, tmp_path=tmp_path)


def test_form_submitted_in_a_browser_is_stored_as_typed(server, tmp_path):
    seen = submit_form(server, tmp_path, TYPED)

    assert seen["loaded"]["pskState"] == "not set"
    assert seen["typed"] == TYPED
    shown = seen["shown"]
    assert shown["url"] == f"http://127.0.0.1:{server.port}/cgi-bin/tunnelform"
    assert shown["title"] == "Router"
    assert "IPSec configuration successfully save and apply" in shown["text"]
    assert "Router web interface" in shown["text"]
    assert shown["okButton"] == 1 and shown["formAction"] == "/config/ipsec.shtml"

    assert ipsec_settings(server.device) == TYPED
    # tunnelform's diagnostics land in the server's error log: never a value.
    assert "shared" not in server.log()
    wait_for_script_runs(server.device, 1)


def test_reopened_form_changes_only_what_was_changed_and_never_shows_the_key(server, tmp_path):
    first = submit_form(server, tmp_path, TYPED)
    second = submit_form(server, tmp_path, {"rip": "192.0.2.77"})

    # Reopened, the form shows every stored value but the key, which is "set".
    loaded = second["loaded"]
    assert loaded["fields"] == {**TYPED, "psk": ""}
    assert loaded["pskState"] == "set (leave empty to keep it)"
    assert second["typed"] == {**TYPED, "psk": "", "rip": "192.0.2.77"}
    assert ipsec_settings(server.device) == {**TYPED, "rip": "192.0.2.77"}
    assert "successfully save" in second["shown"]["text"]

    # The key went once, in the first POST body, and nowhere else.
    bodies = [r["body"] for seen in (first, second) for r in seen["traffic"]["requests"]
              if r["body"]]
    assert len(bodies) == 2 and "pr%C3%A9-shared" in bodies[0]
    assert "psk=&" in bodies[1]
    wait_for_script_runs(server.device, 2)
    leaks = {
        "URL": [r["url"] for seen in (first, second) for r in seen["traffic"]["requests"]],
        "Referer": [r["referer"] or "" for seen in (first, second)
                    for r in seen["traffic"]["requests"]],
        "page": [r["text"] or "" for seen in (first, second) for r in seen["traffic"]["replies"]]
        + [loaded["html"], second["shown"]["html"]],
        "access log": [server.access_log_path.read_text()],
        "error log": [server.log()],
        "apply script environment": script_runs(server.device),
    }
    for where, texts in leaks.items():
        for text in texts:
            for mark in KEY_MARKS:
                assert mark not in text, f"the key in a {where}: {text[:300]}"
    # What the record above saw is what the server saw.
    assert "/cgi-bin/tunnelform" in leaks["access log"][0]


ATTACK_PAGE = """<!DOCTYPE html>
<html><body>
<p>Cat pictures</p>
<img src="{device}/cgi-bin/tunnelform?rip=203.0.113.66&lfqdn=from-img&modegc=1"
     onerror="document.forms[0].submit()">
<form action="{device}/cgi-bin/tunnelform" method="POST">
<input type="hidden" name="psk" value="attacker-known-key">
<input type="hidden" name="rfqdn" value="from-post">
</form>
</body></html>
"""


@pytest.fixture
def other_site(tmp_path):
    """A web site on a second loopback address, as another site the person has open."""
    root = tmp_path / "other-site"
    root.mkdir()
    handler = partial(SimpleHTTPRequestHandler, directory=str(root))
    httpd = ThreadingHTTPServer(("127.0.0.2", 0), handler)
    thread = threading.Thread(target=httpd.serve_forever, daemon=True)
    thread.start()
    yield root, f"http://127.0.0.2:{httpd.server_address[1]}"
    httpd.shutdown()
    httpd.server_close()
    thread.join(timeout=10)


def test_another_sites_page_cannot_change_the_settings(server, tmp_path, other_site):
    server.device.write_settings("[IPsec]\nrip=10.0.0.1\npsk=the-real-key\n")
    before = server.device.path("media/realroot/nvram.ini").read_bytes()
    device_url = f"http://127.0.0.1:{server.port}"
    site_root, site_url = other_site
    (site_root / "cats.html").write_text(ATTACK_PAGE.format(device=device_url))

    seen = run_browser("visit_page.mjs", f"{site_url}/cats.html", "**/cgi-bin/tunnelform",
                       server=server, tmp_path=tmp_path)

    sent = [r for r in seen["traffic"]["requests"] if r["url"].startswith(device_url)]
    assert [r["method"] for r in sent] == ["GET", "POST"], sent
    assert "could not be saved and was not applied" in seen["shown"]["text"]
    assert server.device.path("media/realroot/nvram.ini").read_bytes() == before
    time.sleep(0.5 * SLOWDOWN)
    assert script_runs(server.device) == []

    # The very same page served by the device itself is the device's own: its
    # POST stores; its <img> GET never does.
    (server.docroot / "cats.html").write_text(ATTACK_PAGE.format(device=device_url))
    seen = run_browser("visit_page.mjs", f"{device_url}/cats.html", "**/cgi-bin/tunnelform",
                       server=server, tmp_path=tmp_path)
    assert "successfully save and apply" in seen["shown"]["text"]
    assert ipsec_settings(server.device) == {
        "rip": "10.0.0.1", "psk": "attacker-known-key", "rfqdn": "from-post"}
    wait_for_script_runs(server.device, 1)
