"""sergate as a UDP client on loopback: one datagram socket from its
configured source port towards the test's server, which alone may reach the
serial port."""

import signal
import socket

from conftest import SLOWDOWN
from sergate_net import LO_WAN, net_record, quiet, serve_on_free_port, start_gateway

NOTICE = r"^\[\d+\]\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] "


def udp_socket(port=0):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", port))
    sock.settimeout(15 * SLOWDOWN)
    return sock


def test_only_the_server_reaches_the_serial_port(device):
    server = udp_socket()
    server_port = server.getsockname()[1]
    peers = []

    def start(port):
        process, peer = start_gateway(device, net_record(1, 0, server_port, host="127.0.0.1",
                                                         src_port=port), wan_mode=0, wwan=LO_WAN)
        peers.append(peer)
        return process

    # Another program may take the source port before sergate binds it.
    process, src_port = serve_on_free_port(start, socket.SOCK_DGRAM)
    peer = peers[-1]

    # The opening datagram is empty and comes from the configured port.
    data, gateway = server.recvfrom(65536)
    assert data == b""
    assert gateway == ("127.0.0.1", src_port)
    process.wait_for_line(NOTICE + r"UDP socket is open\r?$")
    assert f"UDP source port {src_port}" in process.lines()

    server.sendto(b"from the server", gateway)
    assert peer.read_exactly(15) == b"from the server"

    # Another port on the same host, and the server's port from another
    # address, are both strangers.
    stranger = udp_socket()
    stranger.sendto(b"from a stranger", gateway)
    other_address = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    other_address.bind(("127.0.0.2", server_port))
    other_address.sendto(b"from another address", gateway)
    process.wait_for_line(r"^nrcv 20$")  # received, and thrown away
    assert quiet(peer, 0.5)

    peer.write(b"serial data")
    assert server.recvfrom(65536) == (b"serial data", gateway)
    server.sendto(b"still the server", gateway)
    assert peer.read_exactly(16) == b"still the server"

    big = bytes(range(256)) * 20
    server.sendto(big[:5000], gateway)
    assert peer.read_exactly(4096) == big[:4096]
    assert quiet(peer, 0.5)

    for sock in (server, stranger, other_address):
        sock.close()
    process.signal(signal.SIGTERM)
    assert process.wait() == 0
