"""sergate's TCP connections when something on the way misbehaves: a serial
line that takes nothing, a client that half-closes and waits for its answer,
a client that stops answering. Whatever happens the gateway lets the
connection go and serves the next one."""

import fcntl
import re
import select
import socket
import struct
import subprocess
import termios
import time

import pytest

from conftest import BOUND_S, SLOWDOWN, wait_until
from sergate_net import (LO_WAN, Pump, Tally, connect, net_record, pattern, start_gateway,
                         start_server, time_bound)

NOTICE = r"^\[\d+\]\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] "
# The TCP client pauses 10 seconds before every attempt.
ATTEMPT_BOUND = 25


def server_gateway(device, rcvbuf=None):
    """A TCP server gateway with its first client: (process, peer, client, next client)."""
    process, peer, port = start_server(device, 1)
    process.wait_for_line(NOTICE + r"\$TCP Server listening", timeout=15)
    client = connect(port, rcvbuf=rcvbuf)
    process.wait_for_line(NOTICE + r"\$TCP Connected \[")
    return process, peer, client, lambda: connect(port)


def client_gateway(device):
    """A TCP client gateway connected to the test's server: the same four."""
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(ATTEMPT_BOUND * SLOWDOWN)
    port = server.getsockname()[1]
    process, peer = start_gateway(device, net_record(1, 1, port, host="127.0.0.1"), wan_mode=0,
                                  wwan=LO_WAN)
    conn, _ = server.accept()
    process.wait_for_line(NOTICE + r"\$TCP Connected\r?$")
    return process, peer, conn, lambda: server.accept()[0]


def until_stalled(pump):
    """Waits until the pump has moved something and then moves no more."""
    def moved():
        return pump.done or pump.tally.count

    def stalled():
        before = moved()
        time.sleep(0.5 * SLOWDOWN)
        return before > 0 and moved() == before
    wait_until(stalled, 30, interval=0, what="the serial line to hold the sender back")


def reset(sock):
    """Leaves at once: the close resets the connection."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


@pytest.mark.parametrize("role, size, leave", [
    ("server", 4 * 1024 * 1024, reset),
    # Little enough for all of it to reach the gateway, so its end does too.
    ("server", 32 * 1024, socket.socket.close),
    ("client", 4 * 1024 * 1024, reset),
])
def test_peer_leaving_a_stalled_serial_line_is_let_go(device, role, size, leave):
    process, peer, sock, next_peer = (server_gateway if role == "server" else
                                      client_gateway)(device)
    peer.hold_output(True)
    sock.setblocking(False)
    pump = Pump(sock.fileno(), data=pattern(size, "into a stalled line"))
    pump.start()
    until_stalled(pump)
    pump.stop()
    pump.join(5)
    leave(sock)

    process.wait_for_line(NOTICE + r"\$TCP Disconnected\r?$", timeout=15)
    process.wait_for_line(r"^Connection closed: [1-9]\d* network bytes dropped$")
    following = next_peer()
    process.wait_for_line(NOTICE + r"\$TCP Connected", count=2, timeout=ATTEMPT_BOUND)
    following.sendall(b"<next peer>")
    peer.hold_output(False)
    # What the line already held comes first, then the next peer's bytes.
    assert peer.read_through(b"<next peer>", timeout=15).endswith(b"<next peer>")
    following.close()


@pytest.mark.parametrize("role, rounds", [("server", 5), ("client", 1)])
def test_bytes_a_peer_sent_just_before_resetting_reach_the_serial_line(device, role, rounds):
    # The gateway's kernel acknowledged them before the reset came, so the
    # peer counts them as delivered: they go to the device like the bytes of
    # any other ending, and nothing is reported dropped.
    process, peer, sock, next_peer = (server_gateway if role == "server" else
                                      client_gateway)(device)
    for round_ in range(1, rounds + 1):
        request = b"REQUEST %d BEFORE THE RESET" % round_
        sock.sendall(request)
        reset(sock)
        assert peer.read_exactly(len(request)) == request
        process.wait_for_line(r"^Connection lost: Connection reset by peer ", count=round_)
        process.wait_for_line(NOTICE + r"\$TCP Disconnected\r?$", count=round_, timeout=15)
        if round_ < rounds:
            sock = next_peer()
            process.wait_for_line(NOTICE + r"\$TCP Connected", count=round_ + 1,
                                  timeout=ATTEMPT_BOUND)
    assert not any("network bytes dropped" in line for line in process.lines())


def test_an_upload_ending_in_a_reset_reaches_the_serial_line_whole(device):
    # A job client: it sends a long upload and closes with the device's
    # greeting unread, so its kernel resets the connection. What the
    # gateway's kernel had acknowledged by then, the client counts as
    # delivered: all of it reaches a device that reads slowly, after the
    # reset, and nothing is reported dropped.
    process, peer, sock, _ = server_gateway(device)
    peer.write(b"GREETING")
    assert select.select([sock], [], [], BOUND_S * SLOWDOWN)[0], "no greeting"
    upload = pattern(200 * 1024, "an upload ending in a reset")
    reader = Pump(peer.fd, expected=len(upload), chunk=1024, pause=0.01, pause_every=1024)
    reader.start()
    sock.setblocking(False)
    sent = 0
    deadline = time_bound(2)
    while sent < len(upload) and time.monotonic() < deadline:
        if select.select([], [sock], [], 0.1)[1]:
            sent += sock.send(upload[sent:sent + 65536])
    unacknowledged = struct.unpack("i", fcntl.ioctl(sock.fileno(), termios.TIOCOUTQ,
                                                    b"\0" * 4))[0]
    acknowledged = sent - unacknowledged
    sock.close()  # the greeting unread: a reset

    process.wait_for_line(r"^Connection lost: Connection reset by peer ", timeout=15)
    process.wait_for_line(NOTICE + r"\$TCP Disconnected\r?$", timeout=60)
    wait_until(lambda: reader.tally.count >= acknowledged, 10, what="the acknowledged bytes")
    until_stalled(reader)  # what was acknowledged after the count came too
    reader.stop()
    reader.join(5)
    delivered = reader.tally.count
    assert acknowledged <= delivered <= sent
    expected = Tally()
    expected.add(upload[:delivered])
    assert reader.tally.digest() == expected.digest()
    assert not any("network bytes dropped" in line for line in process.lines())
    # The reset cut off what the gateway's kernel had not acknowledged: the
    # client's own kernel dropped it. This checks the test's premise.
    assert acknowledged > 16 * 1024


def test_request_response_client_that_half_closes_gets_its_answer(device):
    process, peer, port = start_server(device, 1)
    process.wait_for_line(NOTICE + r"\$TCP Server listening", timeout=15)
    # socat sends its input, shuts its sending side down at the end of it and
    # waits up to 2 s for what comes back.
    tool = subprocess.Popen(["socat", "-t", "2", "-", f"TCP:127.0.0.1:{port}"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    tool.stdin.write(b"REQ")
    tool.stdin.close()
    assert peer.read_exactly(3, timeout=10) == b"REQ"
    process.wait_for_line(NOTICE + r"\$TCP Connected \[")
    time.sleep(0.3)  # the device takes its time, well within the gateway's second
    peer.write(b"ANSWER")
    try:
        answer = tool.stdout.read()
        tool.wait(timeout=10 * SLOWDOWN)
    finally:
        tool.kill()
    assert answer == b"ANSWER"
    # Once the client has gone for good, the next one is let in.
    process.wait_for_line(NOTICE + r"\$TCP Disconnected\r?$", timeout=15)
    process.wait_for_line(NOTICE + r"\$TCP Server listening", count=2)


def test_client_that_stops_answering_is_let_go_long_before_the_idle_timeout(device):
    # A client whose window closes for good: from the gateway's side it is
    # a peer that acknowledges nothing more, as one whose network is gone.
    process, peer, client, next_client = server_gateway(device, rcvbuf=4096)
    writer = Pump(peer.fd, data=pattern(16 * 1024 * 1024, "to a client gone quiet"))
    writer.start()
    try:
        # The idle timeout is 300 s; a dead peer is given up within about a minute.
        process.wait_for_line(r"^Connection lost: .+ "
                              r"\([1-9]\d* serial bytes held by the kernel dropped\)$", timeout=90)
        # The serial loop's send or the engine, whichever looked first, saw why.
        assert any(re.match(r"^(Error send|Connection lost): Connection timed out", line)
                   for line in process.lines())
        process.wait_for_line(NOTICE + r"\$TCP Disconnected\r?$")
        following = next_client()
        process.wait_for_line(NOTICE + r"\$TCP Connected", count=2)
        following.sendall(b"served")
        assert peer.read_through(b"served", timeout=10).endswith(b"served")
        following.close()
    finally:
        writer.stop()
        writer.join(5)
    client.close()
