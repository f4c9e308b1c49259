"""The device's init script (dist/gateway.init.in) under BusyBox sh: it starts
sergate, restarts it when it ends (a status of 0 included) and logs the end
with its status, and stops it for good on "stop"."""

import os
import subprocess
from pathlib import Path

import pytest

from simulated_device import BIN_DIR, RUNNER, text_of, wait_until
from sergate_serial import RS232_SWITCH, record, settings

TEMPLATE = Path(__file__).resolve().parents[2] / "dist/gateway.init.in"


@pytest.fixture
def init_script(device, tmp_path):
    """The script as installed, with sbin holding the build under test."""
    sbin = tmp_path / "sbin"
    sbin.mkdir()
    wrapper = sbin / "sergate"
    wrapper.write_text(f'#!/bin/sh\nexec {" ".join(RUNNER)} "{BIN_DIR / "sergate"}" "$@"\n')
    wrapper.chmod(0o755)
    script = tmp_path / "S60gateway"
    script.write_text(TEMPLATE.read_text().replace("@SBINDIR@", str(sbin)))
    script.chmod(0o755)
    log = tmp_path / "gateway.log"
    device.write_settings(settings(record()))
    device.set_port_mode(*RS232_SWITCH)
    _, port = device.open_pty()
    env = device.env(DAEMONS="sergate", RESPAWN_DELAY="1", SERGATE_OPTIONS=f"-i {port}",
                     GATEWAY_LOGGER=f"tee -a {log}")

    def run(action):
        return subprocess.run(["busybox", "sh", str(script), action], env=env, timeout=30,
                              capture_output=True, text=True)

    yield run, log, device.path("var/run/sergate.pid")
    run("stop")


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False


def pid_in(pid_file):
    """The pid the file holds as one read finds it; None while the script is
    between two writes of it."""
    text = text_of(pid_file).strip()
    return int(text) if text.isdigit() else None


def test_init_script_restarts_sergate_after_every_end_and_stops_it(init_script):
    run, log, pid_file = init_script
    assert run("start").stdout == "sergate: started\n"
    wait_until(lambda: "RS232 01" in text_of(log), 10, what="start-up")
    first = wait_until(lambda: pid_in(pid_file), 10, what="the pid file")
    assert run("status").returncode == 0

    # An end with status 0, as after a bind error: logged and restarted.
    os.kill(first, 15)
    wait_until(lambda: "sergate ended with status 0" in text_of(log), 10, what="the end line")
    second = wait_until(lambda: (pid := pid_in(pid_file)) != first and pid, 10, what="a restart")
    assert alive(second)

    assert run("stop").stdout == "sergate: stopped\n"
    assert not alive(second)
    status = run("status")
    assert (status.returncode, status.stdout) == (3, "sergate: stopped\n")
