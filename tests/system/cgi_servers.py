"""tunnelform on a simulated device, behind the web servers such devices ship.

Helpers for the tunnelform system tests: the device's page files and a fake
IPsec apply script, a strict reader of the settings file, and lighttpd and
BusyBox httpd started on a free loopback port with tunnelform as CGI program.
Every wait is bounded.
"""

import hashlib
import http.client
import os
import shlex
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

from conftest import BIN_DIR, RUNNER, SLOWDOWN, text_of, wait_until
from sergate_net import holds_port

HEADER = "<html><head><title>Router</title></head><body>\n<h1>IPsec</h1>\n"
FOOTER = "<p>Router web interface</p>\n</body></html>\n"
FORM_SAVED = ("<form action=\"/config/ipsec.shtml\" method=POST>\n"
              "IPSec configuration successfully save and apply</br>\n"
              "<input type=submit value=\"OK\" style='height: 25px; width: 100px'>\n"
              "</form>\n")
NOT_SAVED_LINE = "IPSec configuration could not be saved and was not applied</br>\n"
# The head of every page of tunnelform, and the status lines before it of a
# request that stored nothing.
CGI_HEAD = "Content-Type: text/html\nCache-Control: no-store\nX-Content-Type-Options: nosniff\n\n"
STATUS_LINES = {
    400: "Status: 400 Bad Request\n",
    403: "Status: 403 Forbidden\n",
    405: "Status: 405 Method Not Allowed\nAllow: GET, HEAD, POST\n",
    500: "Status: 500 Internal Server Error\n",
}
# Each refusal's reason, given on its page.
REASONS = {
    "other site": "the request came from another site&#39;s page",
    "unknown name": "the device was reached by a name it does not know as its own",
    "use post": "a GET stores nothing: the settings page sends its settings by POST",
    "bad body": "the request body is not a whole form of the settings page",
    "nothing": "the request held no IPsec setting to store",
    "value": "a value is longer than 1023 characters or holds a control character",
    "not written": "the settings file could not be written",
}
IPSEC_KEYS = ("modegc", "aggrm", "lfqdn", "rip", "rwanip", "rsubnet", "rfqdn", "psk",
              "p1dh", "p1enc", "p1auth", "p2dh", "p2enc", "p2auth", "pfs")
SCRIPT_LOG = "var/tmp/ipsec-runs.log"
# Each run's start (with the MD5 of the settings file it found) and end, and
# "overlap" when it started while another run was busy.
APPLY_LOG = "var/tmp/ipsec-apply.log"
# Written by the fake apply script on its standard output: never part of a page.
SCRIPT_OUTPUT = "apply script says hello"

FAKE_APPLY_SCRIPT = """#!/bin/sh
echo "{output}"
mkdir {busy} 2>/dev/null || echo overlap >> {apply_log}
echo "ran with $(env | grep -v -e '^PWD=' -e '^SHLVL=' -e '^_=' | sort | tr '\\n' ' ')" >> {log}
echo "start $(md5sum < {settings} | cut -d' ' -f1)" >> {apply_log}
sleep 0.05
echo end >> {apply_log}
rmdir {busy} 2>/dev/null
exit 0
"""


def prepare_device(device):
    """Page files and a fake /etc/ipsec.sh that logs the environment it was
    given (but what the shell sets itself), and the settings file each run
    found."""
    device.path("www/pages/header.html").write_text(HEADER)
    device.path("www/pages/footer.html").write_text(FOOTER)
    device.path("etc/ipsec.sh").write_text(FAKE_APPLY_SCRIPT.format(
        output=SCRIPT_OUTPUT, log=shlex.quote(str(device.path(SCRIPT_LOG))),
        apply_log=shlex.quote(str(device.path(APPLY_LOG))),
        busy=shlex.quote(str(device.path("var/tmp/ipsec-busy"))),
        settings=shlex.quote(str(device.path("media/realroot/nvram.ini")))))


def apply_log(device):
    log = device.path(APPLY_LOG)
    return text_of(log).splitlines()


def wait_for_apply_of_current_settings(device, timeout=30.0):
    """Waits until a run of the apply script that found the settings file as
    it is now has ended; returns the apply log."""
    digest = hashlib.md5(device.path("media/realroot/nvram.ini").read_bytes()).hexdigest()

    def applied():
        lines = apply_log(device)
        if f"start {digest}" not in lines:
            return None
        ended = lines.index(f"start {digest}") + 1
        return lines if "end" in lines[ended:] else None

    return wait_until(applied, timeout, what="a run of the apply script on the last settings")


def script_environment(device):
    """The environment every run of the apply script must be given, as the fake
    script logs it: a fixed PATH and the device root, nothing of the request."""
    return f"DEVICE_ROOT={device.root} PATH=/usr/sbin:/usr/bin:/sbin:/bin "


def script_runs(device):
    """The environments of the runs whose apply script has started, one per start."""
    return [line.removeprefix("ran with ") for line in text_of(device.path(SCRIPT_LOG)).splitlines()]


def wait_for_script_runs(device, count, timeout=10.0):
    return wait_until(lambda: len(script_runs(device)) >= count and script_runs(device), timeout,
                      what=f"{count} runs of the apply script")


def expected_page(saved=True, header=HEADER, footer=FOOTER):
    """The body of a saved page; with saved=False its start up to the reason."""
    if saved:
        return header + FORM_SAVED + footer
    return header + FORM_SAVED.split("\n")[0] + "\n" + NOT_SAVED_LINE + "Reason: "


def assert_refused(page, status, reason):
    """A page that stored nothing: its status, the page's markup and the reason."""
    head = STATUS_LINES[status] + CGI_HEAD
    assert page.startswith(head), page[:300]
    body = page[len(head):]
    assert body.startswith(expected_page(saved=False)), body[:300]
    assert REASONS[reason] in body, body[:600]
    assert body.endswith("</br>\n<input type=submit value=\"OK\" style='height: 25px; "
                         "width: 100px'>\n</form>\n" + FOOTER), body[-300:]


def read_ini(text):
    """The settings file as {section: {key: value}}, failing on a line outside any
    section and on a repeated section or key. A line without "=" is a record of its
    own (value None). A value the library wrapped in double quotes loses that pair."""
    sections = {}
    current = None
    for number, line in enumerate(text.split("\n"), 1):
        stripped = line.strip()
        if not stripped or stripped[0] in ";#":
            continue
        if stripped.startswith("["):
            assert stripped.endswith("]"), f"line {number}: bad section header {line!r}"
            name = stripped[1:-1]
            assert name not in sections, f"line {number}: section [{name}] twice"
            current = sections[name] = {}
            continue
        assert current is not None, f"line {number}: outside any section {line!r}"
        if "=" not in line:
            # A record on a line of its own, as the section "Serial" holds.
            assert stripped not in current, f"line {number}: {line!r} twice"
            current[stripped] = None
            continue
        key, value = line.split("=", 1)
        key = key.strip()
        value = value.strip()
        if len(value) >= 2 and value[0] == '"' and value[-1] == '"':
            value = value[1:-1]
        assert key not in current, f"line {number}: key {key!r} twice"
        current[key] = value
    return sections


def ipsec_settings(device):
    return read_ini(device.settings()).get("IPsec", {})


# --- web servers -------------------------------------------------------------

def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def http_get(port, target, timeout=20.0, method="GET", body=None, headers=None):
    """GET (or another method) on loopback; returns (status, headers dict, body text)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout * SLOWDOWN)
    try:
        conn.request(method, target, body=body, headers=headers or {})
        response = conn.getresponse()
        body = response.read().decode("utf-8", errors="replace")
        return response.status, dict(response.getheaders()), body
    finally:
        conn.close()


def _config_string(text):
    return '"' + str(text).replace("\\", "\\\\").replace('"', '\\"') + '"'


class WebServer:
    """lighttpd or BusyBox httpd on 127.0.0.1 with tunnelform at /cgi-bin/tunnelform."""

    KINDS = ("lighttpd", "busybox")

    def __init__(self, kind, device, workdir: Path, bind="127.0.0.1", port=None, prefix=(),
                 login=None, programs=("tunnelform",)):
        """`bind` and `port`: where it listens (a free loopback port by default);
        `prefix`: a command it runs under (nsenter into a network namespace);
        `login`: (user, password) that the server asks for, realm "Router";
        `programs`: the CGI programs under /cgi-bin/."""
        self.kind = kind
        self.device = device
        self.workdir = workdir
        self.docroot = workdir / "docroot"
        (self.docroot / "cgi-bin").mkdir(parents=True)
        self.log_path = workdir / f"{kind}.log"
        # Every request line with its Referer (lighttpd only).
        self.access_log_path = workdir / "access.log"
        self.bind = bind
        self.fixed_port = port
        self.prefix = list(prefix)
        self.login = login
        self.programs = programs
        self.port = None
        self.popen = None

    def _device_env(self):
        return {"DEVICE_ROOT": str(self.device.root), "PATH": "/usr/sbin:/usr/bin:/sbin:/bin",
                "LANG": "C"}

    def _install_lighttpd(self, port):
        # lighttpd runs the program itself (through the emulator for the 32-bit
        # build) and hands DEVICE_ROOT to it through mod_setenv.
        for program in self.programs:
            cgi = self.docroot / "cgi-bin" / program
            if not cgi.exists():
                cgi.symlink_to(BIN_DIR / program)
        auth = ""
        if self.login:
            users = self.workdir / "lighttpd.user"
            users.write_text(f"{self.login[0]}:{self.login[1]}\n")
            auth = (f'auth.backend = "plain"\nauth.backend.plain.userfile = {_config_string(users)}\n'
                    'auth.require = ("/" => ("method" => "basic", "realm" => "Router", '
                    '"require" => "valid-user"))\n')
        interpreter = shutil.which(RUNNER[0]) if RUNNER else ""
        env = ", ".join(f"{_config_string(k)} => {_config_string(v)}"
                        for k, v in self._device_env().items())
        config = self.workdir / "lighttpd.conf"
        config.write_text(f"""
server.document-root = {_config_string(self.docroot)}
server.bind = {_config_string(self.bind)}
server.port = {port}
server.errorlog = {_config_string(self.log_path)}
server.modules = ("mod_auth", "mod_authn_file", "mod_setenv", "mod_cgi", "mod_accesslog")
{auth}
accesslog.filename = {_config_string(self.access_log_path)}
mimetype.assign = (".html" => "text/html", ".shtml" => "text/html", ".js" => "text/javascript")
setenv.add-environment = ({env})
$HTTP["url"] =~ "^/cgi-bin/" {{ cgi.assign = ("" => {_config_string(interpreter)}) }}
""")
        return ["lighttpd", "-D", "-f", str(config)]

    def _install_busybox(self, port):
        # BusyBox httpd runs every file in cgi-bin; a wrapper sets the device
        # root and puts the emulator in front of the 32-bit build.
        exports = "".join(f"{k}={shlex.quote(v)}; export {k}\n" for k, v in self._device_env().items())
        for program in self.programs:
            wrapper = self.docroot / "cgi-bin" / program
            command = shlex.join([*RUNNER, str(BIN_DIR / program)])
            wrapper.write_text(f"#!/bin/sh\n{exports}exec {command}\n")
            wrapper.chmod(0o755)
        argv = ["busybox", "httpd", "-f", "-p", f"{self.bind}:{port}", "-h", str(self.docroot)]
        if self.login:
            config = self.workdir / "httpd.conf"
            config.write_text(f"/:{self.login[0]}:{self.login[1]}\n")
            argv += ["-c", str(config), "-r", "Router"]
        return argv

    def start(self):
        """Starts on a free port; a port another program took in the meantime
        (the server ends with "Address already in use") means another try."""
        for _ in range(5):
            port = self.fixed_port or free_port()
            argv = (self._install_lighttpd if self.kind == "lighttpd" else self._install_busybox)(port)
            before = len(self.log())
            with open(self.log_path, "ab") as log:
                self.popen = subprocess.Popen([*self.prefix, *argv], stdin=subprocess.DEVNULL,
                                              stdout=log, stderr=log, start_new_session=True)
            if self._wait_listening(port):
                self.port = port
                return self
            self.stop()
            if "Address already in use" not in self.log()[before:]:
                break
        raise AssertionError(f"{self.kind} did not start\n" + self.log())

    def _wait_listening(self, port, timeout=30.0):
        """True once the server's own socket listens on the port (a connection
        could reach another program that took it; in a network namespace of
        its own, where nobody else is, once it answers); False when it ended."""
        deadline = time.monotonic() + timeout * SLOWDOWN
        while time.monotonic() < deadline:
            if self.popen.poll() is not None:
                return False
            if self.prefix:
                # Asked from inside the server's network namespace.
                probe = subprocess.run([*self.prefix, "curl", "-s", "-o", "/dev/null",
                                        "--max-time", "1", f"http://{self.bind}:{port}/"],
                                       stdin=subprocess.DEVNULL, capture_output=True, timeout=10)
                if probe.returncode == 0:
                    return True
                time.sleep(0.05)
                continue
            if holds_port(self.popen.pid, port):
                return True
            time.sleep(0.05)
        return False

    def log(self):
        return text_of(self.log_path)

    def get(self, target, timeout=20.0, method="GET", headers=None):
        return http_get(self.port, target, timeout, method, headers=headers)

    def post(self, target, form, headers=None, timeout=20.0):
        """POSTs the form text as application/x-www-form-urlencoded."""
        return http_get(self.port, target, timeout, "POST", body=form.encode(),
                        headers={"Content-Type": "application/x-www-form-urlencoded",
                                 **(headers or {})})

    def stop(self):
        if self.popen is not None and self.popen.poll() is None:
            try:
                os.killpg(self.popen.pid, signal.SIGTERM)
                self.popen.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.popen.pid, signal.SIGKILL)
                self.popen.wait(timeout=10)
            except ProcessLookupError:
                pass
        self.popen = None
