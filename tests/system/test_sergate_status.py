"""sergate's status socket and `gateconf status` on a simulated device: the
state, the peer and the byte counts follow a real client; the finished
connection's figures stay after it leaves; a gateway that is not running is
said to be so; a restart request ends sergate as SIGTERM does; a silent or
garbled client is answered or dropped without holding the gateway up;
another user's client is refused, also where the socket's mode lets it in."""

import json
import os
import pwd
import socket
import stat
import subprocess
import sys

import pytest

from conftest import BOUND_S, SLOWDOWN, Device, wait_until
from sergate_net import LO_WAN, bound_port, connect, net_record, start_gateway, start_server

SOCKET = "run/sergate/sergate.sock"
NOTICE = r"^\[\d+\]\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] "


def status_json(device):
    result = device.run("gateconf", "status", "--json")
    assert result.returncode == 0, result.stderr.decode()
    return json.loads(result.stdout)


def state_is(device, state):
    """The status when sergate answers in that state, else None."""
    result = device.run("gateconf", "status", "--json")
    status = json.loads(result.stdout) if result.returncode == 0 else None
    return status if status and status["state"] == state else None


def ask(device, request: bytes, timeout=BOUND_S):
    """One request on the socket; the whole answer. A path too long for a
    socket name is reached through its folder's descriptor."""
    path = str(device.path(SOCKET))
    folder = os.open(device.path(SOCKET).parent, os.O_PATH | os.O_DIRECTORY)
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(timeout * SLOWDOWN)
            sock.connect(path if len(path) < 108 else f"/proc/self/fd/{folder}/sergate.sock")
            sock.sendall(request)
            answer = b""
            while chunk := sock.recv(4096):
                answer += chunk
            return answer
    finally:
        os.close(folder)


# A client run as another user: its request, then the answer on standard
# output, or "refused by the file system".
OTHER_USERS_CLIENT = r"""
import socket, sys
with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
    sock.settimeout(float(sys.argv[3]))
    try:
        sock.connect(sys.argv[1])
    except PermissionError:
        sys.stdout.write("refused by the file system")
        sys.exit(0)
    # A refused request is not read: the answer and the close may come
    # before the request is sent or read, and the close may reset.
    try:
        sock.sendall(sys.argv[2].encode())
    except (BrokenPipeError, ConnectionResetError):
        pass
    answer = b""
    try:
        while chunk := sock.recv(4096):
            answer += chunk
    except ConnectionResetError:
        pass
    sys.stdout.write(answer.decode(errors="replace"))
"""


def ask_as(user, device, request: bytes):
    """One request on the socket from a client of `user`. It reaches the
    socket's folder through a descriptor, as if the folders above it were
    open to every user: only the socket itself and sergate decide."""
    folder_name, socket_name = os.path.split(SOCKET)
    folder = os.open(device.path(folder_name), os.O_PATH | os.O_DIRECTORY)
    try:
        result = subprocess.run(
            [sys.executable, "-c", OTHER_USERS_CLIENT, f"/proc/self/fd/{folder}/{socket_name}",
             request.decode(), str(5 * SLOWDOWN)],
            user=user.pw_uid, group=user.pw_gid, extra_groups=[], pass_fds=(folder,), cwd="/",
            capture_output=True, timeout=20 * SLOWDOWN)
    finally:
        os.close(folder)
    assert result.returncode == 0, result.stderr.decode()
    return result.stdout.decode()


def tcp_server(device, link=None):
    process, peer, port = start_server(device, 1, link=link)
    process.wait_for_line(NOTICE + r"\$TCP Server listening\r?$", timeout=15)
    return process, peer, port


def test_status_follows_a_client_and_keeps_the_finished_connection(device):
    process, peer, port = tcp_server(device)
    assert stat.S_IMODE(os.stat(device.path(SOCKET)).st_mode) == 0o600
    idle = status_json(device)
    assert (idle["mode"], idle["state"], idle["peer"], idle["connections"]) == \
        ("tcp-server", "listening", "", 0)

    client = connect(port)
    client.settimeout(BOUND_S * SLOWDOWN)
    process.wait_for_line(NOTICE + r"\$TCP Connected \[127\.0\.0\.1\]\r?$")
    to_serial = b"network bytes\x00\xff to the line"
    to_network = b"the device answers\r\n"
    client.sendall(to_serial)
    assert peer.read_until(b"line") == to_serial
    peer.write(to_network)
    received = b""
    while len(received) < len(to_network):
        received += client.recv(4096)
    assert received == to_network

    live = status_json(device)
    assert live["state"] == "connected"
    assert live["peer"] == "127.0.0.1:%d" % client.getsockname()[1]
    assert live["since"] >= live["started"] > 0
    assert (live["to_serial"], live["to_network"]) == (len(to_serial), len(to_network))
    assert (live["to_serial_total"], live["to_network_total"]) == (len(to_serial), len(to_network))
    assert (live["connections"], live["connections_lost"]) == (1, 0)
    words = device.run("gateconf", "status")
    assert words.returncode == 0
    assert b"sergate: tcp-server, connected" in words.stdout
    assert b"peer: 127.0.0.1:" in words.stdout

    client.close()
    process.wait_for_line(NOTICE + r"\$TCP Disconnected\r?$", timeout=15)
    process.wait_for_line(NOTICE + r"\$TCP Server listening\r?$", count=2)
    after = status_json(device)
    assert (after["state"], after["peer"], after["since"]) == ("listening", "", 0)
    assert (after["to_serial"], after["to_network"]) == (len(to_serial), len(to_network))
    assert (after["connections"], after["connections_lost"]) == (1, 0)
    assert (after["network_dropped"], after["serial_dropped"], after["last_error"]) == (0, 0, "")

    # The next client's counts begin at 0; the totals go on.
    second = connect(port)
    process.wait_for_line(NOTICE + r"\$TCP Connected \[127\.0\.0\.1\]\r?$", count=2)
    second.sendall(b"x")
    assert peer.read_until(b"x") == b"x"
    next_one = status_json(device)
    assert (next_one["to_serial"], next_one["to_network"], next_one["connections"]) == (1, 0, 2)
    assert next_one["to_serial_total"] == len(to_serial) + 1
    second.close()


def test_a_reset_client_is_counted_lost_with_its_error_line(device):
    process, peer, port = tcp_server(device)
    client = connect(port)
    process.wait_for_line(NOTICE + r"\$TCP Connected \[127\.0\.0\.1\]\r?$")
    # A reset (linger 0) instead of an orderly close.
    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
    client.close()
    process.wait_for_line(r"^Connection lost: ", timeout=15)
    status = status_json(device)
    assert (status["connections"], status["connections_lost"]) == (1, 1)
    assert status["last_error"].startswith("Connection lost: Connection reset by peer")
    assert status["last_error_time"] >= status["started"]


def test_not_running_is_said_plainly(device):
    for case in ("no socket", "a socket nobody listens on"):
        if case != "no socket":
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as left_behind:
                left_behind.bind(str(device.path(SOCKET)))
        for args in (("status",), ("status", "--json")):
            result = device.run("gateconf", *args)
            assert result.returncode == 1, case
            assert result.stdout == b"", case
            assert result.stderr == b"gateconf: sergate is not running\n", case


def test_requests_one_per_connection_and_a_silent_client_holds_nothing(device):
    process, peer, port = tcp_server(device)
    # A client that connects and says nothing, and one that stops mid-line:
    # each is dropped after a short deadline, and the gateway answers others.
    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    silent.connect(str(device.path(SOCKET)))
    halfway = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    halfway.connect(str(device.path(SOCKET)))
    halfway.sendall(b"stat")
    assert ask(device, b"status\n").startswith(b"mode=tcp-server\nstate=listening\n")
    for sock in (silent, halfway):
        sock.settimeout(BOUND_S * SLOWDOWN)
        assert sock.recv(100) == b""  # closed without a word
        sock.close()
    assert ask(device, b"reboot\n") == b"error=unknown request\n"
    # Past the longest request the rest is not read: the close may reset.
    try:
        overlong = ask(device, b"x" * 5000)
    except ConnectionResetError:
        overlong = b"error=unknown request\n"
    assert overlong == b"error=unknown request\n"
    # The network side still serves.
    client = connect(port)
    client.sendall(b"still here")
    assert peer.read_until(b"here") == b"still here"
    client.close()
    assert process.running()


def test_another_users_client_is_refused(device):
    if os.geteuid() != 0:
        pytest.skip("running a client as another user needs root")
    try:
        nobody = pwd.getpwnam("nobody")
    except KeyError:
        pytest.skip("this machine has no user nobody to run a client as")
    process, peer, port = tcp_server(device)
    # The folder is open to every user, as /var/run is on the device.
    os.chmod(device.path(os.path.dirname(SOCKET)), 0o755)
    # The socket's own mode keeps other users out ...
    assert ask_as(nobody, device, b"status\n") == "refused by the file system"
    # ... and where it lets them in (a chmod, a bind under a loose umask),
    # sergate refuses them itself: no status, no restart.
    os.chmod(device.path(SOCKET), 0o666)
    for request in (b"status\n", b"restart\n"):
        assert ask_as(nobody, device, request) == "refused=1\n", request
    assert process.running()
    assert ask(device, b"status\n").startswith(b"mode=tcp-server\n")


def test_restart_request_ends_sergate_with_status_0(device):
    process, peer, port = tcp_server(device)
    client = connect(port)
    process.wait_for_line(NOTICE + r"\$TCP Connected \[127\.0\.0\.1\]\r?$")
    assert ask(device, b"restart\n") == b"restarting=1\n"
    assert process.wait(timeout=10) == 0
    client.settimeout(BOUND_S * SLOWDOWN)
    assert client.recv(10) == b""  # the connection ended with the process
    client.close()
    result = device.run("gateconf", "status")
    assert (result.returncode, result.stderr) == (1, b"gateconf: sergate is not running\n")
    # Started again (as its supervisor does), it replaces the socket left behind.
    again, _ = start_gateway(device, net_record(0, 1, port))
    wait_until(lambda: device.run("gateconf", "status").returncode == 0, 15,
               interval=0.1, what="the restarted gateway's status")
    again.signal(15)
    assert again.wait() == 0


def test_a_device_root_too_deep_for_a_socket_name_still_answers(tmp_path):
    # A socket name holds 107 bytes; the path here is longer.
    root = tmp_path / ("deep" * 20) / "device root"
    root.mkdir(parents=True)
    assert len(str(root / SOCKET)) > 108
    device = Device(root)
    try:
        process, peer, port = tcp_server(device)
        assert status_json(device)["state"] == "listening"
        assert ask(device, b"restart\n") == b"restarting=1\n"
        assert process.wait(timeout=10) == 0
    finally:
        device.close()


def test_tcp_client_state_follows_its_server(device):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(25 * SLOWDOWN)
    port = server.getsockname()[1]
    process, peer = start_gateway(device, net_record(1, 1, port, host="127.0.0.1"),
                                  wan_mode=0, wwan=LO_WAN)
    # The first attempt comes after the reconnection pause (and the WAN wait).
    before = wait_until(lambda: state_is(device, "command-mode"), 15, interval=0.1,
                        what="command mode before the first attempt")
    assert (before["mode"], before["peer"]) == ("tcp-client", "")
    conn, _ = server.accept()
    process.wait_for_line(NOTICE + r"\$TCP Connected\r?$")
    live = status_json(device)
    assert (live["state"], live["peer"], live["connections"]) == \
        ("connected", "127.0.0.1:%d" % port, 1)
    conn.close()
    process.wait_for_line(r"^\[Connection_Close_By_TCP_Server\]$", timeout=15)
    after = status_json(device)
    assert (after["state"], after["peer"], after["connections_lost"]) == ("command-mode", "", 0)
    server.close()


def test_udp_server_peer_is_its_last_sender(device):
    process, peer = start_gateway(device, net_record(0, 0, 0))
    port = bound_port(process.pid, "udp", "07")
    idle = wait_until(lambda: state_is(device, "listening"), 15, interval=0.1,
                      what="the UDP server listening")
    assert idle["mode"] == "udp-server"
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
        sender.bind(("127.0.0.1", 0))
        sender.sendto(b"datagram", ("127.0.0.1", port))
        assert peer.read_until(b"gram") == b"datagram"
        status = status_json(device)
        assert (status["state"], status["peer"], status["to_serial"], status["connections"]) == \
            ("connected", "127.0.0.1:%d" % sender.getsockname()[1], 8, 0)
