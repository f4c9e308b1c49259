"""tunnelform as a CGI program of lighttpd and of BusyBox httpd, on loopback."""

import json
import time
from concurrent.futures import ThreadPoolExecutor
from urllib.parse import urlencode

import pytest

from cgi_servers import (IPSEC_KEYS, REASONS, SCRIPT_OUTPUT, WebServer, expected_page,
                         ipsec_settings, prepare_device, read_ini, script_runs,
                         wait_for_apply_of_current_settings, wait_for_script_runs)
from conftest import SERIAL_TCP_SERVER, SLOWDOWN

VALUES = {"modegc": "1", "aggrm": "1", "lfqdn": "left.example", "rip": "10.0.0.1",
          "rwanip": "198.51.100.7", "rsubnet": "192.168.50.0/24", "rfqdn": "right.example",
          "psk": " lead & trail + 50% = \"q\" 'a' ", "p1dh": "14", "p1enc": "aes256",
          "p1auth": "sha256", "p2dh": "2", "p2enc": "aes128", "p2auth": "sha1", "pfs": "0"}


@pytest.fixture(params=WebServer.KINDS)
def server(request, device, tmp_path):
    prepare_device(device)
    web = WebServer(request.param, device, tmp_path / "web").start()
    yield web
    web.stop()


def test_submission_is_stored_and_confirmed(server):
    # As `curl -d` sends it: no browser headers.
    status, headers, body = server.post("/cgi-bin/tunnelform", urlencode(VALUES))

    assert status == 200, server.log()
    assert headers["Content-Type"].startswith("text/html")
    assert headers["Cache-Control"] == "no-store"
    assert body == expected_page()
    assert SCRIPT_OUTPUT not in body
    assert ipsec_settings(server.device) == VALUES
    wait_for_script_runs(server.device, 1)


def test_post_is_stored_and_a_plain_get_shows_it_without_the_key(server):
    own = {"Origin": f"http://127.0.0.1:{server.port}",
           "Referer": f"http://127.0.0.1:{server.port}/config/ipsec.shtml",
           "Sec-Fetch-Site": "same-origin"}
    status, _, body = server.post("/cgi-bin/tunnelform", urlencode(VALUES), headers=own)

    assert status == 200, server.log()
    assert body == expected_page()
    assert ipsec_settings(server.device) == VALUES
    status, headers, body = server.get("/cgi-bin/tunnelform")
    assert status == 200, server.log()
    assert headers["Content-Type"] == "application/json"
    assert json.loads(body) == {**{k: v for k, v in VALUES.items() if k != "psk"},
                                "psk_set": True}
    wait_for_script_runs(server.device, 1)


@pytest.mark.parametrize("method", ["GET", "POST", "plain GET"])
def test_cross_site_submission_is_refused(server, method):
    before = server.device.settings()
    attacker = {"Origin": "http://127.0.0.2:8000", "Referer": "http://127.0.0.2:8000/",
                "Sec-Fetch-Site": "cross-site"}
    form = "rip=203.0.113.66&psk=attacker-known-key&modegc=1"
    if method == "GET":
        # A top-level navigation with no-referrer, as a LAN address gets it.
        status, headers, body = server.get("/cgi-bin/tunnelform?" + form)
        expected = (405, REASONS["use post"])
    elif method == "plain GET":
        del attacker["Origin"]   # as an <img> sends it
        status, headers, body = server.get("/cgi-bin/tunnelform", headers=attacker)
        expected = (403, REASONS["other site"])
    else:
        status, headers, body = server.post("/cgi-bin/tunnelform", form, headers=attacker)
        expected = (403, REASONS["other site"])

    assert (status, headers["Cache-Control"]) == (expected[0], "no-store"), server.log()
    assert body.startswith(expected_page(saved=False)) and expected[1] in body
    assert server.device.settings() == before
    time.sleep(0.3 * SLOWDOWN)
    assert script_runs(server.device) == []


def test_head_request_changes_nothing(server):
    before = server.device.settings()
    status, headers, body = server.get("/cgi-bin/tunnelform?pfs=x&psk=other", method="HEAD")

    assert status == 200, server.log()
    assert headers["Content-Type"].startswith("text/html")
    assert body == ""
    assert server.device.settings() == before
    # A POST afterwards stores and applies; the HEAD request started no script.
    status, _, _ = server.post("/cgi-bin/tunnelform", "pfs=y")
    assert status == 200, server.log()
    assert ipsec_settings(server.device)["pfs"] == "y"
    wait_for_script_runs(server.device, 1)
    time.sleep(0.3 * SLOWDOWN)
    assert len(script_runs(server.device)) == 1


def test_twenty_submissions_at_once_lose_nothing(server):
    # Submission i stores only key i % 15 (with a value of its own), so a lost
    # update leaves an old value behind instead of hiding behind a later one.
    server.device.write_settings(f"[Serial]\n{SERIAL_TCP_SERVER}\n[IPsec]\n"
                                 + "".join(f"{key}=old\n" for key in IPSEC_KEYS))
    submissions = [(IPSEC_KEYS[i % len(IPSEC_KEYS)], f"value {i} & more") for i in range(20)]

    def submit(submission):
        key, value = submission
        return server.post("/cgi-bin/tunnelform", urlencode({key: value}), timeout=60.0)

    with ThreadPoolExecutor(max_workers=len(submissions)) as pool:
        responses = list(pool.map(submit, submissions))

    for status, _, body in responses:
        assert status == 200, server.log()
        assert body == expected_page(), body
    settings = read_ini(server.device.settings())
    assert set(settings) == {"Serial", "IPsec"}
    assert list(settings["Serial"]) == [SERIAL_TCP_SERVER]
    for key in IPSEC_KEYS:
        assert settings["IPsec"][key] in {value for k, value in submissions if k == key}, key
    assert "overlap" not in wait_for_apply_of_current_settings(server.device)


def test_fifty_whole_submissions_at_once_never_mix_and_are_applied_one_at_a_time(server):
    submissions = [{key: f"{key}-{i} &+%" for key in IPSEC_KEYS} for i in range(50)]

    def submit(values):
        # BusyBox httpd resets a few connections of a cold burst of fifty
        # POSTs before serving them; a client sends such a one again.
        for _ in range(3):
            try:
                return server.post("/cgi-bin/tunnelform", urlencode(values), timeout=60.0)
            except ConnectionResetError:
                time.sleep(0.1)
        return server.post("/cgi-bin/tunnelform", urlencode(values), timeout=60.0)

    with ThreadPoolExecutor(max_workers=len(submissions)) as pool:
        responses = list(pool.map(submit, submissions))

    for status, _, body in responses:
        assert status == 200, server.log()
        assert body == expected_page(), body
    # Exactly one submission's values, all of them.
    assert ipsec_settings(server.device) in submissions
    # A run started after the last store; no two runs at once.
    log = wait_for_apply_of_current_settings(server.device)
    assert "overlap" not in log, log
