"""The device side of a field scenario, on the master side of a bridge's
pseudo-terminal: pymodbus' own RTU serial server (a Modbus meter), a plain
answerer that replies to each request line after a delay (a slow meter), a
drain that counts what reaches the line, and an NMEA feeder (a GPS
receiver). Each runs in a thread of its own and stops within a bound."""

import asyncio
import heapq
import logging
import os
import select
import threading
import time

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.framer.rtu_framer import ModbusRtuFramer
from pymodbus.server.async_io import ModbusSerialServer
from serial_asyncio import SerialTransport

# pymodbus logs a server's ordinary end (its handler cancelled) as an error.
logging.getLogger("pymodbus").setLevel(logging.CRITICAL)

STOP_S = 10.0  # the bound on a device thread's end
UNIT = 1
REGISTERS = 100


def register_value(address):
    """What the meter holds at each holding register: a client that is given
    another request's answer reads a wrong value."""
    return 1000 + address


class _MasterPort:
    """The master side of a pseudo-terminal as the serial port pyserial's
    asyncio transport expects: pymodbus opens ports by name, and the master
    side has none (reopening /dev/ptmx would make a new pair)."""

    port = "pseudo-terminal master"

    def __init__(self, master):
        self.fd = os.dup(master)
        os.set_blocking(self.fd, False)
        self.timeout = self.write_timeout = 0

    def fileno(self):
        return self.fd

    def read(self, size):
        try:
            return os.read(self.fd, size)
        except BlockingIOError:
            return b""

    def write(self, data):
        try:
            return os.write(self.fd, data)
        except BlockingIOError:
            return 0

    def flush(self):
        pass

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


class ModbusMeter:
    """pymodbus' RTU serial server on the line, unit 1, holding registers
    0..99, run on an event loop of its own."""

    def __init__(self, master):
        block = ModbusSequentialDataBlock(0, [register_value(a) for a in range(REGISTERS)])
        context = ModbusServerContext(slaves={UNIT: ModbusSlaveContext(hr=block, zero_mode=True)},
                                      single=False)
        self.server = ModbusSerialServer(context, ModbusRtuFramer, port="pty")
        self.port = _MasterPort(master)
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        asyncio.set_event_loop(self.loop)
        self.loop.call_soon(SerialTransport, self.loop, self.server.handler(self.server), self.port)
        self.loop.run_forever()

    def __enter__(self):
        self.thread.start()
        return self

    async def _stop(self):
        tasks = [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]
        for task in tasks:
            task.cancel()
        await asyncio.gather(*tasks, return_exceptions=True)

    def __exit__(self, *_):
        try:
            asyncio.run_coroutine_threadsafe(self._stop(), self.loop).result(STOP_S)
        finally:
            self.loop.call_soon_threadsafe(self.loop.stop)
            self.thread.join(STOP_S)
            if not self.thread.is_alive():
                self.loop.close()
            self.port.close()


class _LineThread:
    """A thread that serves the line until stopped."""

    def __init__(self, master):
        self.fd = master
        os.set_blocking(master, False)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        raise NotImplementedError

    def read(self, timeout):
        if select.select([self.fd], [], [], max(0.0, timeout))[0]:
            try:
                return os.read(self.fd, 65536)
            except (BlockingIOError, OSError):
                return b""
        return b""

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.stopping.set()
        self.thread.join(STOP_S)


class Answerer(_LineThread):
    """A slow meter: each request line `REQ-<n>` is answered with
    `ANS-<n>` after `delay` seconds, each on its own clock."""

    def __init__(self, master, delay):
        super().__init__(master)
        self.delay = delay
        self.requests = []  # what reached the line, line by line

    def run(self):
        pending, due = b"", []
        while not self.stopping.is_set():
            wait = min(0.05, due[0][0] - time.monotonic()) if due else 0.05
            pending += self.read(wait)
            while b"\n" in pending:
                request, pending = pending.split(b"\n", 1)
                self.requests.append(request)
                if request.startswith(b"REQ-"):
                    heapq.heappush(due, (time.monotonic() + self.delay,
                                         b"ANS-" + request[4:] + b"\n"))
            while due and due[0][0] <= time.monotonic():
                os.write(self.fd, heapq.heappop(due)[1])


class Drain(_LineThread):
    """Takes everything that reaches the line and counts it."""

    def __init__(self, master):
        super().__init__(master)
        self.data = bytearray()
        self.last_at = time.monotonic()

    def run(self):
        while not self.stopping.is_set():
            piece = self.read(0.05)
            if piece:
                self.data += piece
                self.last_at = time.monotonic()

    def settle(self, quiet, bound):
        """Waits until nothing has come for `quiet` seconds from now on,
        within `bound`."""
        now = time.monotonic()
        deadline = now + bound
        while (time.monotonic() < deadline
               and time.monotonic() - max(self.last_at, now) < quiet):
            time.sleep(0.05)


def nmea(body):
    """One NMEA sentence with its checksum."""
    check = 0
    for byte in body.encode():
        check ^= byte
    return b"$%s*%02X\r\n" % (body.encode(), check)


def fix(second, tenth=0):
    """What a receiver sends for one fix: six sentences, the time of the fix
    in those that carry one and the fix's number in a field of the others,
    so every sentence of a run is told apart."""
    hms = "%02d%02d%02d.%d0" % (second // 3600 % 24, second // 60 % 60, second % 60, tenth)
    return [nmea(f"GPRMC,{hms},A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W"),
            nmea(f"GPGGA,{hms},4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,"),
            nmea(f"GPGSA,A,3,04,05,,09,12,,,24,,,,,2.5,1.3,{second}.1"),
            nmea(f"GPGSV,1,1,04,01,40,083,45,02,17,308,41,12,07,344,39,14,22,228,{second}"),
            nmea(f"GPGLL,4916.45,N,12311.12,W,{hms},A"),
            nmea(f"GPVTG,{second}.0,T,034.4,M,005.5,N,010.2,K")]


class NmeaFeeder(threading.Thread):
    """A GPS receiver on the line: `per_second` fixes a second for
    `seconds`; a fix is six sentences at 1 Hz, one (its GGA) at 10 Hz. Each
    sentence's write time is kept, for the delay to its reader."""

    def __init__(self, master, seconds, per_second, first=0):
        super().__init__(daemon=True)
        self.fd = master
        self.seconds, self.per_second, self.first = seconds, per_second, first
        self.sent = {}  # sentence -> monotonic time of its write
        self.stopping = threading.Event()

    def run(self):
        started = time.monotonic()
        for i in range(int(self.seconds * self.per_second)):
            pause = started + i / self.per_second - time.monotonic()
            if self.stopping.wait(max(0.0, pause)):
                return
            second, tenth = divmod(self.first + i, self.per_second)
            sentences = fix(second, tenth) if self.per_second == 1 else fix(second, tenth)[1:2]
            for sentence in sentences:
                self.sent[sentence] = time.monotonic()
                os.write(self.fd, sentence)
