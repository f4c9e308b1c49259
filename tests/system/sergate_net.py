"""Helpers for the system tests of sergate's network side: settings for the
four modes, free loopback ports, a serial peer that streams in a thread, and
byte-for-byte accounting of what crossed the bridge. Every wait is bounded."""

import hashlib
import os
import select
import socket
import threading
import time

from simulated_device import BOUND_S, RUNNER, SLOWDOWN, text_of, wait_until
from sergate_serial import RS232_SWITCH, SerialPeer, record, settings

# The bulk transfer each way: 16 MiB on the build machine; the emulated
# 32-bit target moves bytes far more slowly, so it carries less.
BULK = (4 if RUNNER else 16) * 1024 * 1024

LO_WAN = '"lo"\n'  # wwan.info naming loopback as the cellular WAN


def free_port(kind=socket.SOCK_STREAM):
    """A loopback port nothing is bound to right now. A program told to bind
    it later may find it taken: start servers with `serve_on_free_port`."""
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# How many ports a server is started on before the start counts as failed.
SERVE_ATTEMPTS = 5
PORT_TAKEN = "Address already in use"


def _sockets_on(port, kind):
    """Inodes of the sockets bound to local `port`: listening ones for TCP,
    every one for UDP."""
    tables = ("tcp", "tcp6") if kind == socket.SOCK_STREAM else ("udp", "udp6")
    found = set()
    for table in tables:
        for line in text_of(f"/proc/net/{table}").splitlines()[1:]:
            fields = line.split()
            local_port = int(fields[1].rsplit(":", 1)[1], 16)
            if local_port == port and (kind == socket.SOCK_DGRAM or fields[3] == "0A"):
                found.add(fields[9])
    return found


def _sockets_of(pid):
    """Inodes of the sockets a process holds."""
    inodes = set()
    try:
        names = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return inodes
    for name in names:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{name}")
        except OSError:
            continue
        if target.startswith("socket:["):
            inodes.add(target[8:-1])
    return inodes


def bound_port(pid, table, state):
    """The local port of the program's socket in `state` (0A listening TCP,
    07 a bound UDP socket), once it has one: a program told to bind port 0
    picks a free one itself, so no other program can take it first. (A TCP
    server listens anew on another port after each connection.)"""
    def find():
        mine = _sockets_of(pid)
        with open(f"/proc/{pid}/net/{table}") as lines:
            for line in list(lines)[1:]:
                fields = line.split()
                if fields[3] == state and fields[9] in mine:
                    return int(fields[1].split(":")[1], 16)
        return None
    return wait_until(find, 15, interval=0.05, what=f"a {table} socket of sergate")


def holds_port(pid, port, kind=socket.SOCK_STREAM):
    """True when the process itself holds a socket bound (TCP: listening) on
    the port; a connection to it could reach another program that took it."""
    return bool(_sockets_on(port, kind) & _sockets_of(pid))


def shared_by_another(port, kind, pid):
    """True when a socket the process does not hold is bound to the port too."""
    return bool(_sockets_on(port, kind) - _sockets_of(pid))


def serve_on_free_port(start, kind=socket.SOCK_STREAM, timeout=30.0):
    """Starts a server on a loopback port nothing holds: `start(port)` starts
    it and returns its Process. A free port is only free when it is picked;
    another program may bind it before the server does. So this waits until
    the server's own socket is bound to the port and nobody else's is (a UDP
    port is shared silently when both sides set SO_REUSEADDR, and the newer
    socket then takes every datagram); a server that ended on "Address already
    in use", or found a sharer, is stopped and started again on a new port, a
    few times. Returns (process, port)."""
    for attempt in range(1, SERVE_ATTEMPTS + 1):
        port = free_port(kind)
        process = start(port)

        def settled():
            if not process.running():
                return "ended"
            if PORT_TAKEN in process.stderr():
                return "taken"   # a client binding its source port goes on without it
            held = _sockets_on(port, kind)
            mine = held & _sockets_of(process.pid)
            if mine:
                return "shared" if held - mine else "bound"
            return None

        outcome = wait_until(settled, timeout, interval=0.05,
                             what=lambda: f"a server bound to port {port}\n"
                             f"--- stderr:\n{process.stderr()[-3000:]}")
        if outcome == "bound":
            return process, port
        if outcome == "ended" and PORT_TAKEN not in process.stderr():
            raise AssertionError(f"the server on port {port} ended\n"
                                 f"--- stderr:\n{process.stderr()[-3000:]}")
        process.kill()
        if attempt == SERVE_ATTEMPTS:
            raise AssertionError(f"port {port} was taken by another program at each of "
                                 f"{SERVE_ATTEMPTS} starts")


def net_record(mode, protocol, port, host="0.0.0.0", src_port=6570):
    return record(mode=mode, host=host, port=port, extra=(1, protocol, src_port))


def start_gateway(device, serial, *args, wan_mode=None, wwan=None, verbose=True, link=None):
    """Starts sergate on a fresh pseudo-terminal; returns (process, serial peer).
    `link`: the [Link] section's keys and values, if it is to have one."""
    text = settings(serial)
    if link:
        text += "[Link]\n" + "".join(f"{key}={value}\n" for key, value in link.items())
    if wan_mode is not None:
        text += f"[WAN]\nmode={wan_mode}\n"
    device.write_settings(text)
    if wwan is not None:
        device.path("var/volatile/wwan.info").write_text(wwan)
    device.set_port_mode(*RS232_SWITCH)
    master, slave = device.open_pty()
    process = device.start("sergate", "-i", slave, *(["-v"] if verbose else []), *args)
    return process, SerialPeer(master, slave)


def start_server(device, protocol, *args, make_record=None, **options):
    """sergate as a TCP (protocol 1) or UDP (0) server on a free loopback
    port, bound before this returns (see serve_on_free_port). `make_record`
    makes the "Serial" record for a port (by default a plain server's);
    the rest goes to start_gateway. Returns (process, serial peer, port)."""
    make_record = make_record or (lambda port: net_record(0, protocol, port))
    peers = []

    def start(port):
        process, peer = start_gateway(device, make_record(port), *args, **options)
        peers.append(peer)
        return process

    kind = socket.SOCK_STREAM if protocol == 1 else socket.SOCK_DGRAM
    process, port = serve_on_free_port(start, kind)
    return process, peers[-1], port


def connect(port, timeout=BOUND_S, rcvbuf=None):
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
        sock.settimeout(BOUND_S * SLOWDOWN)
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
