"""The device's IPsec form as a browser reaches it through the forwarded web
port. How a submission travels (the method, the credentials) is decided
here alone, so a change to the web server's rules is a change to this file."""

import http.client
import re
from urllib.parse import urlencode

FORM_PAGE = "/config/ipsec.shtml"
SAVED = "IPSec configuration successfully save and apply"


def http_get(port, target, timeout=30):
    """(status, HTML text) of a GET; fails unless the answer is HTML."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request("GET", target)
        response = conn.getresponse()
        assert response.getheader("Content-Type", "").startswith("text/html"), response.getheaders()
        return response.status, response.read().decode(errors="replace")
    finally:
        conn.close()


def submit(port, action, values, timeout=30):
    """Submits the form's `values` to its `action` as the page does; returns
    (status, page)."""
    return http_get(port, f"{action}?{urlencode(values)}", timeout=timeout)


def form_action(port):
    """Where the form page sends its values."""
    status, page = http_get(port, FORM_PAGE)
    assert status == 200, page
    return re.search(r'<form[^>]*action="([^"]+)"', page).group(1)
