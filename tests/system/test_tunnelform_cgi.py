"""tunnelform run as the web server runs it: QUERY_STRING in, page out, the
settings file and the apply script on a simulated device."""

import json
import os
import stat
import subprocess
import time

import pytest

from cgi_servers import (CGI_HEAD, FORM_SAVED, HEADER, IPSEC_KEYS, SCRIPT_OUTPUT,
                         assert_refused, expected_page, ipsec_settings, prepare_device, read_ini,
                         script_environment, script_runs, wait_for_script_runs)
from conftest import BIN_DIR, RUNNER, SETTINGS, SLOWDOWN, SERIAL_TCP_SERVER

CGI_HEADER = CGI_HEAD.encode()
PSK = "my key + more & 100% = \"safe\" isn't it"
# Every key, the pre-shared key encoded as a browser sends it.
FULL_QUERY = ("modegc=1&aggrm=0&lfqdn=left.example&rip=10.0.0.1&rwanip=198.51.100.7"
              "&rsubnet=192.168.50.0%2F24&rfqdn=right.example"
              "&psk=my+key+%2B+more+%26+100%25+%3D+%22safe%22+isn%27t+it"
              "&p1dh=2&p1enc=aes128&p1auth=sha1&p2dh=5&p2enc=3des&p2auth=md5&pfs=1")
FULL_VALUES = {"modegc": "1", "aggrm": "0", "lfqdn": "left.example", "rip": "10.0.0.1",
               "rwanip": "198.51.100.7", "rsubnet": "192.168.50.0/24", "rfqdn": "right.example",
               "psk": PSK, "p1dh": "2", "p1enc": "aes128", "p1auth": "sha1", "p2dh": "5",
               "p2enc": "3des", "p2auth": "md5", "pfs": "1"}
OLD_IPSEC = "[IPsec]\n" + "".join(f"{key}=old-{key}\n" for key in IPSEC_KEYS)


@pytest.fixture
def tf_device(device):
    prepare_device(device)
    return device


def run_tunnelform(device, query=None, **headers):
    env = dict(headers) if query is None else {"QUERY_STRING": query, **headers}
    result = device.run("tunnelform", **env)
    assert result.returncode == 0, result.stderr
    return result.stdout, result.stderr.decode(errors="replace")


def test_stores_every_key_shows_the_page_and_starts_the_script(tf_device):
    out, err = run_tunnelform(tf_device, FULL_QUERY)

    assert out == CGI_HEADER + expected_page().encode()
    assert SCRIPT_OUTPUT.encode() not in out
    assert err == f"fstatus.st_size {len(HEADER)}\n"
    settings = read_ini(tf_device.settings())
    assert settings["IPsec"] == FULL_VALUES
    assert list(settings["Serial"]) == [SERIAL_TCP_SERVER]
    # The script gets none of the request's environment: the key was in QUERY_STRING.
    assert wait_for_script_runs(tf_device, 1) == [script_environment(tf_device)]


@pytest.mark.parametrize("query, stored", [
    ("modegc=1&aggrm=0", {"modegc": "1", "aggrm": "0"}),
    ("lfqdn=trip-1&rip=10.0.0.1", {"lfqdn": "trip-1", "rip": "10.0.0.1"}),
    ("xmodegc=5&rip:10.0.0.1", {}),
    ("rip=&aggrm=1&pfs", {"rip": "", "aggrm": "1"}),
    ("p1enc=aes128&p1enc=3des", {"p1enc": "aes128"}),
    (None, {}),
], ids=["two keys", "key inside a value", "no such name", "empty and no value",
        "first of two", "no query string"])
def test_missing_keys_keep_their_old_values(tf_device, query, stored):
    tf_device.write_settings(f"[Serial]\n{SERIAL_TCP_SERVER}\n{OLD_IPSEC}")
    out, err = run_tunnelform(tf_device, query)

    expected = {key: stored.get(key, f"old-{key}") for key in IPSEC_KEYS}
    settings = read_ini(tf_device.settings())
    assert settings["IPsec"] == expected
    assert set(settings) == {"Serial", "IPsec"}
    # One message per key not stored, in table order, each followed by an empty line.
    assert err == "".join(f"{key} getenv error!!\n\n" for key in IPSEC_KEYS if key not in stored) \
        + f"fstatus.st_size {len(HEADER)}\n"
    if stored:
        assert out == CGI_HEADER + expected_page().encode()
        wait_for_script_runs(tf_device, 1)
        return
    # Nothing to store is no save: nothing to apply either.
    assert_refused(out.decode(), 400, "nothing")
    time.sleep(0.3 * SLOWDOWN)
    assert script_runs(tf_device) == []


@pytest.mark.parametrize("query", [
    "modegc=9&psk=x%0D%0A%5BWAN%5D%0Amode%3D0&pfs=9",
    "modegc=9&pfs=9&psk=" + "k" * 1024,
], ids=["forged lines", "too long"])
def test_refused_value_is_a_failed_store(tf_device, query):
    before = f"[Serial]\n{SERIAL_TCP_SERVER}\n{OLD_IPSEC}"
    tf_device.write_settings(before)
    out, err = run_tunnelform(tf_device, query)

    assert_refused(out.decode(), 400, "value")
    assert "psk value refused!!\n" in err
    assert tf_device.settings() == before
    # A later run that stores its settings starts the script: only that one is seen.
    run_tunnelform(tf_device, "pfs=2")
    wait_for_script_runs(tf_device, 1)
    time.sleep(0.3 * SLOWDOWN)
    assert len(script_runs(tf_device)) == 1
    assert ipsec_settings(tf_device)["pfs"] == "2"


def test_without_header_file_the_page_is_the_cgi_header_alone(tf_device):
    tf_device.path("www/pages/header.html").unlink()
    out, err = run_tunnelform(tf_device, "pfs=1")
    assert out == CGI_HEADER
    assert "fstatus.st_size -1\n" in err
    assert ipsec_settings(tf_device)["pfs"] == "1"
    wait_for_script_runs(tf_device, 1)


def test_failed_store_says_so_and_applies_nothing(tf_device):
    # The settings folder is a plain file: nothing can be written there, not even by root.
    realroot = tf_device.path("media/realroot")
    for child in realroot.iterdir():
        child.unlink()
    realroot.rmdir()
    realroot.write_text("")

    out, err = run_tunnelform(tf_device, "psk=Sup3r-s3cret&pfs=1")
    assert_refused(out.decode(), 500, "not written")
    assert "Sup3r" not in err
    assert "psk save error!!" in err

    # A later run that stores its settings starts the script: only that one is seen.
    realroot.unlink()
    realroot.mkdir()
    run_tunnelform(tf_device, "pfs=2")
    wait_for_script_runs(tf_device, 1)
    time.sleep(0.3 * SLOWDOWN)
    assert len(script_runs(tf_device)) == 1
    assert ipsec_settings(tf_device)["pfs"] == "2"


def test_settings_file_is_private_after_a_save(tf_device):
    # Left readable by an older set-up: the first save of a key narrows it.
    settings = tf_device.path(SETTINGS)
    settings.chmod(0o644)
    run_tunnelform(tf_device, "psk=abc")
    assert stat.S_IMODE(os.stat(settings).st_mode) == 0o600

    settings.unlink()
    run_tunnelform(tf_device, "psk=abc")
    assert stat.S_IMODE(os.stat(settings).st_mode) == 0o600
    assert ipsec_settings(tf_device) == {"psk": "abc"}


def test_large_page_files_are_copied_whole(tf_device):
    header = "<!-- header -->\n" * (10 * 1024 * 1024 // 16)
    footer = "<!-- footer -->\n" * 20000
    tf_device.path("www/pages/header.html").write_text(header)
    tf_device.path("www/pages/footer.html").write_text(footer)
    out, err = run_tunnelform(tf_device, "pfs=1")
    assert out == CGI_HEADER + (header + FORM_SAVED + footer).encode()
    assert err.endswith(f"\nfstatus.st_size {len(header)}\n")


OWN_PAGE = "http://192.168.1.1/config/ipsec.shtml"


@pytest.mark.parametrize("headers, refused", [
    ({}, None),
    ({"HTTP_HOST": "192.168.1.1", "HTTP_SEC_FETCH_SITE": "same-origin",
      "HTTP_ORIGIN": "http://192.168.1.1", "HTTP_REFERER": OWN_PAGE}, None),
    ({"HTTP_HOST": "router.lan", "HTTP_ORIGIN": "http://router.lan"}, None),
    ({"HTTP_HOST": "192.168.1.1", "HTTP_SEC_FETCH_SITE": "cross-site",
      "HTTP_REFERER": "http://evil.example/"}, "other site"),
    ({"HTTP_HOST": "192.168.1.1", "HTTP_SEC_FETCH_SITE": "same-site"}, "other site"),
    ({"HTTP_HOST": "192.168.1.1", "HTTP_ORIGIN": "http://evil.example"}, "other site"),
    ({"HTTP_HOST": "192.168.1.1", "HTTP_ORIGIN": "https://192.168.1.1"}, "other site"),
    ({"HTTP_HOST": "192.168.1.1", "HTTP_REFERER": "http://evil.example/x?rip=1"}, "other site"),
    ({"HTTP_HOST": "rebind.evil", "HTTP_ORIGIN": "http://rebind.evil"}, "unknown name"),
], ids=["script", "own page", "listed name", "fetch metadata", "same-site", "foreign origin",
        "other scheme", "foreign referer", "rebinding"])
def test_cross_site_submission_stores_nothing_and_applies_nothing(tf_device, headers, refused):
    before = f"[Serial]\n{SERIAL_TCP_SERVER}\n{OLD_IPSEC}[Web]\nnames=gw.example, router.lan\n"
    tf_device.write_settings(before)
    out, err = run_tunnelform(tf_device, "rip=203.0.113.66&psk=attacker", **headers)

    if refused is None:
        assert out == CGI_HEADER + expected_page().encode()
        assert ipsec_settings(tf_device)["psk"] == "attacker"
        wait_for_script_runs(tf_device, 1)
        return
    assert_refused(out.decode(), 403, refused)
    assert ("cross-site request refused" if refused == "other site"
            else "request from an unknown page refused") in err
    assert tf_device.settings() == before
    time.sleep(0.3 * SLOWDOWN)
    assert script_runs(tf_device) == []


def post_tunnelform(device, body, content_type="application/x-www-form-urlencoded",
                    length=None, query="", close_after=True):
    """Runs tunnelform as a web server runs it for a POST: the body on its
    standard input, CONTENT_LENGTH its length unless told otherwise."""
    env = device.env(REQUEST_METHOD="POST", QUERY_STRING=query, CONTENT_TYPE=content_type,
                     CONTENT_LENGTH=str(len(body) if length is None else length))
    result = subprocess.run([*RUNNER, str(BIN_DIR / "tunnelform")], env=env, input=body,
                            capture_output=True, timeout=60 * SLOWDOWN)
    assert result.returncode == 0, result.stderr
    return result.stdout, result.stderr.decode(errors="replace")


# The decoding cases of a form, each sent once as a query string and once as a
# POST body: the settings file must end up the same.
DECODING_CASES = [
    FULL_QUERY,
    "modegc=1&aggrm=0",
    "lfqdn=trip-1&rip=10.0.0.1",
    "rip:10.0.0.1&modegc=1=2",
    "rip=&aggrm=1&pfs",
    "lfqdn=%22a%27b%22&rfqdn=a+b%20c",
    "lfqdn=%2522&rfqdn=ab%2&rsubnet=%",
    "p1enc=aes128&p1enc=3des",
    "psk=&pfs=1",
    "lfqdn=pr%C3%A9&rfqdn=%E2%82%AC",
    "modegc=9&psk=x%0D%0A%5BWAN%5D%0Amode%3D0",
    "pfs=9&psk=" + "k" * 1024,
    "pfs=9&lfqdn=" + "k" * 1023,
]


@pytest.mark.parametrize("form", DECODING_CASES, ids=range(len(DECODING_CASES)))
def test_post_body_is_stored_exactly_like_the_same_query_string(tf_device, form):
    before = f"[Serial]\n{SERIAL_TCP_SERVER}\n{OLD_IPSEC}"
    tf_device.write_settings(before)
    by_query, _ = run_tunnelform(tf_device, form)
    stored_by_query = tf_device.settings()

    tf_device.write_settings(before)
    by_body, _ = post_tunnelform(tf_device, form.encode())
    assert tf_device.settings() == stored_by_query
    assert by_body == by_query


@pytest.mark.parametrize("body, content_type, length", [
    (b"pfs=2&psk=new", "multipart/form-data; boundary=x", None),
    (b"pfs=2&psk=new", "text/plain", None),
    (b"pfs=2&psk=new", "application/x-www-form-urlencoded", 40),   # a short body
    (b"pfs=2&psk=new", "application/x-www-form-urlencoded", "ten"),
    (b"pfs=2&psk=" + b"k" * 17000, "application/x-www-form-urlencoded", None),
], ids=["multipart", "plain text", "short", "bad length", "too large"])
def test_post_that_cannot_be_read_whole_is_a_failed_store(tf_device, body, content_type, length):
    before = f"[Serial]\n{SERIAL_TCP_SERVER}\n{OLD_IPSEC}"
    tf_device.write_settings(before)
    out, err = post_tunnelform(tf_device, body, content_type, length)

    assert_refused(out.decode(), 400, "bad body")
    assert "request body refused" in err
    assert tf_device.settings() == before
    time.sleep(0.3 * SLOWDOWN)
    assert script_runs(tf_device) == []


def test_post_reads_its_body_and_a_post_without_one_its_query(tf_device):
    # A body wins over the query string of the same request.
    post_tunnelform(tf_device, b"pfs=body&psk=from+body", query="pfs=query")
    assert ipsec_settings(tf_device) == {"pfs": "body", "psk": "from body"}
    # A script that posts its settings in the URL and no body, as before.
    post_tunnelform(tf_device, b"", query="pfs=query")
    assert ipsec_settings(tf_device) == {"pfs": "query", "psk": "from body"}
    wait_for_script_runs(tf_device, 2)


@pytest.mark.parametrize("method, query, status, reason", [
    ("GET", "psk=PWN&rip=6.6.6.6", 405, "use post"),
    ("GET", "x", 405, "use post"),
    ("PUT", "psk=PWN", 405, None),
    ("POST", "x", 400, "nothing"),
    ("POST", "", 400, "nothing"),
], ids=["GET with settings", "GET with nothing to store", "PUT", "POST of no key",
        "empty POST"])
def test_a_request_that_stores_nothing_says_why_and_applies_nothing(tf_device, method, query,
                                                                     status, reason):
    before = f"[Serial]\n{SERIAL_TCP_SERVER}\n{OLD_IPSEC}"
    tf_device.write_settings(before)
    out, _ = run_tunnelform(tf_device, query, REQUEST_METHOD=method)
    if reason is None:
        assert out.decode().startswith(f"Status: {status} ")
        assert "successfully" not in out.decode()
    else:
        assert_refused(out.decode(), status, reason)
    assert tf_device.settings() == before
    time.sleep(0.3 * SLOWDOWN)
    assert script_runs(tf_device) == []


def test_settings_page_reads_what_is_stored_but_never_the_key(tf_device):
    run_tunnelform(tf_device, FULL_QUERY)
    result = tf_device.run("tunnelform", REQUEST_METHOD="GET", QUERY_STRING="")
    header, _, body = result.stdout.decode().partition("\n\n")

    assert header.splitlines() == ["Content-Type: application/json", "Cache-Control: no-store",
                                   "X-Content-Type-Options: nosniff"]
    shown = json.loads(body)
    assert shown == {**{k: v for k, v in FULL_VALUES.items() if k != "psk"}, "psk_set": True}
    assert "safe" not in result.stdout.decode() + result.stderr.decode()

    # No key stored, or an empty one: not set. Nothing applied by a read.
    tf_device.write_settings("[IPsec]\npsk=\nrip=<b>\n")
    result = tf_device.run("tunnelform", REQUEST_METHOD="GET")
    assert json.loads(result.stdout.decode().partition("\n\n")[2]) == {"rip": "<b>",
                                                                        "psk_set": False}
    wait_for_script_runs(tf_device, 1)
    time.sleep(0.3 * SLOWDOWN)
    assert len(script_runs(tf_device)) == 1
