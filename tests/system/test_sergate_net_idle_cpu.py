"""An idle gateway costs next to nothing: in each of the four modes and the
Modbus gateway mode, with a peer and without one, its threads sleep in their
waits. A loop that spins (a descriptor that is always ready in a wait, a
wait of no time) costs hundreds of milliseconds of CPU a second; a loop that
ticks (a wait of 10 ms where none is needed) costs little CPU but wakes 100
times a second. An idle gateway wakes for the WAN check every 10 s and
little else. Both bounds are wide, for a busy machine: a thread asleep in its
wait is not woken by load on other cores, so its count of context switches
stays put however busy the machine is."""

import os
import time
import socket

import pytest

from conftest import BOUND_S, SLOWDOWN
from modbus_slave import mbap, receive_answer, start_modbus_gateway
from sergate_net import LO_WAN, connect, net_record, start_gateway, start_server

NOTICE = r"^\[\d+\]\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d\] "
MEASURED_S = 3.0
# A spinning engine costs 300 ms a second and more; an idle one almost nothing.
MOST_CPU_MS_PER_S = 200
# A 10 ms tick in any thread is 100 wake-ups a second; an idle gateway's
# threads wake about once in 10 s each.
MOST_WAKE_UPS_PER_S = 20


def cpu_ms(pid):
    """User and system CPU time of the process, all its threads, in ms."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) * 1000 / ticks


def wake_ups(pid):
    """Context switches of all the process's threads so far: each time a
    thread went to sleep (voluntary) or was put off a core (nonvoluntary)."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/status") as status:
                for line in status:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass   # a thread that ended meanwhile
    return total


def tcp_server(device, with_peer):
    process, peer, port = start_server(device, 1)
    process.wait_for_line(NOTICE + r"\$TCP Server listening", timeout=15)
    keep = []
    if with_peer:
        keep.append(connect(port))
        process.wait_for_line(NOTICE + r"\$TCP Connected \[")
    return process, keep


def udp_server(device, with_peer):
    process, peer, port = start_server(device, 0)
    process.wait_for_line(r"^nrcv|^\d+$", timeout=15)
    keep = []
    if with_peer:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sock.sendto(b"hello", ("127.0.0.1", port))
        assert peer.read_exactly(5) == b"hello"
        keep.append(sock)
    return process, keep


def tcp_client(device, with_peer):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    port = server.getsockname()[1]
    keep = [server]
    if with_peer:
        server.listen(1)
    process, peer = start_gateway(device, net_record(1, 1, port, host="127.0.0.1"), wan_mode=0,
                                  wwan=LO_WAN)
    if with_peer:
        server.settimeout(25 * SLOWDOWN)
        keep.append(server.accept()[0])
        process.wait_for_line(NOTICE + r"\$TCP Connected\r?$")
    else:
        process.wait_for_line(r"^Socket NOT connect to", timeout=25)
    return process, keep


def udp_client(device, with_peer):
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 0))
    port = server.getsockname()[1]
    # Source port 0: the system gives sergate's socket one nobody holds.
    process, peer = start_gateway(device, net_record(1, 0, port, host="127.0.0.1", src_port=0),
                                  wan_mode=0, wwan=LO_WAN)
    process.wait_for_line(NOTICE + r"UDP socket is open\r?$", timeout=25)
    keep = [server]
    if with_peer:
        server.settimeout(BOUND_S * SLOWDOWN)
        _, gateway = server.recvfrom(100)
        server.sendto(b"hello", gateway)
        assert peer.read_exactly(5) == b"hello"
    else:
        server.close()
        keep = []
    return process, keep


def modbus_gateway(device, with_peer):
    process, slave, port = start_modbus_gateway(device, "enabled=1\n")
    keep = []
    if with_peer:
        # A master that asked once and then waits.
        keep.append(connect(port))
        keep[0].sendall(mbap(1, 1, bytes([3, 0, 0, 0, 1])))
        assert receive_answer(keep[0])[0] == 1
    return process, keep


@pytest.mark.parametrize("mode", [tcp_server, udp_server, tcp_client, udp_client, modbus_gateway])
@pytest.mark.parametrize("with_peer", [False, True], ids=["alone", "with peer"])
def test_an_idle_gateway_sleeps(device, mode, with_peer):
    process, keep = mode(device, with_peer)
    try:
        cpu_before, woken_before = cpu_ms(process.pid), wake_ups(process.pid)
        # Wall-clock seconds, not scaled: the figures are rates.
        start = time.monotonic()
        time.sleep(MEASURED_S)
        used, woken = cpu_ms(process.pid) - cpu_before, wake_ups(process.pid) - woken_before
        seconds = time.monotonic() - start
        assert process.running()
        print(f"{mode.__name__}: {used / seconds:.1f} ms of CPU, {woken / seconds:.1f} wake-ups a second")
        assert used / seconds < MOST_CPU_MS_PER_S, f"{used / seconds:.0f} ms of CPU a second"
        assert woken / seconds < MOST_WAKE_UPS_PER_S, f"{woken / seconds:.1f} wake-ups a second"
    finally:
        for sock in keep:
            sock.close()
