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
from sergate_net import (LO_WAN, SERVE_ATTEMPTS, net_record, serve_on_free_port,
                         shared_by_another)
from sergate_serial import RS232_SWITCH, settings
from simulated_device import SLOWDOWN, Device

READY_S = 30.0  # the client mode first waits for the WAN check


def _udp_socket():
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    sock.settimeout(READY_S)
    return sock


def _read_until(fd, wanted, deadline):
    """What the pseudo-terminal gives until `wanted` is in it or the deadline
    passes (a short wait: the caller sends again in between)."""
    got = b""
    os.set_blocking(fd, False)
    while wanted not in got and time.monotonic() < deadline:
        try:
            got += os.read(fd, 256)
        except BlockingIOError:
            time.sleep(0.02)
    return got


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
            # Source port 0: sergate's socket takes what the system gives it,
            # and its opening datagram shows which.
            record = net_record(1, 0, self.peer.getsockname()[1], host="127.0.0.1", src_port=0)
            self.device.write_settings(settings(record) + "[WAN]\nmode=0\n")
            self.device.path("var/volatile/wwan.info").write_text(LO_WAN)
            self.device.set_port_mode(*RS232_SWITCH)
            self.process = self.device.start("sergate", "-i", self.serial_path)
            _, gateway = self.peer.recvfrom(100)  # the client's opening datagram
            if not self._delivered(gateway, READY_S * SLOWDOWN):
                self._undelivered()
            return
        for _ in range(SERVE_ATTEMPTS):
            # Bound by sergate alone before anything is sent: the port may
            # have been taken between being picked and sergate's bind.
            self.process, self.port = serve_on_free_port(self._start_server, socket.SOCK_DGRAM,
                                                         timeout=READY_S)
            if self._delivered(("127.0.0.1", self.port), READY_S * SLOWDOWN):
                return
            # A program that bound the port after sergate, sharing it, takes
            # every datagram: start again on another port.
            if not shared_by_another(self.port, socket.SOCK_DGRAM, self.process.pid):
                break
            self.process.kill()
        self._undelivered()

    def _delivered(self, gateway, seconds):
        """Sends a datagram until the serial line shows it: UDP promises
        nothing, so it goes again each second, within the bound."""
        got = b""
        deadline = time.monotonic() + seconds
        while b"hello" not in got and time.monotonic() < deadline:
            self.peer.sendto(b"hello", gateway)
            got += _read_until(self.master, b"hello", min(deadline, time.monotonic() + 1.0))
        # A copy sent while the first was on its way is not left for later.
        time.sleep(0.2)
        _read_until(self.master, b"\0never", time.monotonic() + 0.2)
        return b"hello" in got

    def _undelivered(self):
        raise RuntimeError(f"sergate's UDP mode did not deliver a datagram to the serial line "
                           f"in {READY_S * SLOWDOWN:g} s\n--- stderr:\n"
                           + self.process.stderr()[-2000:])

    def _start_server(self, port):
        self.device.write_settings(settings(net_record(0, 0, port)))
        self.device.set_port_mode(*RS232_SWITCH)
        return self.device.start("sergate", "-i", self.serial_path)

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
