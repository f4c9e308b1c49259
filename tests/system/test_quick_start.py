"""The user guide's quick start (docs/quick-start.md), run as written.

The shell blocks the page marks "quick-start:run" run in one bash, in order,
in a scratch HOME, with the guide's port 60000 swapped for a free one. Then
the test does what the page tells the reader to do: it reads the log lines the
page shows, types AT+CSQ on the user's end of the line and expects the reply
the page shows, and sends data both ways through a TCP client. The settings
the page writes must be the example file the package installs."""

import os
import re
import signal
import subprocess
import time
from pathlib import Path

import pytest

from simulated_device import BIN_DIR, BOUND_S, RUNNER, text_of, wait_until
from sergate_net import PORT_TAKEN, SERVE_ATTEMPTS, connect, free_port, holds_port
from sergate_serial import SerialPeer

SOURCE = Path(__file__).resolve().parents[2]
GUIDE = SOURCE / "docs/quick-start.md"
EXAMPLE_SETTINGS = SOURCE / "dist/nvram.ini"
GUIDE_PORT = "60000"

BLOCK = re.compile(r"<!-- quick-start:([a-z-]+) -->\n```[a-z]*\n(.*?)```", re.S)


def guide_blocks(kind):
    return [body for name, body in BLOCK.findall(GUIDE.read_text()) if name == kind]


def _stop_group(pgid):
    # Everything the commands started shares the shell's process group.
    try:
        os.killpg(pgid, signal.SIGTERM)
    except ProcessLookupError:
        return
    time.sleep(0.2)
    try:
        os.killpg(pgid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _group_holds_port(pgid, port):
    """True when a process of the group holds a socket listening on the port."""
    for stat in Path("/proc").glob("[0-9]*/stat"):
        fields = text_of(stat).rsplit(")", 1)[-1].split()
        if len(fields) > 2 and fields[2] == str(pgid) and holds_port(int(stat.parent.name), port):
            return True
    return False


def _run_guide(tmp_path, port):
    """Runs the guide's commands with `port`; returns (shell, device root) once
    sergate listens there, or (shell, None) when it found the port taken."""
    home = tmp_path / "home"
    home.mkdir(parents=True)
    # "sergate" as the guide calls it: the build under test, through the
    # emulator for the 32-bit target.
    tools = tmp_path / "tools"
    tools.mkdir()
    wrapper = tools / "sergate"
    runner = " ".join(RUNNER)
    wrapper.write_text(f'#!/bin/sh\nexec {runner} "{BIN_DIR / "sergate"}" "$@"\n')
    wrapper.chmod(0o755)
    script = "set -e\n" + "".join(guide_blocks("run")).replace(GUIDE_PORT, str(port))
    env = {"HOME": str(home), "PATH": f"{tools}:/usr/bin:/bin", "LANG": "C"}
    # The programs started in the background keep the shell's output open:
    # it goes to a file, not a pipe.
    output = tmp_path / "shell.out"
    with open(output, "wb") as out:
        shell = subprocess.Popen(["bash", "-c", script], env=env, start_new_session=True,
                                 stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    try:
        assert shell.wait(timeout=BOUND_S) == 0, output.read_text(errors="replace")
        root = home / "gateway-root"
        log = root / "sergate.log"
        # A port free when picked may be taken before sergate binds it.
        taken = wait_until(lambda: ("taken" if PORT_TAKEN in text_of(log) else
                                    "listening" if _group_holds_port(shell.pid, port) else None),
                           BOUND_S, what=lambda: "sergate listening\n--- log:\n" + text_of(log))
    except BaseException:
        _stop_group(shell.pid)
        raise
    return shell, (root if taken == "listening" else None)


@pytest.fixture
def guide_run(tmp_path):
    """Runs the guide's commands; yields (device root, port); stops what they started."""
    for attempt in range(SERVE_ATTEMPTS):
        port = free_port()
        shell, root = _run_guide(tmp_path / f"run {attempt}", port)
        if root is not None:
            break
        _stop_group(shell.pid)
    else:
        pytest.fail(f"the port was taken by another program at each of {SERVE_ATTEMPTS} runs")
    try:
        yield root, port
    finally:
        _stop_group(shell.pid)

def test_the_guide_writes_the_installed_example_settings():
    (settings_block,) = [b for b in guide_blocks("run") if "nvram.ini" in b]
    written = re.search(r"<<'EOF'\n(.*?\n)EOF\n", settings_block, re.S).group(1)
    assert written == EXAMPLE_SETTINGS.read_text()


def test_quick_start_bridges_a_pseudo_terminal_as_tcp_server(guide_run):
    root, port = guide_run
    log = root / "sergate.log"
    (expected_log,) = guide_blocks("log")
    for line in expected_log.replace(GUIDE_PORT, str(port)).splitlines():
        wait_until(lambda line=line: line in text_of(log).splitlines(),
                   BOUND_S, what=lambda line=line: f"log line {line!r}\n--- log:\n" + text_of(log))

    # The user's end of the line, as the guide's socat opens it.
    user_end = os.open(root / "dev/ttyUSER", os.O_RDWR | os.O_NOCTTY)
    serial = SerialPeer(user_end)
    try:
        (reply,) = guide_blocks("at-reply")
        serial.write(b"AT+CSQ\r")
        expected = reply.rstrip("\n").replace("\n", "\r\n").encode() + b"\r\n"
        assert serial.read_exactly(len(expected)) == expected

        client = connect(port)
        with client:
            client.settimeout(10)
            client.sendall(b"from the network\n")
            assert serial.read_exactly(17) == b"from the network\n"
            serial.write(b"from the serial line\n")
            received = b""
            while len(received) < 21:
                chunk = client.recv(64)
                assert chunk, "connection closed"
                received += chunk
            assert received == b"from the serial line\n"
    finally:
        os.close(user_end)
