"""sergate as a UDP server on loopback: network datagrams go to the serial
port, serial data goes back to whoever sent the last datagram."""

import signal
import socket

from conftest import BOUND_S, SLOWDOWN
from sergate_net import quiet, start_server
from test_sergate_status import status_json


def udp_peer():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(BOUND_S * SLOWDOWN)
    return sock


def nothing_for(sock, seconds=0.5):
    sock.settimeout(seconds * SLOWDOWN)
    try:
        sock.recvfrom(65536)
        return False
    except socket.timeout:
        return True
    finally:
        sock.settimeout(BOUND_S * SLOWDOWN)


def test_serial_data_goes_to_the_last_sender(device):
    process, peer, port = start_server(device, 0, verbose=False)  # bound when it returns
    gateway = ("127.0.0.1", port)
    a, b, c = udp_peer(), udp_peer(), udp_peer()

    # Before any datagram there is nowhere to send: the bytes go nowhere,
    # and are not kept for later.
    peer.write(b"too early")
    assert quiet(peer, 0.5)
    a.sendto(b"from A", gateway)
    assert peer.read_exactly(6) == b"from A"
    assert nothing_for(a)

    b.sendto(b"from B", gateway)
    assert peer.read_exactly(6) == b"from B"
    peer.write(b"to the last sender")
    data, source = b.recvfrom(65536)
    assert data == b"to the last sender"
    assert source == gateway
    assert nothing_for(a, 0.2)

    # An empty datagram names the destination and puts nothing on the port.
    c.sendto(b"", gateway)
    assert quiet(peer, 0.5)
    peer.write(b"now to C")
    assert c.recvfrom(65536)[0] == b"now to C"
    assert nothing_for(b, 0.2)

    # A long datagram is cut to the engine's 4096-byte receive; what is cut
    # is counted, and said once per spell of long datagrams.
    big = bytes(range(256)) * 19 + b"x" * 136
    assert len(big) == 5000
    for datagram in (big, big, b"fits", big):
        a.sendto(datagram, gateway)
        assert peer.read_exactly(min(len(datagram), 4096)) == datagram[:4096]
    assert quiet(peer, 0.5)
    cut = process.wait_for_line(r"^Datagram cut: 904 bytes beyond the first 4096 dropped$",
                                count=2)
    assert len(cut) == 2
    status = status_json(device)
    assert (status["datagram_cut"], status["network_dropped"]) == (3 * 904, 3 * 904)

    for sock in (a, b, c):
        sock.close()
    process.signal(signal.SIGTERM)
    assert process.wait() == 0


def test_serial_bursts_leave_as_packets(device):
    """A burst followed by silence leaves as one datagram; a longer stream in
    datagrams of more than 1400 bytes, each at most one 255-byte read more.
    Bursts of whole 255-byte reads are the case where the port holds exactly
    what the last read took."""
    process, peer, port = start_server(device, 0, verbose=False)
    gateway = ("127.0.0.1", port)
    client = udp_peer()
    client.sendto(b"", gateway)  # names the destination of serial data
    assert quiet(peer, 0.5)

    for size in (1, 255, 510, 1000, 1275, 3000, 5100):
        burst = bytes((i * 7 + size) % 256 for i in range(size))
        peer.write(burst)
        datagrams = []
        while sum(map(len, datagrams)) < size:
            datagrams.append(client.recvfrom(65536)[0])
        assert b"".join(datagrams) == burst, size
        sizes = [len(d) for d in datagrams]
        if size <= 1400:
            assert sizes == [size]
        else:
            assert all(1400 < n <= 1400 + 255 for n in sizes[:-1]), sizes
            assert sizes[-1] <= 1400 + 255, sizes
        assert nothing_for(client, 0.3)

    assert "read fails" not in process.stderr()
    process.signal(signal.SIGTERM)
    assert process.wait() == 0
