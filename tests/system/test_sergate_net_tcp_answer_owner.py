"""Whose answer the serial line gives, on a pseudo-terminal with a slow
device: an answer goes to the TCP client whose request it answers, never to
the client that replaced it, and an answer that comes after its connection
has ended reaches nobody (counted, logged, and nothing written back to the
device because of it)."""

import json
import signal
import socket
import threading
import time

from conftest import SLOWDOWN, wait_until
from sergate_net import connect, start_server

NOTICE = r"^\[\d+\]\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] "
OK = b"\n\rOK\n\r"  # the answer to "ATI\n"


def tcp_server(device, link=None):
    # A port of its own that stays the same each time it listens again.
    process, peer, port = start_server(device, 1, link=link)
    process.wait_for_line(NOTICE + r"\$TCP Server listening", timeout=15)
    return process, peer, port


def status(device):
    def ask():
        result = device.run("gateconf", "status", "--json")
        return json.loads(result.stdout) if result.returncode == 0 else None
    return wait_until(ask, 15, interval=0.1, what="sergate's status")


def read_to_end(sock, seconds=10):
    """What the gateway sends until it closes the connection (bounded)."""
    sock.settimeout(seconds * SLOWDOWN)
    got = b""
    try:
        while piece := sock.recv(100):
            got += piece
    except socket.timeout:
        got += b"<no end>"
    return got


def test_a_half_closed_clients_answer_is_its_own_and_the_next_client_is_answered(device):
    process, peer, port = tcp_server(device)
    a = socket.create_connection(("127.0.0.1", port), timeout=10 * SLOWDOWN)
    a.sendall(b"REQ-A")
    a.shutdown(socket.SHUT_WR)
    assert peer.read_exactly(5) == b"REQ-A"
    asked = time.monotonic()
    time.sleep(0.3)
    # B comes 200 ms before the device answers A, its request at once.
    b = socket.create_connection(("127.0.0.1", port), timeout=10 * SLOWDOWN)
    b.sendall(b"REQ-B")
    # The device, still busy with A's request, never sees B's meanwhile.
    assert peer.pending(wait=max(0.0, 0.5 - (time.monotonic() - asked))) == b""
    peer.write(b"ANSWER-FOR-A")
    assert read_to_end(a) == b"ANSWER-FOR-A"
    # Then B's request reaches the device, and its answer reaches B.
    assert peer.read_exactly(5) == b"REQ-B"
    peer.write(b"ANSWER-FOR-B")
    b.settimeout(10 * SLOWDOWN)
    got = b""
    while len(got) < 12:
        piece = b.recv(100)
        assert piece, f"B's connection ended with {got!r}"
        got += piece
    assert got == b"ANSWER-FOR-B"
    b.close()
    a.close()
    assert status(device)["serial_after_end"] == 0


def test_an_answer_after_its_connection_ended_reaches_nobody(device):
    process, peer, port = tcp_server(device)
    late = b"\x01\x03\x02AT\r\x00\xff"  # binary, with what looks like a command in it
    for round_, leave in enumerate(("half-close", "reset"), start=1):
        client = socket.create_connection(("127.0.0.1", port), timeout=10 * SLOWDOWN)
        client.sendall(b"REQ")
        assert peer.read_exactly(3) == b"REQ"
        if leave == "half-close":
            client.shutdown(socket.SHUT_WR)
            # The default grace of 1 s runs out before the device answers.
            process.wait_for_line(NOTICE + r"\$TCP Disconnected", count=round_, timeout=10)
        else:
            client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\0\0\0\0\0\0\0")
            client.close()
            process.wait_for_line(r"^Connection lost: ", count=1, timeout=10)
        peer.write(late)
        # No echo, no reply: the gateway writes nothing to the device.
        assert peer.pending(wait=0.5) == b""
        process.wait_for_line(r"^Answer after its connection ended: 8 serial bytes dropped$",
                              count=round_, timeout=10)
        assert status(device)["serial_after_end"] == 8 * round_
        if leave == "half-close":
            client.close()
    # Once the late answer has ended, the line's commands are answered again.
    peer.write(b"ATI\n")
    assert peer.read_exactly(len(OK)) == OK


def test_half_closing_pollers_never_get_each_others_answers(device):
    # Pollers every 1.2 s, a device that answers in 1.5 s: with the default
    # grace every answer comes after its connection has ended (and reaches
    # nobody); with 3 s each poller gets its own.
    for grace, everyone_answered in (("1000", False), ("3000", True)):
        process, peer, port = tcp_server(device, {"half_close_grace_ms": grace})
        halt = threading.Event()

        def answer():
            got = b""
            while not halt.is_set():
                got += peer.pending(wait=0.05)
                while b"\n" in got:
                    line, got = got.split(b"\n", 1)
                    time.sleep(1.5)
                    peer.write(b"A" + line[1:] + b"\n")
        device_thread = threading.Thread(target=answer, daemon=True)
        device_thread.start()
        answers = {}

        def poll(n):
            # Refused while another client is served: tried again, as a poller would.
            with connect(port, timeout=20) as sock:
                sock.sendall(b"Q%d\n" % n)
                sock.shutdown(socket.SHUT_WR)
                answers[n] = read_to_end(sock, seconds=20)
        pollers = []
        for n in range(5):
            pollers.append(threading.Thread(target=poll, args=(n,), daemon=True))
            pollers[-1].start()
            time.sleep(1.2)
        for poller in pollers:
            poller.join(30 * SLOWDOWN)
        halt.set()
        device_thread.join(5)
        for n, got in answers.items():
            assert got in (b"", b"A%d\n" % n), f"grace {grace}: poller {n} got {got!r}"
        if everyone_answered:
            assert answers == {n: b"A%d\n" % n for n in range(5)}
        else:
            assert status(device)["serial_after_end"] > 0
        process.signal(signal.SIGTERM)
        process.wait()
