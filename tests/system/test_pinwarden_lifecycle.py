"""How pinwarden starts and ends on a simulated device: SIGTERM at any moment,
a platform that is not ready, a status source that cannot be opened."""

import os
import signal
import time

import pytest

from conftest import GPIO_LINES, SETTINGS, STATUS, wait_until

BUTTON, LED = 1, 9


def gpio_files(device):
    """Contents and modification times of every GPIO value file."""
    files = {}
    for line in GPIO_LINES:
        path = device.path(f"sys/class/gpio/gpio{line}/value")
        files[line] = (path.read_text(), path.stat().st_mtime_ns)
    return files


def holds_status_open(process, device):
    status = os.path.realpath(device.path(STATUS))
    fd_dir = f"/proc/{process.pid}/fd"
    return any(os.path.realpath(os.path.join(fd_dir, fd)) == status for fd in os.listdir(fd_dir))


@pytest.mark.parametrize("moment", ["first tick", "idle", "holding the button"])
def test_sigterm_ends_with_status_zero(device, moment):
    device.set_gpio(LED, 0)
    warden = device.start("pinwarden")
    wait_until(lambda: device.gpio(LED) == "1", 5.0, what="the LED lit by the first tick")
    assert holds_status_open(warden, device)
    if moment == "idle":
        time.sleep(2.5)
    elif moment == "holding the button":
        device.set_gpio(BUTTON, 0)
        time.sleep(2.5)
    warden.signal(signal.SIGTERM)

    assert warden.wait() == 0
    assert device.commands_run() == []
    assert device.path(SETTINGS).exists()
    assert warden.stderr() == ""


def test_system_not_ready_touches_no_gpio_line(device):
    device.set_ready(False)
    device.set_gpio(LED, 0)
    before = gpio_files(device)
    time.sleep(0.02)  # so a write would show in the modification time

    result = device.run("pinwarden", timeout=10.0)

    assert result.returncode == 0
    assert result.stderr == b"System not initialize yet\n"
    assert result.stdout == b""
    assert gpio_files(device) == before


def test_missing_status_source_waits_and_ends_silently(device):
    device.path(STATUS).unlink()
    device.set_gpio(LED, 0)
    before = gpio_files(device)
    started = time.monotonic()
    plain = device.start("pinwarden")
    signalled = device.start("pinwarden")
    time.sleep(1.0)
    # SIGTERM during the wait ends it all the same, with status 0.
    signalled.signal(signal.SIGTERM)

    assert plain.wait(timeout=15.0) == 0
    assert time.monotonic() - started >= 4.5  # it waited its 5 seconds first
    assert signalled.wait(timeout=15.0) == 0
    assert plain.stderr() == "" and signalled.stderr() == ""
    assert plain.stdout() == b"" and signalled.stdout() == b""
    assert gpio_files(device) == before


def led_keeps_changing(device, changes=2):
    """The loop runs: the LED line changes level `changes` times."""
    level = device.gpio(LED)
    for _ in range(changes):
        def changed(before=level):
            now = device.gpio(LED)  # empty while the daemon rewrites it
            return now if now in ("0", "1") and now != before else None
        level = wait_until(changed, 5.0, what="the LED to change")


def make_fifo(path, writer):
    """Replaces the file by a FIFO; with a writer that holds it open and never
    writes when `writer` is "silent". Returns the writer's descriptor or None."""
    path.unlink()
    os.mkfifo(path)
    return os.open(path, os.O_RDWR | os.O_NONBLOCK) if writer == "silent" else None


# The status source from the start, or the button's value file turned into a
# FIFO mid-run; nobody has opened it for writing yet, or a writer holds it
# open and says nothing.
@pytest.mark.parametrize("fifo", ["status source", "button file mid-run"])
@pytest.mark.parametrize("writer", ["none yet", "silent"])
def test_a_fifo_never_holds_the_loop_or_sigterm(device, fifo, writer):
    held = None
    try:
        if fifo == "status source":
            held = make_fifo(device.path(STATUS), writer)
        device.set_gpio(LED, 0)
        warden = device.start("pinwarden")
        wait_until(lambda: device.gpio(LED) == "1", 5.0, what="the LED lit by the first tick")
        if fifo == "button file mid-run":
            held = make_fifo(device.path(f"sys/class/gpio/gpio{BUTTON}/value"), writer)
            time.sleep(1.5)  # at least one button sample reads the FIFO
        led_keeps_changing(device)
        warden.signal(signal.SIGTERM)
        assert warden.wait() == 0
        assert device.commands_run() == []
    finally:
        if held is not None:
            os.close(held)
