"""pinwarden's reset button on a simulated device: a short press reboots, a hold
of about 11 seconds deletes the settings file and reboots. Presses are real
time; the decisions at each sample count are covered by the unit tables."""

import fcntl
import os
import socket
import time

import pytest

from conftest import SETTINGS, SLOWDOWN, wait_until

BUTTON, LED = 1, 9


def start_warden(device):
    """Starts pinwarden and waits for its first tick, which lights the LED."""
    device.set_gpio(LED, 0)
    warden = device.start("pinwarden")
    wait_until(lambda: device.gpio(LED) == "1", 5.0, what="the LED lit by the first tick")
    return warden


def reboots(device):
    # Each line is the fake command's path (under the device root, which holds
    # a blank) and its arguments.
    return [line for line in device.commands_run() if line.rstrip().endswith("/reboot")]


def hold_button(device, seconds):
    """Holds the button down; returns the LED levels seen meanwhile."""
    levels = []
    device.set_gpio(BUTTON, 0)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        level = device.gpio(LED)
        if level in ("0", "1") and (not levels or levels[-1] != level):
            levels.append(level)
        time.sleep(0.02)
    return levels


@pytest.fixture
def device_log(device):
    """A listener on the device root's /dev/log, where pinwarden's system log
    goes on a simulated device; yields a function returning the lines so far."""
    path = device.path("dev/log")
    path.parent.mkdir(exist_ok=True)
    if len(os.fsencode(path)) >= 108:
        pytest.skip("device root too deep for a socket path")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(os.fsencode(path))
    listener.setblocking(False)
    lines = []

    def received():
        while True:
            try:
                lines.append(listener.recv(4096).decode(errors="replace"))
            except BlockingIOError:
                return lines

    yield received
    listener.close()


def test_short_press_reboots_once_and_exits(device, device_log):
    warden = start_warden(device)
    hold_button(device, 2.0)
    assert warden.running(), "the decision waits for the release"
    device.set_gpio(BUTTON, 1)

    assert warden.wait() == 0
    assert len(reboots(device)) == len(device.commands_run()) == 1
    assert device.path(SETTINGS).exists()
    assert warden.stderr() == ""
    # The decision in the device's system log: daemon facility, priority info.
    tag = f"PinWarden[{warden.pid}]: "
    lines = device_log()
    assert [line.split(tag, 1)[1] for line in lines if tag in line] == [
        "Released reset button now", "Do need restart"], lines
    assert all(line.startswith("<30>") for line in lines), lines


def test_eleven_second_hold_restores_factory_settings(device):
    keep = device.path("media/realroot/keep.ini")
    keep.write_text("[Other]\n")
    # A copy a save cut short left beside the file, the key in it.
    leftover = device.path("media/realroot/.nvram.ini.new-Ab12Cd")
    leftover.write_text("[IPsec]\npsk=old-secret\n")
    leftover.chmod(0o644)
    warden = start_warden(device)

    levels = hold_button(device, 11.0)
    assert warden.running(), "the decision waits for the release"
    assert device.path(SETTINGS).exists()
    # The LED toggles on every tick of the hold (about 55 changes).
    assert len(levels) >= 20, levels

    # A save is busy as the reset comes: it holds the settings lock, its new
    # copy ready to be renamed over the file.
    lock = os.open(device.path("media/realroot/.nvram.ini.lock"), os.O_RDWR | os.O_CREAT, 0o600)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        busy = device.path("media/realroot/.nvram.ini.new-Zz99Yy")
        busy.write_text("[IPsec]\npsk=newer-secret\n")
        device.set_gpio(BUTTON, 1)
        # Time for the decision (taken at the next sample) to act.
        deadline = time.monotonic() + 2.0 * SLOWDOWN
        while warden.running() and time.monotonic() < deadline:
            time.sleep(0.05)
        os.rename(busy, device.path(SETTINGS))
    finally:
        os.close(lock)  # the save is done: the lock goes with it

    assert warden.wait(timeout=15.0) == 0
    # The settings file under the device root (whose name holds a blank) is
    # gone with every copy of it, and nothing else (the lock file, empty, stays).
    assert sorted(p.name for p in device.path("media/realroot").iterdir()) == [
        ".nvram.ini.lock", ".settings-partition", "keep.ini"]
    assert len(reboots(device)) == len(device.commands_run()) == 1
    assert warden.stderr() == ""
