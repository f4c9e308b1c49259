"""sergate's TCP connections when something on the way misbehaves: a serial
line that takes nothing, a client that half-closes and waits for its answer,
a client that stops answering. Whatever happens the gateway lets the
connection go and serves the next one."""

import re
import socket
import struct
import subprocess
import time

import pytest

from conftest import SLOWDOWN, wait_until
from sergate_net import LO_WAN, Pump, connect, net_record, pattern, start_gateway, start_server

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
    """Waits until the pump has written something and then moves no more."""
    def stalled():
        before = pump.done
        time.sleep(0.5 * SLOWDOWN)
        return before > 0 and pump.done == before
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
