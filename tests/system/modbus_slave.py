"""A Modbus RTU slave of the test suite's own, on the far end of the serial
pseudo-terminal, and raw Modbus TCP helpers. The slave holds coils and
holding registers, answers function codes 1, 3, 5, 6, 15 and 16, and can be
told to misbehave: answer late, with a bad CRC, from another address, or
never. Every frame it heard is kept, so a test can see what reached the line.
Every wait is bounded."""

import os
import select
import struct
import threading
import time

from simulated_device import BOUND_S, SLOWDOWN
from sergate_net import net_record, serve_on_free_port
from sergate_serial import RS232_SWITCH, settings


def crc16(data: bytes) -> int:
    """CRC-16/Modbus, bit by bit."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def with_crc(frame: bytes) -> bytes:
    return frame + struct.pack("<H", crc16(frame))


def request_size(frame: bytes):
    """The size of an RTU request from its first bytes; None while unknown."""
    if len(frame) < 2:
        return None
    if frame[1] in (1, 2, 3, 4, 5, 6):
        return 8
    if frame[1] in (15, 16):
        return 9 + frame[6] if len(frame) >= 7 else None
    return None


class RtuSlave(threading.Thread):
    """Answers on the pseudo-terminal's master side as slave `address`.
    `behaviour`: "normal", "silent", "bad_crc", "wrong_address", or a float,
    the seconds to wait before a correct answer."""

    def __init__(self, fd, address=1, registers=100, coils=100):
        super().__init__(daemon=True)
        self.fd = fd
        self.address = address
        self.registers = [(i * 7 + 3) & 0xFFFF for i in range(registers)]
        self.coils = [i % 3 == 0 for i in range(coils)]
        self.behaviour = "normal"
        self.heard = []          # every request frame, good or not
        self.answered = 0
        self._finish = threading.Event()
        self._lock = threading.Lock()

    def stop(self):
        self._finish.set()
        self.join(BOUND_S)

    def run(self):
        pending = b""
        while not self._finish.is_set():
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if not ready:
                if pending:
                    # The frame gap ended something that was not a request.
                    with self._lock:
                        self.heard.append(pending)
                    pending = b""
                continue
            try:
                pending += os.read(self.fd, 4096)
            except OSError:
                return
            while True:
                size = request_size(pending)
                if size is None or len(pending) < size:
                    break
                frame, pending = pending[:size], pending[size:]
                with self._lock:
                    self.heard.append(frame)
                self._serve(frame)

    def _serve(self, frame):
        if crc16(frame) != 0:
            return
        address, function, body = frame[0], frame[1], frame[2:-2]
        if address not in (0, self.address):
            return
        with self._lock:
            pdu = self._apply(function, body)
        if address == 0 or self.behaviour == "silent":
            return
        answer = bytes([self.address]) + pdu
        if self.behaviour == "wrong_address":
            answer = bytes([(self.address % 247) + 1]) + pdu
        answer = with_crc(answer)
        if self.behaviour == "bad_crc":
            answer = answer[:-1] + bytes([answer[-1] ^ 0xFF])
        if isinstance(self.behaviour, float):
            time.sleep(self.behaviour)
        os.write(self.fd, answer)
        self.answered += 1

    def _apply(self, function, body):
        if function in (1, 3):
            start, count = struct.unpack(">HH", body[:4])
            if function == 3:
                values = self.registers[start:start + count]
                if len(values) != count:
                    return bytes([function | 0x80, 2])
                return bytes([function, 2 * count]) + struct.pack(f">{count}H", *values)
            bits = self.coils[start:start + count]
            if len(bits) != count:
                return bytes([function | 0x80, 2])
            packed = bytearray((count + 7) // 8)
            for i, bit in enumerate(bits):
                packed[i // 8] |= bit << (i % 8)
            return bytes([function, len(packed)]) + bytes(packed)
        if function == 5:
            start, value = struct.unpack(">HH", body[:4])
            self.coils[start] = value == 0xFF00
            return bytes([function]) + body[:4]
        if function == 6:
            start, value = struct.unpack(">HH", body[:4])
            self.registers[start] = value
            return bytes([function]) + body[:4]
        if function == 15:
            start, count = struct.unpack(">HH", body[:4])
            for i in range(count):
                self.coils[start + i] = bool(body[5 + i // 8] >> (i % 8) & 1)
            return bytes([function]) + body[:4]
        if function == 16:
            start, count = struct.unpack(">HH", body[:4])
            self.registers[start:start + count] = struct.unpack(f">{count}H", body[5:5 + 2 * count])
            return bytes([function]) + body[:4]
        return bytes([function | 0x80, 1])


def start_modbus_gateway(device, section):
    """sergate in the Modbus gateway mode on a free loopback port, with `section`
    as the body of its "[Modbus]" section, and a started slave on its serial
    line. Returns (process, slave, port) once it listens for masters."""
    slaves = []

    def start(port):
        device.write_settings(settings(net_record(0, 1, port)) + "[Modbus]\n" + section)
        device.set_port_mode(*RS232_SWITCH)
        master, slave_path = device.open_pty()
        slaves.append(RtuSlave(master))
        return device.start("sergate", "-i", slave_path, "-v")

    process, port = serve_on_free_port(start)
    slaves[-1].start()
    process.wait_for_line(r"Modbus: gateway on TCP port")
    return process, slaves[-1], port


def mbap(transaction, unit, pdu: bytes) -> bytes:
    return struct.pack(">HHHB", transaction, 0, len(pdu) + 1, unit) + pdu


def read_registers_request(transaction, unit, start, count):
    return mbap(transaction, unit, struct.pack(">BHH", 3, start, count))


def receive_answer(sock, timeout=BOUND_S):
    """One Modbus TCP answer: (transaction, unit, pdu), or None when the
    connection closed first. Raises socket.timeout when nothing comes."""
    sock.settimeout(timeout * SLOWDOWN)
    head = _receive_exactly(sock, 7)
    if head is None:
        return None
    transaction, protocol, length, unit = struct.unpack(">HHHB", head)
    assert protocol == 0
    body = _receive_exactly(sock, length - 1)
    assert body is not None
    return transaction, unit, body


def _receive_exactly(sock, count):
    data = b""
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            return None
        data += chunk
    return data
