"""The IPsec form served by the device's BusyBox httpd through the forwarded
web port behind its login, submitted (POST) to tunnelform as its CGI program: the page it answers,
the settings file and the apply script's start, checked in the guest."""

import base64
import http.client
import re
from urllib.parse import urlencode

from guest import SETTINGS, wait_until

VALUES = {"modegc": "1", "aggrm": "0", "lfqdn": "left.example", "rip": "10.0.0.1",
          "rwanip": "198.51.100.7", "rsubnet": "192.168.50.0/24", "rfqdn": "right.example",
          "psk": "lead & trail + 50% = 'a'", "p1dh": "14", "p1enc": "aes256",
          "p1auth": "sha256", "p2dh": "2", "p2enc": "aes128", "p2auth": "sha1", "pfs": "0"}
SAVED = "IPSec configuration successfully save and apply"


def http_get(port, target, login, method="GET", body=None):
    headers = {"Authorization": "Basic " + base64.b64encode(login.encode()).decode()}
    if body is not None:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    try:
        conn.request(method, target, body=body, headers=headers)
        response = conn.getresponse()
        assert response.getheader("Content-Type", "").startswith("text/html"), response.getheaders()
        return response.status, response.read().decode(errors="replace")
    finally:
        conn.close()


def ini_section(text, name):
    """The keys of one section of an INI text, values without their quotes."""
    section, values = None, {}
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            section = line[1:-1]
        elif section == name and "=" in line:
            key, value = line.split("=", 1)
            values[key.strip()] = value.strip().removeprefix('"').removesuffix('"')
    return values


def test_form_submitted_through_busybox_httpd(guest):
    # Nothing without the login init made up at boot ("/:admin:<password>").
    conn = http.client.HTTPConnection("127.0.0.1", guest.web_port, timeout=30)
    try:
        conn.request("GET", "/config/ipsec.shtml")
        assert conn.getresponse().status == 401
    finally:
        conn.close()
    (login,) = [line[2:] for line in guest.read("/etc/httpd.conf").splitlines()
                if line.startswith("/:")]
    status, form = http_get(guest.web_port, "/config/ipsec.shtml", login)
    assert status == 200
    action = re.search(r'<form[^>]*action="([^"]+)"', form).group(1)
    assert set(re.findall(r'name="([^"]+)"', form)) == set(VALUES)

    status, page = http_get(guest.web_port, action, login, "POST", urlencode(VALUES))
    assert status == 200
    header = guest.read("/www/pages/header.html")
    footer = guest.read("/www/pages/footer.html")
    assert page.startswith(header) and page.endswith(footer), page
    assert SAVED in page

    settings = guest.read(SETTINGS)
    assert ini_section(settings, "IPsec") == VALUES
    assert '"0","115200","8"' in settings, "the other sections stay"
    runs = wait_until(lambda: guest.log("/var/log/ipsec-runs.log").splitlines(), 10,
                      "the apply script's start")
    # The apply script gets a fixed environment: nothing of the request.
    assert len(runs) == 1 and "PATH=/usr/sbin:/usr/bin:/sbin:/bin" in runs[0]
    assert "trail" not in runs[0] and "QUERY_STRING" not in runs[0], runs
