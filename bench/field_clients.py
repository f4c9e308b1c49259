"""The clients of the field phase, each against one bridge's TCP port on
loopback: pymodbus (RTU framing over TCP), mbpoll (RTU on a virtual serial
port that socat joins to the bridge), half-closing clients (nc, socat,
asyncio), half-closing pollers, a client that reconnects at once, and a job
client that uploads and closes with unread data. Every wait is bounded;
each returns its counts."""

import asyncio
import fcntl
import os
import re
import select
import signal
import socket
import struct
import subprocess
import termios
import threading
import time
from pathlib import Path

from pymodbus.client import ModbusTcpClient
from pymodbus.exceptions import ModbusException
from pymodbus.framer.rtu_framer import ModbusRtuFramer

import sergate_net
from field_devices import REGISTERS, UNIT, register_value

BOUND_S = 20.0   # a client's own wait for a connection or an answer
HOST = "127.0.0.1"


def modbus_polls(port, requests=None, seconds=None, interval=0.0, timeout=3.0):
    """pymodbus on one connection: `requests` polls `interval` apart (a
    fixed schedule, a late poll going at once), or back to back for
    `seconds`. Each poll reads one holding register, a different one each
    time, so an answer given to the wrong poll reads wrong."""
    client = ModbusTcpClient(HOST, port=port, framer=ModbusRtuFramer, retries=1)
    # This pymodbus takes its timeout as a whole number of seconds (0.1
    # would be 0); its wait itself is in seconds with a fraction.
    client.params.timeout = timeout
    counts = {"requests": 0, "correct": 0, "wrong": 0, "failed": 0}
    started = time.monotonic()
    end = started + (seconds if seconds else requests * interval * 2 + 3 * BOUND_S)
    try:
        if not client.connect():
            raise RuntimeError(f"pymodbus could not connect to port {port}")
        while time.monotonic() < end and (requests is None or counts["requests"] < requests):
            if interval:
                time.sleep(max(0.0, started + counts["requests"] * interval - time.monotonic()))
            address = counts["requests"] % REGISTERS
            counts["requests"] += 1
            try:
                answer = client.read_holding_registers(address, 1, slave=UNIT)
            except (ModbusException, OSError):
                counts["failed"] += 1
                continue
            if answer.isError():
                counts["failed"] += 1
            elif answer.registers == [register_value(address)]:
                counts["correct"] += 1
            else:
                counts["wrong"] += 1
    finally:
        client.close()
    counts["seconds"] = time.monotonic() - started
    return counts


def mbpoll(port, workdir, seconds, timeout=0.1, interval_ms=100):
    """mbpoll as a Modbus RTU master on a virtual serial port: socat makes a
    pseudo-terminal and joins it to the bridge's port, as a user reaching a
    TCP gateway from a serial-only tool would. mbpoll polls one register
    every `interval_ms` for `seconds` with a response timeout of `timeout`;
    the answers and the timeouts are counted from its output."""
    Path(workdir).mkdir(parents=True, exist_ok=True)
    vcom = Path(workdir) / "vcom"
    relay = subprocess.Popen(["socat", f"PTY,link={vcom},raw,echo=0", f"TCP:{HOST}:{port}"],
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        deadline = time.monotonic() + BOUND_S
        while not vcom.exists() and time.monotonic() < deadline and relay.poll() is None:
            time.sleep(0.05)
        poller = subprocess.Popen(["mbpoll", "-m", "rtu", "-b", "115200", "-P", "none",
                                   "-a", str(UNIT), "-r", "1", "-c", "1", "-t", "4",
                                   "-o", f"{timeout:g}", "-l", str(interval_ms), str(vcom)],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, start_new_session=True)
        time.sleep(seconds)
        poller.send_signal(signal.SIGINT)
        try:
            out, _ = poller.communicate(timeout=BOUND_S)
        except subprocess.TimeoutExpired:
            os.killpg(poller.pid, signal.SIGKILL)
            out, _ = poller.communicate(timeout=BOUND_S)
    finally:
        os.killpg(relay.pid, signal.SIGKILL)
        relay.wait(BOUND_S)
    # Its closing statistics, e.g. "28 frames transmitted, 28 received, 0 errors".
    stats = re.search(r"(\d+) frames transmitted, (\d+) received, (\d+) errors", out)
    requests, answers, errors = map(int, stats.groups()) if stats else (0, 0, 0)
    return {"requests": requests, "answers": answers, "errors": errors,
            "timeouts": len(re.findall(r"timed out", out, re.I)), "tail": out[-300:]}


# The half-closing clients: each sends one request line, shuts down its
# sending side and reads until the bridge closes (or it gives up).
def _nc(port, request):
    run = subprocess.run(["nc", "-N", HOST, str(port)], input=request, capture_output=True,
                         timeout=BOUND_S)
    return run.stdout


def _socat(port, request):
    run = subprocess.run(["socat", "-t", "3", "-", f"TCP:{HOST}:{port}"], input=request,
                         capture_output=True, timeout=BOUND_S)
    return run.stdout


def _asyncio(port, request):
    async def exchange():
        reader, writer = await asyncio.open_connection(HOST, port)
        writer.write(request)
        writer.write_eof()
        try:
            return await asyncio.wait_for(reader.read(), BOUND_S)
        finally:
            writer.close()
    return asyncio.run(exchange())


HALF_CLOSERS = {"nc -N": _nc, "socat -t 3": _socat, "asyncio write_eof": _asyncio}


def half_closers(port, rounds):
    """Each half-closing client `rounds` times, one after the other: how many
    got their own answer."""
    got = {name: 0 for name in HALF_CLOSERS}
    n = 0
    for _ in range(rounds):
        for name, client in HALF_CLOSERS.items():
            n += 1
            try:
                answer = client(port, b"REQ-%d\n" % n)
            except (OSError, subprocess.TimeoutExpired, asyncio.TimeoutError):
                answer = b""
            got[name] += answer == b"ANS-%d\n" % n
    return {"answered": sum(got.values()), "clients": n, "by_client": got}


def pollers(port, count, every):
    """`count` half-closing pollers, one starting every `every` seconds
    whatever the others do: each sends `REQ-<n>`, half-closes and reads
    until the bridge closes. Counts the answers each got: its own, another
    poller's (the fault), none."""
    got = [b""] * count

    def poll(n):
        try:
            with socket.create_connection((HOST, port), timeout=BOUND_S) as sock:
                sock.sendall(b"REQ-%d\n" % n)
                sock.shutdown(socket.SHUT_WR)
                deadline = time.monotonic() + BOUND_S
                while time.monotonic() < deadline:
                    piece = sock.recv(4096)
                    if not piece:
                        break
                    got[n] += piece
        except OSError:
            pass

    threads = []
    started = time.monotonic()
    for n in range(count):
        time.sleep(max(0.0, started + n * every - time.monotonic()))
        threads.append(threading.Thread(target=poll, args=(n,), daemon=True))
        threads[-1].start()
    for thread in threads:
        thread.join(2 * BOUND_S)
    own = [b"ANS-%d\n" % n in got[n] for n in range(count)]
    wrong = sum(len(re.findall(rb"ANS-(?!%d\n)\d+\n" % n, got[n])) for n in range(count))
    return {"pollers": count, "own": sum(own), "wrong": wrong, "last_answered": own[-1]}


def reconnects(port, seconds):
    """Connect, send a byte, close, and connect again at once, for `seconds`:
    connections a second, the refused ones, and the slowest connect (a SYN
    the kernel dropped comes again only after a second)."""
    done = refused = stalls = 0
    slowest = 0.0
    started = time.monotonic()
    while time.monotonic() - started < seconds:
        began = time.monotonic()
        try:
            with socket.create_connection((HOST, port), timeout=BOUND_S) as sock:
                took = time.monotonic() - began
                sock.sendall(b"x")
            done += 1
        except ConnectionRefusedError:
            refused += 1
            took = time.monotonic() - began
        except OSError:
            took = time.monotonic() - began
        slowest = max(slowest, took)
        stalls += took >= 1.0
    elapsed = time.monotonic() - started
    return {"connections": done, "per_s": done / elapsed, "refused": refused,
            "stalls": stalls, "slowest_s": slowest}


UPLOAD = 200 * 1024
SIOCOUTQ = termios.TIOCOUTQ  # the same request: bytes not yet acknowledged


def _unacknowledged(sock):
    try:
        return struct.unpack("i", fcntl.ioctl(sock.fileno(), SIOCOUTQ, b"\0" * 4))[0]
    except OSError:
        return 0
GREETING = b"READY\r\n"


def upload(port, master, drain, wait_acknowledged):
    """A job client: the device greets it, it sends 200 KiB without reading
    the greeting and closes, so its kernel sends a reset: at once (its kernel
    then discards what it has not sent yet, so the bridge can have only what
    its own kernel took), or once the bridge's kernel has acknowledged every
    byte. Returns how many of the bytes reached the line, and whether they
    are the ones sent, in order."""
    data = sergate_net.pattern(UPLOAD, "upload")
    before = len(drain.data)
    error = None
    # As a job client would, it tries again while the bridge is between
    # clients and refuses.
    with sergate_net.connect(port, timeout=BOUND_S) as sock:
        sock.settimeout(BOUND_S)
        # The greeting goes until the client has it unread (a bridge may
        # still be setting the connection up, or take the first line for
        # itself).
        deadline = time.monotonic() + BOUND_S
        greeted = False
        while not greeted and time.monotonic() < deadline:
            os.write(master, GREETING)
            greeted = bool(select.select([sock], [], [], 0.5)[0])
        try:
            sock.sendall(data)
            deadline = time.monotonic() + BOUND_S
            while wait_acknowledged and _unacknowledged(sock) and time.monotonic() < deadline:
                time.sleep(0.01)
        except OSError as failure:  # the bridge ended the connection first
            error = repr(failure)
        acknowledged = UPLOAD - _unacknowledged(sock)
    drain.settle(quiet=2.0, bound=BOUND_S)
    arrived = bytes(drain.data[before:])
    # In order and unchanged, however much of it came.
    return {"sent": UPLOAD, "acknowledged": acknowledged, "arrived": len(arrived),
            "intact": data.startswith(arrived), "greeted": greeted, "error": error}
