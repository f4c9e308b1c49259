"""The status socket beside the data path: silent, reconnecting status
clients hold up neither the data nor other status clients; a stalled serial
line does not leave the socket unanswered, and the bytes the stall drops are
counted; a second sergate on the same device root refuses to start and leaves
the first one's socket alone; after a client's orderly close the status says
`closing` for the grace and counts what could not be delivered."""

import os
import re
import socket
import time

from conftest import SLOWDOWN, wait_until
from sergate_net import bound_port, connect, free_port, net_record, start_gateway
from sergate_serial import settings
from status_clients import SilentClients
from test_sergate_status import NOTICE, SOCKET, ask, state_is, status_json, tcp_server


def test_silent_reconnecting_clients_hold_up_neither_status_nor_data(device):
    process, peer, port = tcp_server(device)
    client = connect(port)
    client.settimeout(5 * SLOWDOWN)
    process.wait_for_line(NOTICE + r"\$TCP Connected \[127\.0\.0\.1\]\r?$")
    silent = SilentClients(device.path(SOCKET), 4)
    try:
        # Every ask is answered, each within a bound far below its timeout,
        # while four slots are taken by clients that say nothing.
        for n in range(10):
            started = time.monotonic()
            assert ask(device, b"status\n", timeout=2.0).startswith(b"mode=tcp-server\n"), n
            assert time.monotonic() - started < 1.0 * SLOWDOWN, n
        assert device.run("gateconf", "status").returncode == 0
        # A coarse guard on the data path: 50 messages from the network to
        # the line take about a millisecond each; with the status socket in
        # the engine's waits they took 100-300 ms each (5-15 s in all).
        started = time.monotonic()
        for n in range(50):
            message = b"data %02d\n" % n
            client.sendall(message)
            assert peer.read_until(b"\n", timeout=2) == message
        assert time.monotonic() - started < 2.5 * SLOWDOWN
        # And the way back.
        peer.write(b"answer\n")
        received = b""
        while not received.endswith(b"\n"):
            received += client.recv(100)
        assert received == b"answer\n"
    finally:
        silent.stop()
    assert silent.count > 0  # each was closed at its deadline
    client.close()
    assert process.running()


def test_status_answers_during_a_serial_stall_and_counts_what_it_drops(device):
    process, peer = start_gateway(device, net_record(0, 0, 0))
    port = bound_port(process.pid, "udp", "07")
    wait_until(lambda: device.run("gateconf", "status").returncode == 0, 15, interval=0.1,
               what="the UDP server's status")
    peer.hold_output(True)
    sent = 0
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        # Enough to fill the line's buffers: the engine then waits on the line.
        for _ in range(300):
            sender.sendto(b"x" * 1000, ("127.0.0.1", port))
            sent += 1000
            time.sleep(0.001)
        # The engine waits on the stalled line (up to 10 s a datagram): the
        # status socket is answered all the same.
        for _ in range(10):
            result = device.run("gateconf", "status", "--json", timeout=5)
            assert result.returncode == 0, result.stderr
            time.sleep(0.2)
        line = process.wait_for_line(r"^Serial line stalled: \d+ bytes of a datagram dropped$",
                                     timeout=20)
        dropped = int(re.search(r"(\d+) bytes", line[0]).group(1))
    status = status_json(device)
    assert status["network_dropped"] >= dropped > 0
    assert status["last_error"].startswith("Serial line stalled: ")
    peer.hold_output(False)
    process.signal(15)
    assert process.wait(timeout=15) == 0


def test_a_second_sergate_on_the_same_root_refuses_and_the_first_stays(device):
    process, peer, port = tcp_server(device)
    socket_before = os.stat(device.path(SOCKET)).st_ino
    _, other_line = device.open_pty()
    # Another port and another data port: the rule is the device's, not the port's.
    # (The second never binds it: it stops at the device's lock.)
    device.write_settings(settings(net_record(0, 1, free_port())))
    second = device.run("sergate", "-i", other_line, timeout=15)
    assert second.returncode == 1
    assert ("Another sergate (PID %d) runs on this device: not starting" % process.pid).encode() \
        in second.stderr
    assert os.stat(device.path(SOCKET)).st_ino == socket_before
    assert status_json(device)["state"] == "listening"
    assert (device.path("run/sergate/sergate.lock").read_text()) == "%d\n" % process.pid
    # Gone, it leaves no socket behind; its lock is free for the next one.
    process.signal(15)
    assert process.wait(timeout=10) == 0
    assert not device.path(SOCKET).exists()


def test_an_orderly_close_is_closing_then_undelivered_not_lost(device):
    # A grace far longer than the test's own steps take on a busy machine:
    # the connection is to end for the client's close, not for its grace.
    process, peer, port = tcp_server(device, link={"half_close_grace_ms": "60000"})
    client = connect(port)
    client.settimeout(5 * SLOWDOWN)
    process.wait_for_line(NOTICE + r"\$TCP Connected \[127\.0\.0\.1\]\r?$")
    peer_text = "127.0.0.1:%d" % client.getsockname()[1]
    client.sendall(b"request\n")
    assert peer.read_until(b"\n", timeout=5) == b"request\n"
    client.shutdown(socket.SHUT_WR)
    # The device's answer keeps the grace open while the state is read.
    answer = b""
    closing = None
    deadline = time.monotonic() + 10 * SLOWDOWN
    while closing is None and time.monotonic() < deadline:
        peer.write(b"a")
        answer += client.recv(1)
        status = status_json(device)
        if status["state"] == "closing":
            closing = status
    assert closing is not None, "no closing state seen"
    assert (closing["peer"], closing["connections_lost"]) == (peer_text, 0)
    # Every byte of the answer so far read (one for each written), the client
    # closes: what the device says now can no longer be delivered.
    assert len(answer) >= closing["to_network"]
    client.close()
    peer.write(b"b" * 100)
    process.wait_for_line(NOTICE + r"\$TCP Disconnected\r?$", timeout=15)
    lines = process.lines()
    undelivered = re.compile(r"^Connection closed: \d+ serial bytes undelivered$")
    assert any(undelivered.match(line) for line in lines), "\n".join(lines[-20:])
    assert not any(line.startswith("Connection lost") for line in lines)
    after = wait_until(lambda: state_is(device, "listening"), 10, interval=0.1,
                       what="listening again")
    assert after["connections_lost"] == 0
    assert after["serial_undelivered"] == 100
