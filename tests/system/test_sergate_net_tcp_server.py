"""sergate as a TCP server on loopback, its serial port a pseudo-terminal:
one client at a time, every byte across in both directions however the two
sides' speeds differ, and the serial line in command mode while no client is
connected."""

import hashlib
import re
import signal
import socket
import time

from conftest import BOUND_S, SLOWDOWN, wait_until
from sergate_net import (BULK, Pump, connect, net_record, pattern, quiet, refused, start_gateway,
                         start_server)
from sergate_serial import sync_with_serial_loop, Gateway

NOTICE = r"^\[\d+\]\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] "
CSQ_REPLY = b"+CSQ: 17,99\r\n\r\n\r\nOK\r\n"


def serving(device, verbose=False):
    """A TCP server gateway ready for its first client; (process, peer, port)."""
    process, peer, port = start_server(device, 1, verbose=verbose)
    process.wait_for_line(r"^net_info\.socktimeout 300$", timeout=15)
    return process, peer, port


def accepted(process, count=1):
    # Logged once when listening and once more for every client accepted.
    listening = sum(1 for l in process.lines() if re.search(r"TCP Server listening", l))
    process.wait_for_line(r"^net_info\.socktimeout 300$", timeout=10, count=listening + count)


def test_bulk_both_ways_arrives_byte_for_byte(device):
    process, peer, port = serving(device)
    client = connect(port)
    process.wait_for_line(r"^net_info\.socktimeout 300$", count=2)

    to_serial = pattern(BULK, "network to serial")
    to_network = pattern(BULK, "serial to network")
    client.setblocking(False)
    pumps = [Pump(client.fileno(), data=to_serial), Pump(peer.fd, expected=BULK),
             Pump(peer.fd, data=to_network), Pump(client.fileno(), expected=BULK)]
    for pump in pumps:
        pump.start()
    for pump in pumps:
        pump.finish(timeout=240)
    assert pumps[1].tally.count == BULK
    assert pumps[1].tally.digest() == hashlib.sha256(to_serial).hexdigest()
    assert pumps[3].tally.count == BULK
    assert pumps[3].tally.digest() == hashlib.sha256(to_network).hexdigest()
    # Nothing more than what was sent.
    assert quiet(peer, 0.3)
    client.settimeout(0.3 * SLOWDOWN)
    try:
        extra = client.recv(1)
    except (BlockingIOError, socket.timeout):
        extra = None
    assert extra is None
    assert not any("dropped" in line for line in process.lines())
    client.close()
    process.signal(signal.SIGTERM)
    assert process.wait() == 0


def test_slow_serial_side_loses_nothing_and_sigterm_still_ends_it(device):
    process, peer, port = serving(device)
    client = connect(port)
    process.wait_for_line(r"^net_info\.socktimeout 300$", count=2)
    size = BULK // 16
    data = pattern(size, "slow serial")
    client.setblocking(False)
    # The serial peer takes 4 KiB, then rests: the gateway's writes to the
    # port block, it stops reading the socket and TCP holds the sender back.
    reader = Pump(peer.fd, expected=size, chunk=4096, pause=0.02, pause_every=4096)
    writer = Pump(client.fileno(), data=data)
    reader.start()
    writer.start()
    writer.finish(timeout=120)
    reader.finish(timeout=120)
    assert reader.tally.count == size
    assert reader.tally.digest() == hashlib.sha256(data).hexdigest()

    # Now stall the serial side completely with data in flight: SIGTERM
    # still ends the daemon at once.
    stalled = Pump(client.fileno(), data=pattern(size, "never read"))
    stalled.start()
    wait_until(lambda: stalled.done > 64 * 1024, 10, what="data in flight")
    process.signal(signal.SIGTERM)
    assert process.wait(timeout=10) == 0
    stalled.stop()
    stalled.join(5)


def test_slow_network_side_loses_nothing_and_sigterm_still_ends_it(device):
    process, peer, port = serving(device)
    client = connect(port, rcvbuf=4096)
    process.wait_for_line(r"^net_info\.socktimeout 300$", count=2)
    # More than the socket buffers on the way can hold (about 3 MiB here).
    size = max(BULK, 8 * 1024 * 1024)
    data = pattern(size, "slow network")
    writer = Pump(peer.fd, data=data)
    writer.start()
    # The client reads nothing for a while: the gateway's sends wait for
    # room, its serial loop stops reading, the serial line holds the bytes.
    wait_until(lambda: writer.done > 0, 10, what="the serial side to start")
    time.sleep(2 * SLOWDOWN)
    assert writer.is_alive() and writer.done < size  # held back, not dropped
    client.setblocking(False)
    reader = Pump(client.fileno(), expected=size, chunk=1024, pause=0.01, pause_every=16384)
    reader.start()
    writer.finish(timeout=120)
    reader.finish(timeout=120)
    assert reader.tally.count == size
    assert reader.tally.digest() == hashlib.sha256(data).hexdigest()
    assert not any("dropped" in line for line in process.lines())

    # The network side stalls again with the serial loop blocked in a send:
    # SIGTERM still ends the daemon, with status 0.
    stalled = Pump(peer.fd, data=pattern(size, "never read"))
    stalled.start()
    wait_until(lambda: stalled.done > 1024 * 1024, 20, what="data in flight")
    time.sleep(1 * SLOWDOWN)
    assert stalled.is_alive()  # the serial side is held back
    process.signal(signal.SIGTERM)
    assert process.wait(timeout=10) == 0
    stalled.stop()
    stalled.join(5)


def test_one_client_at_a_time_and_listening_again_after_it_leaves(device):
    process, peer, port = serving(device, verbose=True)
    process.wait_for_line(NOTICE + r"\$TCP Server listening\r?$")
    first = connect(port)
    process.wait_for_line(NOTICE + r"\$TCP Connected \[127\.0\.0\.1\]\r?$")

    assert refused(port)
    first.sendall(b"from the first")
    assert peer.read_exactly(len(b"from the first")) == b"from the first"

    first.close()
    # A client that has finished sending is kept 1 s after the last movement,
    # for an answer; the timeout allows for a slow machine.
    process.wait_for_line(NOTICE + r"\$TCP Disconnected\r?$", timeout=15)
    process.wait_for_line(NOTICE + r"\$TCP Server listening\r?$", count=2)
    second = connect(port)
    process.wait_for_line(NOTICE + r"\$TCP Connected \[127\.0\.0\.1\]\r?$", count=2)
    second.sendall(b"from the second")
    assert peer.read_exactly(len(b"from the second")) == b"from the second"
    second.close()
    process.signal(signal.SIGTERM)
    assert process.wait() == 0


def test_command_mode_without_client_data_mode_with_one(device):
    process, peer, port = serving(device, verbose=True)
    gateway = Gateway(process, peer)
    sync_with_serial_loop(gateway)  # AT commands answered: no client yet

    client = connect(port)
    process.wait_for_line(NOTICE + r"\$TCP Connected")
    client.settimeout(BOUND_S * SLOWDOWN)
    peer.write(b"AT+CSQ\r")  # data now: it goes to the client, unanswered
    got = b""
    while len(got) < 7:
        got += client.recv(100)
    assert got == b"AT+CSQ\r"
    assert quiet(peer)
    client.sendall(b"+++ATH\r")
    assert peer.read_exactly(7) == b"+++ATH\r"

    client.close()
    process.wait_for_line(NOTICE + r"\$TCP Disconnected", timeout=15)
    wait_until(lambda: answered(peer), 10, what="AT answered again after the client left")
    process.signal(signal.SIGTERM)
    assert process.wait() == 0


def answered(peer):
    peer.write(b"AT+CSQ\r")
    got = peer.pending(wait=0.5)
    return got.endswith(CSQ_REPLY)


def test_port_in_use_ends_the_gateway(device):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
        taken.bind(("0.0.0.0", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        process, _ = start_gateway(device, net_record(0, 1, port), verbose=False)
        assert process.wait(timeout=20) == 0
    lines = process.lines()
    assert "ERROR bind in listensocket: Address already in use" in lines
    assert lines.index("Call end") < lines.index("ignore 0")
