"""The device's IPsec form as a browser reaches it through the forwarded web
port: behind the web server's login, the form sent with POST. How a
submission travels (the method, the credentials) is decided here alone, so a
change to the web server's rules is a change to this file."""

import base64
import http.client
import re
from urllib.parse import urlencode

FORM_PAGE = "/config/ipsec.shtml"
SAVED = "IPSec configuration successfully save and apply"


def login_of(run):
    """The login ("admin:<password>") that the device's init made up at boot,
    read with `run`, a function that runs a command in the guest."""
    (login,) = [line[2:] for line in run("cat /etc/httpd.conf").splitlines() if line.startswith("/:")]
    return login


def request(port, method, target, login=None, body=None, timeout=30):
    """(status, content type, text) of one request."""
    headers = {}
    if login is not None:
        headers["Authorization"] = "Basic " + base64.b64encode(login.encode()).decode()
    if body is not None:
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request(method, target, body=body, headers=headers)
        response = conn.getresponse()
        return (response.status, response.getheader("Content-Type", ""),
                response.read().decode(errors="replace"))
    finally:
        conn.close()


def http_get(port, target, login, timeout=30):
    """(status, HTML text) of a GET with the login; fails unless the answer is HTML."""
    status, content_type, text = request(port, "GET", target, login, timeout=timeout)
    assert content_type.startswith("text/html"), content_type
    return status, text


def submit(port, action, values, login, timeout=30):
    """Submits the form's `values` to its `action` as the page does; returns
    (status, page)."""
    status, content_type, text = request(port, "POST", action, login, urlencode(values), timeout)
    assert content_type.startswith("text/html"), content_type
    return status, text


def form_action(port, login):
    """Where the form page sends its values."""
    status, page = http_get(port, FORM_PAGE, login)
    assert status == 200, page
    return re.search(r'<form[^>]*action="([^"]+)"', page).group(1)
