"""The IPsec form served by the device's BusyBox httpd through the forwarded
web port behind its login, submitted (POST) to tunnelform as its CGI
program: the page it answers, the settings file and the apply script's
start, checked in the guest."""

import re

from guest import SETTINGS, wait_until
from web_form import FORM_PAGE, SAVED, http_get, login_of, request, submit

VALUES = {"modegc": "1", "aggrm": "0", "lfqdn": "left.example", "rip": "10.0.0.1",
          "rwanip": "198.51.100.7", "rsubnet": "192.168.50.0/24", "rfqdn": "right.example",
          "psk": "lead & trail + 50% = 'a'", "p1dh": "14", "p1enc": "aes256",
          "p1auth": "sha256", "p2dh": "2", "p2enc": "aes128", "p2auth": "sha1", "pfs": "0"}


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
    assert request(guest.web_port, "GET", FORM_PAGE)[0] == 401
    login = login_of(guest.run)
    status, form = http_get(guest.web_port, FORM_PAGE, login)
    assert status == 200
    action = re.search(r'<form[^>]*action="([^"]+)"', form).group(1)
    assert set(re.findall(r'name="([^"]+)"', form)) == set(VALUES)

    status, page = submit(guest.web_port, action, VALUES, login)
    assert status == 200
    header = guest.read("/www/pages/header.html")
    footer = guest.read("/www/pages/footer.html")
    assert page.startswith(header) and page.endswith(footer), page
    assert SAVED in page

    settings = guest.read(SETTINGS)
    assert ini_section(settings, "IPsec") == VALUES
    assert '"0","115200","8"' in settings, "the other sections stay"
    runs = wait_until(lambda: guest.log("/var/log/ipsec-runs.log").splitlines(), 30,
                      "the apply script's start")
    # The apply script gets a fixed environment: nothing of the request.
    assert len(runs) == 1 and "PATH=/usr/sbin:/usr/bin:/sbin:/bin" in runs[0]
    assert "trail" not in runs[0] and "QUERY_STRING" not in runs[0], runs
