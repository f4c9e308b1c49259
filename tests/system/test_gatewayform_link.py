"""The Serial page's [Link] part through the real gatewayform, run as a web
server runs it: the values in force read back as JSON, each accepted value
stored as `gateconf set link` stores it and each refused one refused with
its reasons, word for word, nothing stored; a save writes only the keys it
changes, so a file without [Link] gets no section for defaults, and a form
without Link fields (an old page, a script) leaves the section byte for
byte as it was."""

import json
import subprocess

import pytest

from cgi_servers import prepare_device, read_ini
from conftest import BIN_DIR, RUNNER, SLOWDOWN

RECORD = '"0","9600","8","0","1","0","0","1","0.0.0.0","4001","1","1","7000"'
DEFAULTS = {"packet_end_ms": "100", "packet_size": "1400", "idle_timeout_s": "300",
            "idle_counts_sent": "0", "half_close_grace_ms": "1000", "udp_first_datagram": "1"}
# The whole page as it is shown for RECORD and no [Link], sent back unchanged.
SHOWN_PAGE = {"mode": "0", "protocol": "1", "host": "0.0.0.0", "port": "4001", "interface": "1",
              "baud": "9600", "data": "8", "parity": "0", "stop": "1", "flow": "0", **DEFAULTS}


def post(device, fields):
    """A script's POST (no browser headers), as a web server runs the CGI."""
    body = "&".join(f"{name}={value}" for name, value in fields.items()).encode()
    env = device.env(REQUEST_METHOD="POST", CONTENT_TYPE="application/x-www-form-urlencoded",
                     CONTENT_LENGTH=str(len(body)))
    result = subprocess.run([*RUNNER, str(BIN_DIR / "gatewayform")], env=env, input=body,
                            capture_output=True, timeout=60 * SLOWDOWN)
    assert result.returncode == 0, result.stderr
    return result.stdout.decode()


def link_shown(device):
    result = device.run("gatewayform", REQUEST_METHOD="GET", QUERY_STRING="serial")
    reply = json.loads(result.stdout.split(b"\n\n", 1)[1])
    return {f["key"]: (f["value"], f["stored"]) for f in reply["link"]["fields"]}, \
        reply["link"]["problems"]


@pytest.fixture
def page(device):
    prepare_device(device)
    device.write_settings(f"[Serial]\n{RECORD}\n[WAN]\nmode=1\n")
    return device


def test_values_shown_and_only_the_changed_ones_stored(page):
    shown, problems = link_shown(page)
    assert shown == {key: (value, False) for key, value in DEFAULTS.items()} and problems == []

    # The page saved as shown, a port changed: no [Link] section appears.
    reply = post(page, {**SHOWN_PAGE, "port": "4002"})
    assert "The Serial settings are stored" in reply and "Stored in [Link]" not in reply
    assert "[Link]" not in page.settings() and '"4002"' in page.settings()

    reply = post(page, {**SHOWN_PAGE, "packet_end_ms": "auto", "half_close_grace_ms": "3000",
                        "udp_first_datagram": "0"})
    assert ("Stored in [Link]: <code>packet_end_ms=auto</code> <code>half_close_grace_ms=3000"
            "</code> <code>udp_first_datagram=0</code>") in reply, reply
    assert read_ini(page.settings())["Link"] == {
        "packet_end_ms": "auto", "half_close_grace_ms": "3000", "udp_first_datagram": "0"}
    shown, _ = link_shown(page)
    assert shown["packet_end_ms"] == ("auto", True) and shown["packet_size"] == ("1400", False)
    checked = page.run("gateconf", "check")
    assert checked.returncode == 0, checked.stdout

    # The same page sent again: the file is left as it was, and the reply says so.
    before = page.path("media/realroot/nvram.ini").read_bytes()
    reply = post(page, {name: value for name, value in SHOWN_PAGE.items() if name in DEFAULTS} |
                 {"packet_end_ms": "auto", "half_close_grace_ms": "3000",
                  "udp_first_datagram": "0"})
    assert "Nothing differed from the stored settings" in reply
    assert page.path("media/realroot/nvram.ini").read_bytes() == before


@pytest.mark.parametrize("key,value", [
    ("packet_end_ms", "0"), ("packet_end_ms", "fast"), ("packet_size", "3841"),
    ("idle_timeout_s", "86401"), ("idle_counts_sent", "2"), ("half_close_grace_ms", "60001"),
    ("udp_first_datagram", "yes")])
def test_a_refused_value_gets_gateconfs_reason_and_nothing_is_stored(page, key, value):
    before = page.settings()
    reply = post(page, {**SHOWN_PAGE, "port": "4002", key: value})
    tool = page.run("gateconf", "set", "link", f"{key}={value}")
    assert tool.returncode != 0
    reason = tool.stderr.decode().splitlines()[0].removeprefix("gateconf: ")
    assert f"<li>{reason.replace(chr(34), '&quot;')}</li>" in reply, (reason, reply)
    assert "Nothing was changed" in reply
    assert page.settings() == before


def test_a_form_without_link_fields_leaves_the_section_byte_for_byte(page):
    file = page.path("media/realroot/nvram.ini")
    section = (b"[Link]\r\n; tuned for the meters\r\npacket_end_ms = 5\r\npacket_size=fast\r\n"
               b"Idle=1\r\n")
    file.write_bytes(f"[Serial]\n{RECORD}\n".encode() + section + b"[WAN]\nmode=1\n")
    shown, problems = link_shown(page)
    assert shown["packet_end_ms"] == ("5", True) and shown["packet_size"] == ("1400", False)
    assert any('packet_size \"fast\"' in p for p in problems), problems
    assert any('"Idle"' in p for p in problems), problems

    # An old cached page, or a script: Serial fields only.
    reply = post(page, {key: value for key, value in SHOWN_PAGE.items() if key not in DEFAULTS}
                 | {"port": "4003"})
    assert "The Serial settings are stored" in reply
    assert section in file.read_bytes() and b'"4003"' in file.read_bytes()

    # The page's save sets the refused value right (it showed its default)
    # and touches no other line.
    post(page, {**SHOWN_PAGE, "port": "4003", "packet_end_ms": "5"})
    assert (b"[Link]\r\n; tuned for the meters\r\npacket_end_ms = 5\r\npacket_size=1400\r\n"
            b"Idle=1\r\n") in file.read_bytes()
