"""The serial port is sergate's alone while it runs: a second sergate and
picocom (which keeps out through a flock on the port) are refused while
sergate holds it, and sergate refuses, naming the holder, a port that picocom
or another sergate holds. The lock file lives at /var/lock/LCK..<tty> under
the device root and is gone once sergate ends."""

import os
import re
import select
import signal
import subprocess
import time

from conftest import SLOWDOWN
from sergate_serial import RS232_SWITCH, Gateway, SerialPeer, record, settings, sync_with_serial_loop
from simulated_device import Device

def program_name(pid):
    with open(f"/proc/{pid}/comm") as f:
        return f.read().strip()


def lock_file(device, port):
    return device.path("var/lock/LCK.." + os.path.basename(port))


def serving_gateway(device):
    device.write_settings(settings(record()))
    device.set_port_mode(*RS232_SWITCH)
    master, port = device.open_pty()
    gateway = Gateway(device.start("sergate", "-i", port, "-v"), SerialPeer(master))
    sync_with_serial_loop(gateway)
    return gateway, port


def neighbour_of(device):
    """A second device root that shares the first one's lock folder, as two
    programs on one machine share /var/lock: its sergate meets the port's lock,
    not the first sergate's one-per-device lock."""
    root = device.root.parent / "neighbour root"
    root.mkdir()
    neighbour = Device(root)
    (root / "var/lock").rmdir()
    (root / "var/lock").symlink_to(device.path("var/lock"))
    neighbour.write_settings(settings(record()))
    neighbour.set_port_mode(*RS232_SWITCH)
    return neighbour


def refused_sergate(device, port):
    """Runs a second sergate on `port`; it must end at once with status 1."""
    result = device.run("sergate", "-i", port, timeout=15.0)
    assert result.returncode == 1, result.stderr.decode(errors="replace")
    return result.stderr.decode(errors="replace")


class Picocom:
    """picocom on `port`, its own terminal a pseudo-terminal of the test."""

    def __init__(self, port):
        self.terminal, tty_side = os.openpty()
        self.output = b""
        try:
            self.popen = subprocess.Popen(["picocom", "-b", "115200", port], stdin=tty_side,
                                          stdout=tty_side, stderr=tty_side, start_new_session=True)
        finally:
            os.close(tty_side)

    def read_until(self, pattern, timeout=10.0):
        deadline = time.monotonic() + timeout * SLOWDOWN
        while not re.search(pattern, self.output):
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"picocom: wanted {pattern!r}, got {self.output[-800:]!r}")
            ready, _, _ = select.select([self.terminal], [], [], left)
            if ready:
                try:
                    self.output += os.read(self.terminal, 4096)
                except OSError:  # its side is closed: it ended
                    if self.popen.poll() is not None and not re.search(pattern, self.output):
                        raise AssertionError(f"picocom ended: {self.output[-800:]!r}") from None
        return self.output

    def close(self):
        if self.popen.poll() is None:
            self.popen.send_signal(signal.SIGTERM)
            try:
                self.popen.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait(timeout=5)
        os.close(self.terminal)


def test_second_sergate_is_refused_naming_the_first_and_the_lock_goes_at_exit(device):
    gateway, port = serving_gateway(device)
    lock = lock_file(device, port)
    # The HDB lock format: the PID in ten characters, right-aligned, and a newline.
    assert lock.read_bytes() == b"%10d\n" % gateway.process.pid

    neighbour = neighbour_of(device)
    try:
        err = refused_sergate(neighbour, port)
    finally:
        neighbour.close()
    name = program_name(gateway.process.pid)
    assert (f"Serial port {port} is in use by {name} (PID {gateway.process.pid}, "
            f"lock file /var/lock/LCK..{os.path.basename(port)})") in err
    assert "Status socket" not in err  # refused before it touches the running one's socket
    # The first keeps its port, and its lock.
    gateway.assert_quiet_then_answers()
    assert lock.read_bytes() == b"%10d\n" % gateway.process.pid

    gateway.process.signal(signal.SIGTERM)
    assert gateway.process.wait() == 0
    assert not lock.exists()


def test_sergate_refuses_a_port_picocom_holds(device):
    device.set_port_mode(*RS232_SWITCH)
    _, port = device.open_pty()
    picocom = Picocom(port)
    try:
        picocom.read_until(rb"Terminal ready")
        err = refused_sergate(device, port)
        assert (f"Serial port {port} is in use by picocom (PID {picocom.popen.pid}, "
                f"a lock on the port)") in err
        assert picocom.popen.poll() is None
    finally:
        picocom.close()
    # The refused sergate leaves no lock file behind.
    assert list(device.path("var/lock").iterdir()) == []


def test_picocom_is_refused_while_sergate_holds_the_port(device):
    gateway, port = serving_gateway(device)
    picocom = Picocom(port)
    try:
        out = picocom.read_until(rb"cannot lock [^:]+: Resource temporarily unavailable")
        assert picocom.popen.wait(timeout=5 * SLOWDOWN) != 0, out
    finally:
        picocom.close()
    gateway.assert_quiet_then_answers()
