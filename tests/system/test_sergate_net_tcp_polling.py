"""sergate as a TCP server for clients that connect per request, as serial
polling masters and scripts do: the next connection is let in at once
whichever way the last one ended, a half-closing client still gets its
answer, and no byte meant for one client reaches the next unannounced."""

import shutil
import signal
import socket
import struct
import subprocess
import threading
import time

import pytest

from conftest import BOUND_S, SLOWDOWN, wait_until
from sergate_net import Pump, connect, pattern, start_server

NOTICE = r"^\[\d+\]\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] "


def serving(device):
    process, peer, port = start_server(device, 1)
    process.wait_for_line(NOTICE + r"\$TCP Server listening", timeout=15)
    return process, peer, port


class Responder(threading.Thread):
    """The serial device: answers every request line "Qn\\n" with "An\\n"."""

    def __init__(self, peer):
        super().__init__(daemon=True)
        self.peer = peer
        self.halt = threading.Event()

    def run(self):
        got = b""
        while not self.halt.is_set():
            got += self.peer.pending(wait=0.05)
            while b"\n" in got:
                line, got = got.split(b"\n", 1)
                if line.startswith(b"Q"):
                    self.peer.write(b"A" + line[1:] + b"\n")


def leave_closing(sock):
    sock.close()


def leave_half_closing(sock):
    sock.shutdown(socket.SHUT_WR)
    sock.close()


def leave_resetting(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


@pytest.mark.parametrize("leave", [leave_closing, leave_half_closing, leave_resetting])
def test_a_poller_connecting_per_request_is_answered_every_time(device, leave):
    process, peer, port = serving(device)
    responder = Responder(peer)
    responder.start()
    answers = 0
    try:
        for n in range(20):
            # One attempt, no retry: a refused connect fails the poll.
            sock = socket.create_connection(("127.0.0.1", port), timeout=BOUND_S * SLOWDOWN)
            sock.sendall(b"Q%d\n" % n)
            got = b""
            while not got.endswith(b"\n"):
                piece = sock.recv(100)
                assert piece, f"poll {n}: connection ended before the answer"
                got += piece
            assert got == b"A%d\n" % n
            answers += 1
            leave(sock)
            time.sleep(0.1)
    finally:
        responder.halt.set()
        responder.join(5)
    assert answers == 20
    process.wait_for_line(NOTICE + r"\$TCP Connected \[", count=20)


def half_closing_tools(port):
    tools = [["socat", "-t", "2", "-", f"TCP:127.0.0.1:{port}"]]
    if shutil.which("nc") and "-N" in subprocess.run(["nc", "-h"], capture_output=True,
                                                     text=True).stderr:
        tools.append(["nc", "-N", "127.0.0.1", str(port)])
    return tools


def test_half_closing_clients_get_their_answer_one_after_another(device):
    process, peer, port = serving(device)
    for round_, argv in enumerate(half_closing_tools(port) * 2, start=1):
        # The tool sends its input, shuts its sending side down at the end of
        # it and prints what comes back until the gateway lets it go.
        tool = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL)
        try:
            tool.stdin.write(b"REQ")
            tool.stdin.close()
            assert peer.read_exactly(3, timeout=10) == b"REQ"
            time.sleep(0.3)  # the device takes its time, well within the gateway's second
            peer.write(b"ANSWER")
            answer = tool.stdout.read()
            tool.wait(timeout=10 * SLOWDOWN)
        finally:
            tool.kill()
        assert answer == b"ANSWER", argv[0]
        process.wait_for_line(NOTICE + r"\$TCP Disconnected\r?$", count=round_, timeout=15)


def drain(sock, seconds=0.5):
    """Reads what arrives within `seconds` (scaled)."""
    sock.settimeout(seconds * SLOWDOWN)
    got = b""
    try:
        while piece := sock.recv(100):
            got += piece
    except socket.timeout:
        pass
    return got


def test_a_new_client_ends_a_finished_one_at_once(device):
    process, peer, port = serving(device)
    first = connect(port)
    process.wait_for_line(NOTICE + r"\$TCP Connected \[")
    first.shutdown(socket.SHUT_WR)  # finished sending, still waiting for an answer
    # The device keeps answering the first client: on its own it would be
    # kept for as long as that goes on.
    answering = threading.Event()
    answering.set()

    def answer():
        while answering.is_set():
            peer.write(b".")
            time.sleep(0.2)
    answerer = threading.Thread(target=answer, daemon=True)
    answerer.start()
    try:
        # The gateway listens again as soon as the first has finished sending.
        process.wait_for_line(NOTICE + r"\$TCP Server listening", count=2)
        assert not any("$TCP Disconnected" in line for line in process.lines())
        second = socket.create_connection(("127.0.0.1", port), timeout=BOUND_S * SLOWDOWN)
        process.wait_for_line(NOTICE + r"\$TCP Connected \[", count=2)
    finally:
        answering.clear()
        answerer.join(5)
    # A last "." may have come after the second client did, and is its own.
    drain(second)
    first.settimeout(BOUND_S * SLOWDOWN)
    while (got := first.recv(100)) != b"":  # the answers, then the end
        assert set(got) == {ord(".")}
    lines = process.lines()
    disconnected = [i for i, l in enumerate(lines) if "$TCP Disconnected" in l]
    connected = [i for i, l in enumerate(lines) if "$TCP Connected [" in l]
    assert len(disconnected) == 1 and connected[0] < disconnected[0] < connected[1]
    peer.write(b"for the second")
    second.settimeout(BOUND_S * SLOWDOWN)
    assert second.recv(100) == b"for the second"
    # While a client is still sending, the one-client rule holds.
    with socket.socket() as third:
        third.settimeout(BOUND_S * SLOWDOWN)
        with pytest.raises(ConnectionRefusedError):
            third.connect(("127.0.0.1", port))
    second.close()
    first.close()


def test_pollers_knocking_while_the_gateway_is_busy_wait_their_turn(device):
    # Pollers that connect, send and close back to back may knock before the
    # gateway has taken the one before. The kernel lets them in (none is
    # refused, none has its SYN dropped to try again a second later), and
    # each finished one is replaced by the next: every request reaches the
    # line, in turn. The gateway is held still meanwhile, as a busy one.
    process, peer, port = serving(device)
    process.signal(signal.SIGSTOP)
    try:
        for n in range(4):
            with socket.create_connection(("127.0.0.1", port), timeout=5 * SLOWDOWN) as poller:
                poller.sendall(b"Q%d\n" % n)
    finally:
        process.signal(signal.SIGCONT)
    assert peer.read_exactly(12) == b"Q0\nQ1\nQ2\nQ3\n"
    process.wait_for_line(NOTICE + r"\$TCP Connected \[", count=4)
    assert not any("dropped" in line for line in process.lines())


def test_an_answer_gathered_for_a_reset_client_never_reaches_the_next(device):
    # The answer is held for 2 s of silence, so the client surely resets
    # before it could leave, however busy the machine.
    process, peer, port = start_server(device, 1, link={"packet_end_ms": "2000"})
    process.wait_for_line(NOTICE + r"\$TCP Server listening", timeout=15)
    for round_ in range(1, 6):
        first = connect(port)
        process.wait_for_line(NOTICE + r"\$TCP Connected \[", count=2 * round_ - 1)
        # The device answers; once the gateway has gathered the answer for
        # this client, the client gives up and resets.
        peer.write(b"ANSWER FOR THE FIRST %d" % round_)
        process.wait_for_line(r"^UART: 22 bytes$", count=round_)
        leave_resetting(first)
        second = connect(port)
        process.wait_for_line(NOTICE + r"\$TCP Connected \[", count=2 * round_)
        process.wait_for_line(r"^Connection closed: 22 serial bytes dropped$", count=round_)
        second.settimeout(0.5 * SLOWDOWN)
        with pytest.raises(socket.timeout):
            got = second.recv(100)
            pytest.fail(f"the next client received {got!r}")
        leave_resetting(second)
        process.wait_for_line(NOTICE + r"\$TCP Disconnected", count=2 * round_)


def test_bytes_sent_to_a_client_that_resets_unacknowledged_are_counted(device):
    process, peer, port = start_server(device, 1)
    process.wait_for_line(NOTICE + r"\$TCP Server listening", timeout=15)
    client = connect(port, rcvbuf=4096)
    process.wait_for_line(NOTICE + r"\$TCP Connected \[")
    # The client reads nothing: what the gateway sends piles up unacknowledged.
    writer = Pump(peer.fd, data=pattern(4 * 1024 * 1024, "never acknowledged"))
    writer.start()
    try:
        wait_until(lambda: writer.done > 512 * 1024, 20, what="data in flight")
        leave_resetting(client)
        line = process.wait_for_line(r"^Connection lost: Connection reset by peer "
                                     r"\(\d+ serial bytes held by the kernel dropped\)$",
                                     timeout=15)[0]
    finally:
        writer.stop()
        writer.join(5)
    held = int(line.split("(")[1].split()[0])
    assert held > 64 * 1024
