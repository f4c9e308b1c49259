"""A person's view: headless Chromium opens the IPsec settings page served by
lighttpd, fills in every field, submits, and sees the confirmation page; the
settings file then holds every value exactly as typed."""

import fcntl
import json
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from cgi_servers import WebServer, ipsec_settings, prepare_device, wait_for_script_runs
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


def test_form_submitted_in_a_browser_is_stored_as_typed(server, tmp_path):
    timeout_ms = int(30000 * SLOWDOWN)
    profile = tmp_path / "chromium-profile"
    profile.mkdir()
    result = subprocess.run(
        ["node", "submit_ipsec_form.mjs", f"http://127.0.0.1:{server.port}/config/ipsec.shtml",
         json.dumps(TYPED), str(profile), str(timeout_ms)],
        cwd=BROWSER_DIR, capture_output=True, text=True, stdin=subprocess.DEVNULL,
        timeout=4 * timeout_ms / 1000)
    assert result.returncode == 0, result.stderr + "\n--- server log:\n" + server.log()
    seen = json.loads(result.stdout.strip().splitlines()[-1])

    assert seen["typed"] == TYPED
    shown = seen["shown"]
    assert "/cgi-bin/tunnelform?" in shown["url"]
    assert shown["title"] == "Router"
    assert "IPSec configuration successfully save and apply" in shown["text"]
    assert "Router web interface" in shown["text"]
    assert shown["okButton"] == 1 and shown["formAction"] == "/config/ipsec.shtml"

    assert ipsec_settings(server.device) == TYPED
    # tunnelform's diagnostics land in the server's error log: never a value.
    assert "shared" not in server.log()
    wait_for_script_runs(server.device, 1)
