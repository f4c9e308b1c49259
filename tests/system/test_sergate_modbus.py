"""sergate's Modbus gateway mode on a simulated device: Modbus TCP masters
on loopback, a Modbus RTU slave of the suite's own on the serial
pseudo-terminal. Real masters from Debian (pymodbus, mbpoll) read and write;
four masters at once get only their own answers; a slave that is silent,
late, garbled or another, a master that sends a broken header or vanishes,
and a broadcast each get the gateway's rule. Every wait is bounded."""

import json
import re
import signal
import struct
import subprocess
import threading
import time

import pytest

from conftest import BOUND_S, SLOWDOWN, wait_until
from modbus_slave import mbap, read_registers_request, receive_answer, start_modbus_gateway
from sergate_net import connect

TIMEOUT_MS = 300


class ModbusGateway:
    """sergate in the Modbus mode, its slave, its port; stopped at the end."""

    def __init__(self, device, extra=""):
        self.device = device
        self.process, self.slave, self.port = start_modbus_gateway(
            device, f"enabled=1\nresponse_timeout_ms={TIMEOUT_MS}\n" + extra)

    def master(self):
        return connect(self.port)

    def status(self):
        result = self.device.run("gateconf", "status", "--json")
        assert result.returncode == 0, result.stderr.decode()
        return json.loads(result.stdout)

    def stop(self):
        self.slave.stop()
        self.process.signal(signal.SIGTERM)
        assert self.process.wait() == 0


@pytest.fixture
def gateway(device):
    g = ModbusGateway(device)
    yield g
    g.stop()


def ask(sock, transaction, unit, pdu):
    sock.sendall(mbap(transaction, unit, pdu))
    return receive_answer(sock)


def test_pymodbus_and_mbpoll_read_and_write_what_the_slave_holds(gateway):
    from pymodbus.client import ModbusTcpClient

    client = ModbusTcpClient("127.0.0.1", port=gateway.port, timeout=BOUND_S * SLOWDOWN)
    assert client.connect()
    try:
        got = client.read_holding_registers(0, 10, slave=1)
        assert not got.isError(), got
        assert got.registers == gateway.slave.registers[:10]
        assert not client.write_register(4, 4321, slave=1).isError()
        assert not client.write_registers(20, [7, 8, 9], slave=1).isError()
        assert gateway.slave.registers[4] == 4321
        assert gateway.slave.registers[20:23] == [7, 8, 9]
        assert not client.write_coil(5, True, slave=1).isError()
        assert not client.write_coils(40, [True, False, True], slave=1).isError()
        coils = client.read_coils(0, 48, slave=1)
        assert not coils.isError(), coils
        assert coils.bits[:48] == gateway.slave.coils[:48]
    finally:
        client.close()

    def mbpoll(*args):
        result = subprocess.run(["mbpoll", "-m", "tcp", "-p", str(gateway.port), "-a", "1", "-0",
                                 "-1", "-o", "2", *args],
                                capture_output=True, text=True, timeout=BOUND_S * SLOWDOWN)
        assert result.returncode == 0, result.stdout + result.stderr
        return dict((int(ref), int(value)) for ref, value in
                    re.findall(r"^\[(\d+)\]:\s+(-?\d+)", result.stdout, re.M))

    assert mbpoll("-t", "4", "-r", "10", "-c", "5", "127.0.0.1") == {
        10 + i: gateway.slave.registers[10 + i] for i in range(5)}
    mbpoll("-t", "4", "-r", "30", "127.0.0.1", "555")
    assert gateway.slave.registers[30] == 555
    mbpoll("-t", "0", "-r", "60", "127.0.0.1", "1")
    assert gateway.slave.coils[60] is True
    assert mbpoll("-t", "0", "-r", "60", "-c", "3", "127.0.0.1") == {
        60 + i: int(gateway.slave.coils[60 + i]) for i in range(3)}


def test_four_masters_at_once_each_get_their_own_answers(gateway):
    """Each master reads its own registers with its own transaction ids,
    two requests in flight at a time, for a bounded while."""
    seconds = 5.0 * SLOWDOWN
    failures = []
    counts = [0] * 4

    def poll(index):
        sock = gateway.master()
        try:
            transaction = index * 10000
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                asked = {}
                for _ in range(2):
                    transaction += 1
                    start = index * 20 + transaction % 10
                    sock.sendall(read_registers_request(transaction, 1, start, 2))
                    asked[transaction] = start
                for _ in range(2):
                    got = receive_answer(sock)
                    assert got is not None, "connection closed"
                    answered, unit, pdu = got
                    if answered not in asked or unit != 1:
                        failures.append((index, answered, asked))
                        return
                    start = asked.pop(answered)
                    if pdu != bytes([3, 4]) + struct.pack(">2H", *gateway.slave.registers[
                            start:start + 2]):
                        failures.append((index, answered, pdu))
                        return
                    counts[index] += 1
        except Exception as error:  # noqa: BLE001 - reported below
            failures.append((index, repr(error)))
        finally:
            sock.close()

    masters = [threading.Thread(target=poll, args=(i,)) for i in range(4)]
    for master in masters:
        master.start()
    for master in masters:
        master.join(seconds + BOUND_S * SLOWDOWN)
    assert not any(m.is_alive() for m in masters)
    assert not failures, failures
    assert min(counts) > 0, counts   # none starved
    status = gateway.status()
    assert status["modbus_timeouts"] == 0
    assert status["modbus_answers"] == sum(counts)


@pytest.mark.parametrize("behaviour, counted", [
    ("silent", None),
    ("bad_crc", "modbus_bad_crc"),
    ("wrong_address", "modbus_wrong_address"),
    (TIMEOUT_MS / 1000 * 2, None),  # later than the timeout
], ids=["silent", "bad-crc", "wrong-address", "late"])
def test_a_slave_without_a_usable_answer_gives_0x0b(gateway, behaviour, counted):
    gateway.slave.behaviour = behaviour
    sock = gateway.master()
    assert ask(sock, 7, 1, struct.pack(">BHH", 3, 0, 2)) == (7, 1, bytes([0x83, 0x0B]))
    status = gateway.status()
    assert status["modbus_timeouts"] == 1
    if counted:
        assert status[counted] == 1
        assert "bad_frames=1" in status["modbus_master1"]
    # The line comes back: the next request gets its own answer, not a late one.
    if isinstance(behaviour, float):
        time.sleep(behaviour)
    gateway.slave.behaviour = "normal"
    assert ask(sock, 8, 1, struct.pack(">BHH", 3, 2, 1)) == (
        8, 1, bytes([3, 2]) + struct.pack(">H", gateway.slave.registers[2]))
    sock.close()
    wait_until(lambda: sum("the line fails" in l for l in gateway.process.lines()) == 1, 5,
               what="one line for the spell of errors")


def test_a_late_answer_within_the_timeout_is_passed_on(gateway):
    gateway.slave.behaviour = TIMEOUT_MS / 1000 / 3
    sock = gateway.master()
    assert ask(sock, 1, 1, struct.pack(">BHH", 6, 3, 99)) == (1, 1, struct.pack(">BHH", 6, 3, 99))
    sock.close()


def test_a_broken_header_ends_that_master_only(gateway):
    good = gateway.master()
    bad = gateway.master()
    bad.sendall(struct.pack(">HHHB", 1, 5, 6, 1) + struct.pack(">BHH", 3, 0, 1))  # protocol 5
    bad.settimeout(BOUND_S * SLOWDOWN)
    assert bad.recv(16) == b""
    assert ask(good, 2, 1, struct.pack(">BHH", 3, 0, 1))[0] == 2
    assert gateway.status()["modbus_malformed"] == 1
    good.close()
    bad.close()


def test_a_vanished_masters_answer_is_read_and_discarded(gateway):
    gateway.slave.behaviour = 0.1
    gone = gateway.master()
    gone.sendall(read_registers_request(1, 1, 0, 1))
    wait_until(lambda: gateway.slave.heard, 5, what="the request on the line")
    gone.close()
    other = gateway.master()
    gateway.slave.behaviour = "normal"
    assert ask(other, 9, 1, struct.pack(">BHH", 3, 5, 1)) == (
        9, 1, bytes([3, 2]) + struct.pack(">H", gateway.slave.registers[5]))
    wait_until(lambda: gateway.status()["modbus_discarded"] == 1, 5, what="the discarded answer")
    other.close()


def test_a_broadcast_gets_no_answer_and_reaches_the_slave(gateway):
    sock = gateway.master()
    sock.sendall(mbap(3, 0, struct.pack(">BHH", 6, 11, 1234)))
    wait_until(lambda: gateway.slave.registers[11] == 1234, 5, what="the broadcast write")
    # The next request is the next thing the master hears.
    assert ask(sock, 4, 1, struct.pack(">BHH", 3, 11, 1)) == (4, 1, bytes([3, 2, 4, 210]))
    assert gateway.status()["modbus_broadcasts"] == 1
    sock.close()
