"""sergate's idle cost in its UDP modes, which the bridges beside it do not
share: a UDP server that a peer has sent one datagram (so it knows where
serial data goes), and a UDP client whose server has answered once. Each runs
on its own simulated device and pseudo-terminal; nothing moves while they
are measured."""

import os
import socket
import time

import phases
from bridges import open_serial_pair
from sergate_net import LO_WAN, net_record
from sergate_serial import RS232_SWITCH, settings
from simulated_device import Device

READY_S = 30.0  # the client mode first waits for the WAN check


def _udp_socket():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(READY_S)
    return sock


def _free_udp_port():
    with _udp_socket() as probe:
        return probe.getsockname()[1]


class UdpGateway:
    def __init__(self, workdir, client):
        self.client = client
        root = workdir / ("udp client" if client else "udp server")
        root.mkdir(parents=True, exist_ok=True)
        self.device = Device(root)
        self.master, self.slave, self.serial_path = open_serial_pair()
        self.peer = _udp_socket()
        self.process = None

    def start(self):
        if self.client:
            record = net_record(1, 0, self.peer.getsockname()[1], host="127.0.0.1",
                                src_port=_free_udp_port())
            self.device.write_settings(settings(record) + "[WAN]\nmode=0\n")
            self.device.path("var/volatile/wwan.info").write_text(LO_WAN)
        else:
            self.port = _free_udp_port()
            self.device.write_settings(settings(net_record(0, 0, self.port)))
        self.device.set_port_mode(*RS232_SWITCH)
        self.process = self.device.start("sergate", "-i", self.serial_path)
        if self.client:
            _, gateway = self.peer.recvfrom(100)  # the client's opening datagram
        else:
            gateway = ("127.0.0.1", self.port)
            # The socket's descriptor, logged once it is bound.
            self.process.wait_for_line(r"^\d+$", timeout=READY_S)
        self.peer.sendto(b"hello", gateway)
        got = b""
        deadline = time.monotonic() + READY_S
        while got != b"hello" and time.monotonic() < deadline:
            os.set_blocking(self.master, False)
            try:
                got += os.read(self.master, 5 - len(got))
            except BlockingIOError:
                time.sleep(0.05)
        if got != b"hello":
            raise RuntimeError("sergate's UDP mode did not deliver a datagram")

    @property
    def pid(self):
        return self.process.pid

    def close(self):
        self.device.close()
        self.peer.close()
        os.close(self.master)
        os.close(self.slave)


def measure(workdir, plan, settle):
    """Idle CPU and wake-ups of the UDP server and the UDP client, measured
    together over the same seconds."""
    print(f"-- sergate, UDP modes, idle, {plan['idle_seconds']:g} s", flush=True)
    gateways = {"udp_server": UdpGateway(workdir, client=False),
                "udp_client": UdpGateway(workdir, client=True)}
    figures = {}
    try:
        for gateway in gateways.values():
            gateway.start()
        time.sleep(settle)
        pids = [g.pid for g in gateways.values()]
        for _ in range(plan["idle_runs"]):
            for key, value in zip(gateways, phases.idle(pids, plan["idle_seconds"])):
                figures.setdefault(key, []).append(value)
    finally:
        for gateway in gateways.values():
            gateway.close()
    return figures
