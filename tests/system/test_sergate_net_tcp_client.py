"""sergate as a TCP client on loopback: the simulated device's cellular WAN is
the loopback interface, the server is the test's own listening socket."""

import fcntl
import os
import re
import select
import signal
import socket
import subprocess
import threading
import time

import pytest

from conftest import BOUND_S, SLOWDOWN
from simulated_device import BIN_DIR, RUNNER
from sergate_net import BULK, LO_WAN, Pump, net_record, pattern, start_gateway
from sergate_serial import RS232_SWITCH, SerialPeer, settings

F_SETPIPE_SZ = 1031

NOTICE = r"^\[\d+\]\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] "
# The client pauses 10 seconds before every attempt.
ATTEMPT_BOUND = 25


def listening():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(ATTEMPT_BOUND * SLOWDOWN)
    return server, server.getsockname()[1]


def client_gateway(device, host, port, verbose=True):
    return start_gateway(device, net_record(1, 1, port, host=host), wan_mode=0, wwan=LO_WAN,
                         verbose=verbose)


def test_connects_carries_data_both_ways_and_reconnects(device):
    server, port = listening()
    process, peer = client_gateway(device, "127.0.0.1", port)
    conn, _ = server.accept()
    process.wait_for_line(NOTICE + r"\$TCP Connected\r?$")
    assert any(re.search(NOTICE + r"\$TCP Try to connect \[127\.0\.0\.1\]", l)
               for l in process.lines())
    assert f"Socket connected to 127.0.0.1[:{port}]" in process.lines()
    conn.settimeout(BOUND_S * SLOWDOWN)

    conn.sendall(b"to the serial port\x00\xff")
    assert peer.read_exactly(20) == b"to the serial port\x00\xff"
    peer.write(b"to the server")
    got = b""
    while len(got) < 13:
        got += conn.recv(100)
    assert got == b"to the server"

    conn.close()
    process.wait_for_line(r"^\[Connection_Close_By_TCP_Server\]$")
    process.wait_for_line(NOTICE + r"\$TCP Disconnected\r?$")
    again, _ = server.accept()  # the next attempt, after its pause
    process.wait_for_line(NOTICE + r"\$TCP Connected\r?$", count=2)
    again.sendall(b"back")
    assert peer.read_exactly(4) == b"back"
    again.close()
    server.close()
    process.signal(signal.SIGTERM)
    assert process.wait() == 0


@pytest.mark.parametrize("host", ["0.0.0.0", ""])
def test_unset_host_is_never_tried(device, host):
    server, port = listening()
    process, _ = client_gateway(device, host, port)
    process.wait_for_line(r"^pInterface lo, returnvalue 1$", timeout=15)
    server.settimeout(12 * SLOWDOWN)  # longer than the pause before an attempt
    with pytest.raises(socket.timeout):
        server.accept()
    assert not any("Try to connect" in line for line in process.lines())
    assert not any("Waiting WAN" in line for line in process.lines())
    server.close()
    process.signal(signal.SIGTERM)
    assert process.wait() == 0


def test_closed_port_is_refused_and_tried_again(device):
    # Bound and held, never listening: connections are refused, and no other
    # program can start listening there meanwhile, as on a port closed again.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as closed:
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        process, _ = client_gateway(device, "127.0.0.1", port, verbose=False)
        process.wait_for_line(r"^valopt 111$", timeout=ATTEMPT_BOUND)
        process.wait_for_line(rf"^Connection failed 127\.0\.0\.1:port {port}$")
        process.wait_for_line(rf"^Socket NOT connect to 127\.0\.0\.1\[:{port}\]$")
    process.signal(signal.SIGTERM)
    assert process.wait() == 0


def test_modem_file_that_appears_late_is_found(device):
    # Started before the modem daemon wrote its interface file: no name, so
    # the periods count as without an address, and the sixth forces the
    # lookup that finds it (6 periods of 10 s, a lookup, a check, then the
    # client's own wait and pause).
    server, port = listening()
    process, _ = start_gateway(device, net_record(1, 1, port, host="127.0.0.1"), wan_mode=0)
    time.sleep(5)
    device.path("var/volatile/wwan.info").write_text(LO_WAN)
    server.settimeout(130 * SLOWDOWN)
    conn, _ = server.accept()
    process.wait_for_line(NOTICE + r"\$TCP Connected\r?$")
    assert process.lines().count("WAN Interface is  but it doesn't has IP") == 6
    assert "nret[0] pintfwan lo" in process.lines()
    conn.close()
    server.close()
    process.signal(signal.SIGTERM)
    assert process.wait() == 0




def test_no_new_connection_once_the_signal_to_stop_has_come(device):
    # terminate closes the data socket before the engine learns that it must
    # stop; a client that took that for a lost connection would connect again
    # at once. On a device the window is the time terminate takes to log its
    # lines on a slow console; here its standard error is a one-page pipe
    # with room for the lines before the close and not for the one after it,
    # which holds terminate there until the test drains the pipe.
    server, port = listening()
    device.write_settings(settings(net_record(1, 1, port, host="127.0.0.1")) + "[WAN]\nmode=0\n")
    device.path("var/volatile/wwan.info").write_text(LO_WAN)
    device.set_port_mode(*RS232_SWITCH)
    master, slave = device.open_pty()
    console, console_end = os.pipe()
    fcntl.fcntl(console, F_SETPIPE_SZ, 4096)
    log = bytearray()
    draining = threading.Event()
    draining.set()

    def drain():
        while True:
            if not draining.is_set():
                time.sleep(0.01)
                continue
            ready, _, _ = select.select([console], [], [], 0.05)
            if ready:
                chunk = os.read(console, 65536)
                if not chunk:
                    return
                log.extend(chunk)

    reader = threading.Thread(target=drain, daemon=True)
    reader.start()
    process = subprocess.Popen([*RUNNER, str(BIN_DIR / "sergate"), "-i", slave],
                               env=device.env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=console_end,
                               start_new_session=True)
    pumps = []
    try:
        conn, _ = server.accept()
        conn.setblocking(False)
        peer = SerialPeer(master)
        pumps = [Pump(conn.fileno(), data=pattern(BULK, "down")), Pump(peer.fd, expected=BULK),
                 Pump(peer.fd, data=pattern(BULK, "up")), Pump(conn.fileno(), expected=BULK)]
        for pump in pumps:
            pump.start()
        time.sleep(0.5 * SLOWDOWN)
        draining.clear()
        time.sleep(0.1)
        while select.select([console], [], [], 0)[0]:
            log.extend(os.read(console, 65536))
        # Room for "ignore 15" and the first descriptor line, not the second.
        os.write(console_end, b"." * (4096 - len(b"ignore 15\n") - 28))
        process.send_signal(signal.SIGTERM)
        time.sleep(1 * SLOWDOWN)  # far longer than a connection on loopback takes
        draining.set()
        assert process.wait(timeout=10 * SLOWDOWN) == 0
        server.settimeout(0.5 * SLOWDOWN)
        with pytest.raises(socket.timeout):
            server.accept()  # a connection made after the signal waits here
    finally:
        for pump in pumps:
            pump.stop()
        if process.poll() is None:
            process.kill()
            process.wait(10)
        os.close(console_end)
        reader.join(5)
        os.close(console)
        server.close()
    assert b"ignore 15" in log
