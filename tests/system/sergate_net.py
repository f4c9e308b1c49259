"""Helpers for the system tests of sergate's network side: settings for the
four modes, free loopback ports, a serial peer that streams in a thread, and
byte-for-byte accounting of what crossed the bridge. Every wait is bounded."""

import hashlib
import os
import select
import socket
import threading
import time

from simulated_device import RUNNER, SLOWDOWN, wait_until
from sergate_serial import RS232_SWITCH, SerialPeer, record, settings

# The bulk transfer each way: 16 MiB on the build machine; the emulated
# 32-bit target moves bytes far more slowly, so it carries less.
BULK = (4 if RUNNER else 16) * 1024 * 1024

LO_WAN = '"lo"\n'  # wwan.info naming loopback as the cellular WAN


def free_port(kind=socket.SOCK_STREAM):
    """A loopback port nothing is bound to right now."""
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def net_record(mode, protocol, port, host="0.0.0.0", src_port=6570):
    return record(mode=mode, host=host, port=port, extra=(1, protocol, src_port))


def start_gateway(device, serial, *args, wan_mode=None, wwan=None, verbose=True):
    """Starts sergate on a fresh pseudo-terminal; returns (process, serial peer)."""
    text = settings(serial)
    if wan_mode is not None:
        text += f"[WAN]\nmode={wan_mode}\n"
    device.write_settings(text)
    if wwan is not None:
        device.path("var/volatile/wwan.info").write_text(wwan)
    device.set_port_mode(*RS232_SWITCH)
    master, slave = device.open_pty()
    process = device.start("sergate", "-i", slave, *(["-v"] if verbose else []), *args)
    return process, SerialPeer(master, slave)


def connect(port, timeout=10.0, rcvbuf=None):
    """Connects to the gateway's TCP server, retrying until it listens."""
    def attempt():
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf is not None:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        try:
            sock.connect(("127.0.0.1", port))
            return sock
        except ConnectionRefusedError:
            sock.close()
            return None
    return wait_until(attempt, timeout, interval=0.05, what=f"a connection to port {port}")


def refused(port):
    """True when a connection to the port is refused right now."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.settimeout(5 * SLOWDOWN)
        try:
            sock.connect(("127.0.0.1", port))
        except ConnectionRefusedError:
            return True
        # The backlog may take a connection the server never accepts; it is
        # not served as long as the first client is.
        return False


def pattern(size, seed):
    """Deterministic bytes covering every value, control bytes included."""
    block = hashlib.sha256(seed.encode()).digest() * 64 + bytes(range(256)) * 4
    return (block * (size // len(block) + 1))[:size]


class Tally:
    """Count and running hash of a byte stream received in pieces."""

    def __init__(self):
        self.count = 0
        self.hash = hashlib.sha256()
        self.lock = threading.Lock()

    def add(self, data):
        with self.lock:
            self.count += len(data)
            self.hash.update(data)

    def digest(self):
        with self.lock:
            return self.hash.hexdigest()


class Pump(threading.Thread):
    """Moves bytes in the background: writes `data` to a descriptor, or reads
    from one into a Tally until `expected` bytes have come. Optional pauses
    make it a slow writer or reader. stop() ends it at any time."""

    def __init__(self, fd, data=None, expected=0, chunk=65536, pause=0.0, pause_every=0):
        super().__init__(daemon=True)
        self.fd = fd
        self.data = data
        self.expected = expected
        self.chunk = chunk
        self.pause = pause
        self.pause_every = pause_every
        self.tally = Tally()
        self.done = 0
        self.error = None
        self._halt = threading.Event()

    def stop(self):
        self._halt.set()

    def run(self):
        try:
            if self.data is not None:
                self._write()
            else:
                self._read()
        except OSError as error:
            self.error = error
        finally:
            if self.data is not None:
                try:
                    os.set_blocking(self.fd, True)
                except OSError:
                    pass

    def _maybe_pause(self, moved):
        if self.pause and self.pause_every and moved // self.pause_every != \
                (moved - 1) // self.pause_every:
            self._halt.wait(self.pause)

    def _write(self):
        # Non-blocking, so that a stalled far end never holds the thread.
        os.set_blocking(self.fd, False)
        view = memoryview(self.data)
        while self.done < len(view) and not self._halt.is_set():
            _, ready, _ = select.select([], [self.fd], [], 0.1)
            if ready:
                try:
                    n = os.write(self.fd, view[self.done:self.done + self.chunk])
                except BlockingIOError:
                    continue
                self.done += n
                self._maybe_pause(self.done)

    def _read(self):
        while self.tally.count < self.expected and not self._halt.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    data = os.read(self.fd, self.chunk)
                except BlockingIOError:
                    continue
                if not data:
                    return
                self.tally.add(data)
                self._maybe_pause(self.tally.count)

    def finish(self, timeout):
        """Waits for the pump to end; fails after timeout (scaled) seconds."""
        self.join(timeout * SLOWDOWN)
        if self.is_alive():
            self.stop()
            self.join(5)
            raise AssertionError(f"transfer unfinished: {self.done} written, "
                                 f"{self.tally.count} read")
        if self.error is not None:
            raise self.error


def quiet(peer, seconds=0.5):
    """Nothing arrives on the serial line within `seconds` (scaled)."""
    return peer.pending(wait=seconds) == b""


def time_bound(seconds):
    return time.monotonic() + seconds * SLOWDOWN
