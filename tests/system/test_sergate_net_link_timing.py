"""The "[Link]" section on a pseudo-terminal: each setting changes what a peer
sees the way docs/settings.md says. The gateway picks its own ports (port 0)
and the tests read them from /proc, so no port is chosen for it."""

import json
import socket
import time

from conftest import SLOWDOWN, wait_until
from sergate_net import LO_WAN, bound_port, net_record, quiet
from sergate_serial import RS232_SWITCH, SerialPeer, settings

NOTICE = r"^\[\d+\]\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] "


def start_with_link(device, serial, link, wan=""):
    text = settings(serial) + "[Link]\n" + "".join(f"{k}={v}\n" for k, v in link.items()) + wan
    device.write_settings(text)
    device.set_port_mode(*RS232_SWITCH)
    master, slave = device.open_pty()
    process = device.start("sergate", "-i", slave, "-v")
    return process, SerialPeer(master, slave)


def udp_socket():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(10 * SLOWDOWN)
    return sock


def udp_server_gateway(device, link):
    process, peer = start_with_link(device, net_record(0, 0, 0), link)
    gateway = ("127.0.0.1", bound_port(process.pid, "udp", "07"))
    client = udp_socket()
    client.sendto(b"hi", gateway)  # tells the gateway where to send
    assert peer.read_exactly(2) == b"hi"
    return process, peer, client


def tcp_server_gateway(device, link):
    process, peer = start_with_link(device, net_record(0, 1, 0), link)
    process.wait_for_line(NOTICE + r"\$TCP Server listening", timeout=15)
    port = bound_port(process.pid, "tcp", "0A")
    client = socket.create_connection(("127.0.0.1", port), timeout=10 * SLOWDOWN)
    process.wait_for_line(NOTICE + r"\$TCP Connected", timeout=10)
    return process, peer, client


def test_the_section_in_force_is_logged_and_a_bad_value_keeps_its_default(device):
    process, _ = start_with_link(device, net_record(0, 1, 0),
                                 {"packet_end_ms": "auto", "packet_size": "lots",
                                  "half_close_grace_ms": "3000"})
    process.wait_for_line(r'^Link: packet_size="lots" refused \(not a whole number, 1 to 3840\): '
                          r"the default is kept$", timeout=15)
    # auto at 115200 8N1: 3.5 characters are 0.3 ms, so the 2 ms floor.
    process.wait_for_line(r"^Link: packet end 2 ms \(auto\), packet size 1400, idle timeout 300 s, "
                          r"half-close grace 3000 ms, UDP first datagram on$")
    # gateconf status shows the values in force.
    def status():
        result = device.run("gateconf", "status", "--json")
        return json.loads(result.stdout) if result.returncode == 0 else None
    answer = wait_until(status, 15, interval=0.1, what="sergate's status")
    assert {key: answer[key] for key in (
        "packet_end_ms", "packet_end_auto", "packet_size", "idle_timeout_s", "idle_counts_sent",
        "half_close_grace_ms", "udp_first_datagram")} == {
        "packet_end_ms": 2, "packet_end_auto": 1, "packet_size": 1400, "idle_timeout_s": 300,
        "idle_counts_sent": 0, "half_close_grace_ms": 3000, "udp_first_datagram": 1}
    words = device.run("gateconf", "status").stdout.decode()
    assert ("link: packet end 2 ms (auto), packet size 1400, idle timeout 300 s, "
            "half-close grace 3000 ms, UDP first datagram on\n") in words


def test_a_long_packet_end_joins_what_the_device_writes_in_pieces(device):
    _, peer, client = udp_server_gateway(device, {"packet_end_ms": "1500"})
    peer.write(b"first ")
    time.sleep(0.4)  # the default 100 ms would send "first " alone
    peer.write(b"second")
    assert client.recvfrom(65536)[0] == b"first second"


def test_the_packet_size_sends_at_once(device):
    # A packet end of a minute: only the packet size can send within the wait.
    _, peer, client = udp_server_gateway(device, {"packet_end_ms": "60000", "packet_size": "10"})
    peer.write(b"12345")
    time.sleep(0.2)
    peer.write(b"678901")
    assert client.recvfrom(65536)[0] == b"12345678901"


def test_an_idle_timeout_of_two_seconds_ends_the_connection(device):
    process, _, client = tcp_server_gateway(device, {"idle_timeout_s": "2"})
    assert client.recv(100) == b""  # closed by the gateway, within the 10 s bound
    process.wait_for_line(r"^\(curtm.uptime - rxtime.uptime\) [23]$")


def test_data_sent_to_the_client_counts_as_activity_when_asked(device):
    process, peer, client = tcp_server_gateway(device, {"idle_timeout_s": "2",
                                                        "idle_counts_sent": "1"})
    # A reader that never sends, fed every half second for 5 s: kept.
    received = b""
    for n in range(10):
        peer.write(b"$GPGGA,%d\r\n" % n)
        time.sleep(0.5)
    client.settimeout(0.1)
    deadline = time.monotonic() + 10 * SLOWDOWN
    while b"$GPGGA,9\r\n" not in received and time.monotonic() < deadline:
        try:
            chunk = client.recv(4096)
        except socket.timeout:
            continue
        assert chunk != b"", "the gateway cut a client it was still sending to"
        received += chunk
    assert received == b"".join(b"$GPGGA,%d\r\n" % n for n in range(10))
    # Once the device falls silent the timeout strikes.
    client.settimeout(10 * SLOWDOWN)
    assert client.recv(100) == b""
    process.wait_for_line(r"^\(curtm.uptime - rxtime.uptime\) [23]$")


def test_a_half_closing_client_gets_a_slow_answer_within_the_grace(device):
    _, peer, client = tcp_server_gateway(device, {"half_close_grace_ms": "3000"})
    client.sendall(b"READ\n")
    client.shutdown(socket.SHUT_WR)
    assert peer.read_exactly(5) == b"READ\n"
    time.sleep(1.5)  # the default grace of 1 s loses this answer
    peer.write(b"ANSWER\n")
    got = b""
    while not got.endswith(b"\n"):
        chunk = client.recv(100)
        assert chunk != b"", f"the connection ended with {got!r}"
        got += chunk
    assert got == b"ANSWER\n"


def test_the_udp_client_can_start_without_its_empty_datagram(device):
    server = udp_socket()
    serial = net_record(1, 0, server.getsockname()[1], host="127.0.0.1", src_port=0)
    device.path("var/volatile/wwan.info").write_text(LO_WAN)
    process, peer = start_with_link(device, serial, {"udp_first_datagram": "0"},
                                    wan="[WAN]\nmode=0\n")
    process.wait_for_line(NOTICE + r"UDP socket is open\r?$", timeout=15)
    peer.write(b"$GPRMC first sentence\r\n")
    # The first datagram the server gets is data, not the empty one.
    data, gateway = server.recvfrom(65536)
    assert data == b"$GPRMC first sentence\r\n"
    server.sendto(b"poll", gateway)
    assert peer.read_exactly(4) == b"poll"
    assert quiet(peer, 0.2)
