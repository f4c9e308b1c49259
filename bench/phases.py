"""The measurements, each made on one running bridge with its serial peer (the
master side of the pseudo-terminal) and one TCP client on loopback. Every
transfer is checked by count and hash, and every wait is bounded: a bridge
that stalls shows up as lost bytes, never as a hung benchmark."""

import hashlib
import os
import select
import socket
import threading
import time

import sergate_net
from procstat import Meter, cpu_ns, memory_kib

pattern = sergate_net.pattern  # deterministic bytes of every value

BOUND = 120.0        # seconds one transfer may take at most
QUIET_END = 2.0      # seconds without a byte, once the sender is done, that end a transfer
SLOW_PIECE = 4096    # a slow reader takes 4 KiB...
SLOW_PAUSE = 0.010   # ...every 10 ms
MESSAGE = 32         # bytes of a latency probe


class Endpoint:
    """One end of the bridge as the bench sees it: the serial peer or the client."""

    def __init__(self, fd, read, write):
        self.fd = fd
        self.read = read
        self.write = write

    def wait(self, for_write, timeout):
        sets = ([], [self.fd], []) if for_write else ([self.fd], [], [])
        return any(select.select(*sets, timeout)[:2])


def serial_end(master):
    os.set_blocking(master, False)
    return Endpoint(master, lambda n: os.read(master, n), lambda b: os.write(master, b))


def network_end(sock):
    sock.setblocking(False)
    return Endpoint(sock.fileno(), sock.recv, sock.send)


def _nonblocking(call, *args):
    try:
        return call(*args)
    except (BlockingIOError, InterruptedError):
        return None


class Sender(threading.Thread):
    """Writes all of `data` to an endpoint as fast as it takes it, within BOUND."""

    def __init__(self, end, data):
        super().__init__(daemon=True)
        self.end, self.data, self.sent, self.error = end, data, 0, None
        self.finished = threading.Event()

    def run(self):
        view = memoryview(self.data)
        deadline = time.monotonic() + BOUND
        try:
            while self.sent < len(view) and time.monotonic() < deadline:
                if self.end.wait(True, 0.5):
                    n = _nonblocking(self.end.write, view[self.sent:self.sent + 65536])
                    self.sent += n or 0
        except OSError as error:
            self.error = error
        finally:
            self.finished.set()


class Receipt:
    """What arrived: count, hash, when the last byte came, the largest
    resident size sampled on the way."""

    def __init__(self):
        self.count = 0
        self.hash = hashlib.sha256()
        self.last_byte_at = None
        self.peak_rss_kib = 0


def receive(end, expected, sender, pid=None, slow=False):
    """Reads until `expected` bytes came (then a moment more, to catch
    duplicates), the sender is done and the line has been quiet for QUIET_END,
    or BOUND has passed. A slow reader takes SLOW_PIECE every SLOW_PAUSE."""
    got = Receipt()
    deadline = time.monotonic() + BOUND
    quiet_since = time.monotonic()
    next_sample = 0.0
    while time.monotonic() < deadline:
        now = time.monotonic()
        if pid is not None and now >= next_sample:
            got.peak_rss_kib = max(got.peak_rss_kib, memory_kib(pid, "VmRSS"))
            next_sample = now + 0.1
        if got.count >= expected:
            # Anything after the last expected byte would be a duplicate.
            if now - got.last_byte_at > 0.3:
                break
        elif sender.finished.is_set() and now - quiet_since > QUIET_END:
            break
        if slow:
            piece = _take(end, SLOW_PIECE)
            time.sleep(SLOW_PAUSE)
        else:
            piece = _nonblocking(end.read, 65536) if end.wait(False, 0.1) else None
        if piece:
            got.count += len(piece)
            got.hash.update(piece)
            got.last_byte_at = quiet_since = time.monotonic()
    return got


def _take(end, size):
    """Whatever is waiting, up to `size` bytes, without blocking."""
    pieces, left = [], size
    while left > 0:
        piece = _nonblocking(end.read, left)
        if not piece:
            break
        pieces.append(piece)
        left -= len(piece)
    return b"".join(pieces)


def transfer(pid, source, sink, data, slow=False):
    """Moves `data` from source to sink through the bridge; returns the
    figures of one run."""
    digest = hashlib.sha256(data).hexdigest()
    sender = Sender(source, data)
    rss_before = memory_kib(pid, "VmRSS")
    with Meter(pid) as meter:
        started = time.monotonic()
        sender.start()
        got = receive(sink, len(data), sender, pid=pid if slow else None, slow=slow)
        sender.join(BOUND)
    seconds = (got.last_byte_at or time.monotonic()) - started
    return {
        "bytes": len(data),
        "received": got.count,
        "intact": got.count == len(data) and got.hash.hexdigest() == digest,
        "lost": max(0, len(data) - got.count),
        "duplicated": max(0, got.count - len(data)),
        "seconds": seconds,
        "cpu_ns": meter.cpu_ns,
        "rss_growth_kib": max(0, got.peak_rss_kib - rss_before) if slow else None,
    }


def probe(source, sink, i, size=MESSAGE):
    """The one-way time of one message of `size` bytes, in microseconds."""
    message = ((b"%08d" % i) * (size // 8 + 1))[:size]
    started = time.perf_counter_ns()
    view = memoryview(message)
    while view:
        n = _nonblocking(source.write, view) or 0
        view = view[n:]
    got = b""
    deadline = time.monotonic() + 5.0
    while len(got) < size:
        if time.monotonic() > deadline:
            raise RuntimeError(f"latency probe {i}: {len(got)} of {size} bytes after 5 s")
        if sink.wait(False, 0.5):
            got += _nonblocking(sink.read, size - len(got)) or b""
    elapsed = (time.perf_counter_ns() - started) / 1000
    if got != message:
        raise RuntimeError(f"latency probe {i}: got {got!r}")
    return elapsed


def latencies(ways, samples, gap=0.002, size=MESSAGE):
    """One-way times of `samples` messages of `size` bytes through each of `ways`
    (source, sink) pairs, in microseconds. The bridges take turns message by
    message, so a moment of the machine's (a frequency step, another task)
    falls on all of them alike; each message is sent once the one before has
    fully arrived."""
    times = [[] for _ in ways]
    for i in range(samples):
        for (source, sink), got in zip(ways, times):
            got.append(probe(source, sink, i, size))
            time.sleep(gap)
    return times


# sergate's WAN monitor thread: its check every 10 s is idle sergate's one
# periodic task.
WAN_THREAD = "sergate-wan"


def idle(pids, seconds):
    """CPU time and context switches of bridges with no traffic, all measured
    over the same seconds."""
    meters = [(Meter(pid).start(), cpu_ns(pid, WAN_THREAD)) for pid in pids]
    time.sleep(seconds)
    return [{"seconds": seconds, "cpu_ns": m.stop().cpu_ns, "switches": m.switches,
             "wan_cpu_ns": cpu_ns(m.pid, WAN_THREAD) - wan_before}
            for m, wan_before in meters]


def listening(port, pid, alive, timeout=20.0):
    """Waits, within `timeout`, until the process's own socket listens on the
    loopback TCP port, without connecting to it (a connection would change
    the bridge's state, and could reach another program that took the port);
    True when it does, False when it does not or `alive()` says it ended."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if sergate_net.holds_port(pid, port):
            return True
        if not alive():
            return False
        time.sleep(0.05)
    return False

# A UART at 115200 baud, 8N1: 10 bits a byte, 11,520 bytes a second, taken in
# and given out in bursts of up to 16 bytes (its FIFO).
LINE_RATE = 11520
LINE_BURST = 16


class Pacer(threading.Thread):
    """Writes each source's bytes at the line's pace, in bursts of
    LINE_BURST, all sources on the same clock. A source that does not take a
    burst at once (a full buffer) gets the rest at the next tick."""

    def __init__(self, sources, seconds):
        super().__init__(daemon=True)
        self.sources = sources  # [(endpoint, bytes)]
        self.seconds = seconds
        self.sent = [0] * len(sources)
        self.error = None

    def run(self):
        started = time.monotonic()
        period = LINE_BURST / LINE_RATE
        total = max(len(data) for _, data in self.sources)
        tick = 0
        try:
            while min(self.sent) < total and time.monotonic() < started + self.seconds + BOUND:
                due = min(total, (int((time.monotonic() - started) / period) + 1) * LINE_BURST)
                for i, (end, data) in enumerate(self.sources):
                    target = min(due, len(data))
                    while self.sent[i] < target:
                        piece = data[self.sent[i]:min(self.sent[i] + LINE_BURST, target)]
                        n = _nonblocking(end.write, piece)
                        if not n:
                            break
                        self.sent[i] += n
                tick += 1
                pause = started + tick * period - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
        except OSError as error:
            self.error = error


def paced_line(links_ends, seconds):
    """Both ways or one way of a serial line at 115200 baud, on every bridge
    at once for `seconds`: the serial side gives and takes bytes at the
    line's pace, the client sends at the same pace. `links_ends` is a list of
    (pid, [(source, sink), ...]), one pair per direction. Returns per bridge
    its CPU time and context switches over the line's time, and whether every
    byte came through, once, in order."""
    size = int(LINE_RATE * seconds) // LINE_BURST * LINE_BURST
    flows = []  # (bridge index, source, sink, data, digest)
    for index, (_, pairs) in enumerate(links_ends):
        for number, (source, sink) in enumerate(pairs):
            data = pattern(size, f"line {index} {number}")
            flows.append((index, source, sink, data, hashlib.sha256(data).hexdigest()))
    meters = [Meter(pid).start() for pid, _ in links_ends]
    pacer = Pacer([(source, data) for _, source, _, data, _ in flows], seconds)
    started = time.monotonic()
    pacer.start()
    got = [Receipt() for _ in flows]
    by_fd = {flow[2].fd: i for i, flow in enumerate(flows)}
    deadline = started + seconds + BOUND
    quiet_since = time.monotonic()
    while time.monotonic() < deadline:
        if all(g.count >= size for g in got):
            break
        if not pacer.is_alive() and time.monotonic() - quiet_since > QUIET_END:
            break
        ready, _, _ = select.select(list(by_fd), [], [], 0.1)
        for fd in ready:
            i = by_fd[fd]
            piece = _nonblocking(flows[i][2].read, 65536)
            if piece:
                got[i].count += len(piece)
                got[i].hash.update(piece)
                quiet_since = time.monotonic()
    pacer.join(BOUND)
    # The bridge's cost per second of line: what the line's bytes cost it,
    # the last packet's 100 ms of silence included.
    stopped = [meter.stop() for meter in meters]
    line_seconds = size / LINE_RATE
    out = []
    for index, meter in enumerate(stopped):
        mine = [(g, flow) for g, flow in zip(got, flows) if flow[0] == index]
        out.append({
            "seconds": line_seconds,
            "bytes": sum(len(flow[3]) for _, flow in mine),
            "cpu_ns": meter.cpu_ns,
            "switches": meter.switches,
            "intact": all(g.count == len(flow[3]) and g.hash.hexdigest() == flow[4]
                          for g, flow in mine),
            "lost": sum(max(0, len(flow[3]) - g.count) for g, flow in mine),
        })
    return out


def connect(port):
    """A TCP client on loopback that sends each message at once."""
    sock = sergate_net.connect(port)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return sock


def sync(serial, network):
    """One message each way, so both directions are known to be bridged (sergate
    takes serial bytes as AT commands until its engine has the client)."""
    for source, sink in ((network, serial), (serial, network)):
        probe(source, sink, 0)
