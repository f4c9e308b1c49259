"""tunnelform run as the web server runs it: QUERY_STRING in, page out, the
settings file and the apply script on a simulated device."""

import os
import stat
import time

import pytest

from cgi_servers import (FORM_SAVED, HEADER, IPSEC_KEYS, SCRIPT_OUTPUT, expected_page,
                         ipsec_settings, prepare_device, read_ini, script_runs,
                         wait_for_script_runs)
from conftest import SETTINGS, SLOWDOWN, SERIAL_TCP_SERVER

CGI_HEADER = b"Content-Type: text/html\n\n"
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


def run_tunnelform(device, query=None):
    env = {} if query is None else {"QUERY_STRING": query}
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
    assert wait_for_script_runs(tf_device, 1) == [FULL_QUERY]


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
    assert out == CGI_HEADER + expected_page().encode()
    wait_for_script_runs(tf_device, 1)


@pytest.mark.parametrize("query", [
    "modegc=9&psk=x%0D%0A%5BWAN%5D%0Amode%3D0&pfs=9",
    "modegc=9&pfs=9&psk=" + "k" * 1024,
], ids=["forged lines", "too long"])
def test_refused_value_is_a_failed_store(tf_device, query):
    before = f"[Serial]\n{SERIAL_TCP_SERVER}\n{OLD_IPSEC}"
    tf_device.write_settings(before)
    out, err = run_tunnelform(tf_device, query)

    assert out == CGI_HEADER + expected_page(saved=False).encode()
    assert "psk value refused!!\n" in err
    assert tf_device.settings() == before
    # A later run that stores its settings starts the script: only that one is seen.
    run_tunnelform(tf_device, "pfs=2")
    wait_for_script_runs(tf_device, 1)
    time.sleep(0.3 * SLOWDOWN)
    assert script_runs(tf_device) == ["pfs=2"]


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
    assert out == CGI_HEADER + expected_page(saved=False).encode()
    assert "Sup3r" not in err
    assert "psk save error!!" in err

    # A later run that stores its settings starts the script: only that one is seen.
    realroot.unlink()
    realroot.mkdir()
    run_tunnelform(tf_device, "pfs=2")
    wait_for_script_runs(tf_device, 1)
    time.sleep(0.3 * SLOWDOWN)
    assert script_runs(tf_device) == ["pfs=2"]


def test_settings_file_keeps_its_mode_and_a_new_one_is_private(tf_device):
    settings = tf_device.path(SETTINGS)
    settings.chmod(0o640)
    run_tunnelform(tf_device, "psk=abc")
    assert stat.S_IMODE(os.stat(settings).st_mode) == 0o640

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
