"""A device whose settings partition is missing (on a simulated root: the
partition's marker /media/realroot/.settings-partition is not there). A save
is still stored, so a field device can be set right until its disk is
replaced, but every place a person looks says it lasts until power-off:
`gateconf set` and `gateconf status`, the Serial page's reply and the Status
page's JSON, tunnelform's reply. With the partition there, none of them says so."""

import json
import subprocess

import pytest

from cgi_servers import prepare_device
from conftest import BIN_DIR, RUNNER, SLOWDOWN

MARKER = "media/realroot/.settings-partition"
NOT_KEPT = ("stored until power-off only: the settings partition (/media/realroot) is not "
            "mounted, so the settings are lost when the device is switched off or restarted")
PAGE_NOT_KEPT = b"<strong>Stored until power-off only:</strong> the settings partition (/media/realroot)"


@pytest.fixture(params=["kept", "not kept"])
def disk(request, device):
    """The device with its settings partition, and without it."""
    prepare_device(device)
    kept = request.param == "kept"
    if not kept:
        device.path(MARKER).unlink()
    return device, kept


def post(device, program, body, query=""):
    """A script's POST (no browser headers), as a web server runs the CGI."""
    env = device.env(REQUEST_METHOD="POST", QUERY_STRING=query,
                     CONTENT_TYPE="application/x-www-form-urlencoded", CONTENT_LENGTH=str(len(body)))
    result = subprocess.run([*RUNNER, str(BIN_DIR / program)], env=env, input=body,
                            capture_output=True, timeout=60 * SLOWDOWN)
    assert result.returncode == 0, result.stderr
    return result.stdout


def test_gateconf_set_stores_and_says_how_long(disk):
    device, kept = disk
    result = device.run("gateconf", "set", "serial", "baud=9600")
    assert result.returncode == 0, result.stderr
    assert '"9600"' in device.settings()
    assert result.stdout.decode().startswith(str(device.path("media/realroot/nvram.ini")))
    assert result.stderr.decode() == ("" if kept else f"gateconf: {NOT_KEPT}\n")

    # A file named with -f is the caller's own: no word about the partition.
    other = device.path("other.ini")
    result = device.run("gateconf", "-f", str(other), "set", "serial", "baud=9600")
    assert result.returncode == 0 and result.stderr == b"", result.stderr


def test_gateconf_status_says_it_with_or_without_sergate(disk):
    device, kept = disk
    result = device.run("gateconf", "status")
    assert result.returncode == 1
    expected = "gateconf: sergate is not running\n"
    assert result.stderr.decode() == (expected if kept else f"gateconf: {NOT_KEPT}\n{expected}")


def test_serial_page_and_status_page(disk):
    device, kept = disk
    page = post(device, "gatewayform", b"baud=9600")
    assert b"The Serial settings are stored" in page
    assert (PAGE_NOT_KEPT in page) is not kept, page.decode(errors="replace")
    assert '"9600"' in device.settings()

    result = device.run("gatewayform", REQUEST_METHOD="GET", QUERY_STRING="status")
    body = result.stdout.split(b"\n\n", 1)[1]
    assert json.loads(body) == {"running": False, "settings_kept": kept}


def test_tunnelform_reply(disk):
    device, kept = disk
    page = post(device, "tunnelform", b"rip=10.0.0.9")
    assert b"IPSec configuration successfully save and apply</br>\n" in page
    assert (PAGE_NOT_KEPT in page) is not kept, page.decode(errors="replace")
    assert "rip=10.0.0.9" in device.settings()
