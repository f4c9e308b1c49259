"""The device's init script (dist/gateway.init.in) under BusyBox sh: it starts
sergate, restarts it when it ends (a status of 0 included) and logs the end
with its status, and stops it for good on "stop". And the programs it pipes
into a logger outlive that logger."""

import os
import signal
import subprocess
from pathlib import Path

import pytest

from simulated_device import BIN_DIR, RUNNER, SLOWDOWN, text_of, wait_until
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
    script_env = dict(DAEMONS="sergate", RESPAWN_DELAY="1", SERGATE_OPTIONS=f"-i {port}",
                    GATEWAY_LOGGER=f"tee -a {log}", GATEWAY_CONSOLE=str(tmp_path / "console"))

    def run(action, **changed):
        script_env.update(changed)
        return subprocess.run(["busybox", "sh", str(script), action], env=device.env(**script_env),
                              timeout=60, capture_output=True, text=True)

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


def test_status_in_the_pause_before_a_restart_is_not_running(init_script):
    run, log, pid_file = init_script
    assert run("start", RESPAWN_DELAY="4").returncode == 0
    wait_until(lambda: pid_file.exists() and pid_file.read_text().strip(), 10, what="the pid")
    os.kill(int(pid_file.read_text()), signal.SIGTERM)
    wait_until(lambda: "sergate ended with status 0" in log.read_text(), 10, what="the end line")
    status = run("status")
    assert (status.returncode, status.stdout) == (
        3, "sergate: not running, restarts within 4 s (ended with status 0)\n")
    wait_until(lambda: run("status").returncode == 0, 20, what="the restart")
    assert run("status").stdout == f"sergate: running (pid {int(pid_file.read_text())})\n"


@pytest.mark.parametrize("settings, message", [
    ({"DAEMONS": "frob"}, "frob: cannot start: {sbin}/frob is not an executable program\n"),
    # A serial port that is not there: sergate ends with status 1.
    ({"SERGATE_OPTIONS": "-i {sbin}/ttyNONE"},
     "sergate: ended at once with status 1 (see its log); restarting every 1 s\n"),
])
def test_start_fails_when_a_daemon_cannot_start(init_script, tmp_path, settings, message):
    run, _, _ = init_script
    settings = {name: value.replace("{sbin}", str(tmp_path / "sbin"))
                for name, value in settings.items()}
    started = run("start", START_WAIT="10", **settings)
    assert (started.returncode, started.stdout, started.stderr) == (
        1, "", message.replace("{sbin}", str(tmp_path / "sbin")))


def test_logger_cat_keeps_the_log_on_the_console(init_script, tmp_path):
    run, _, _ = init_script
    console = tmp_path / "console"
    started = run("start", GATEWAY_LOGGER="cat")
    # "start" returns at once: the log goes to the console, not to its caller.
    assert (started.returncode, started.stdout) == (0, "sergate: started\n")
    wait_until(lambda: console.exists() and "RS232 01" in console.read_text(), 10,
               what="sergate's log on the console")


def gone_reader():
    """The write end of a pipe whose reader has gone, as after logger ends."""
    read_end, write_end = os.pipe()
    os.close(read_end)
    return write_end


@pytest.mark.parametrize("program, args, stream, settings, status", [
    # pinwarden logs "System not initialize yet" and ends with status 0.
    ("pinwarden", [], "stderr", {}, 0),
    ("gateconf", ["check"], "stdout", {}, 2),
    ("tunnelform", [], "stdout", {"REQUEST_METHOD": "GET", "QUERY_STRING": "pfs=1"}, 0),
])
def test_a_closed_log_pipe_fails_writes_quietly(device, program, args, stream, settings, status):
    if program == "pinwarden":
        device.path("var/run/system_ready").unlink()
    write_end = gone_reader()
    try:
        ended = subprocess.run([*RUNNER, str(BIN_DIR / program), *args], env=device.env(**settings),
                               stdin=subprocess.DEVNULL, timeout=30 * SLOWDOWN,
                               **{stream: write_end},
                               **{("stderr" if stream == "stdout" else "stdout"): subprocess.DEVNULL})
    finally:
        os.close(write_end)
    # Not ended by SIGPIPE (-13): each goes on to its own end.
    assert ended.returncode == status
