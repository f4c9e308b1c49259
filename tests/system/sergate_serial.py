"""Helpers for the system tests of sergate's serial side: settings records, the
serial peer on the master side of a pseudo-terminal, and a daemon brought up
to the point where it serves its serial line. Every wait is bounded."""

import os
import re
import select
import termios
import time

from simulated_device import BIN_DIR, BOUND_S, SLOWDOWN, wait_until

COMMANDS = ["E0", "E1", "I1", "I0", "I", "HO", "H0", "H", "O", "Z", "&F", "&V", "&W",
            "+CGDCONT", "+COPS?", "+CREG?", "+CSQ", "+CPIN", "+IFC", "+IPR", "$WORKM",
            "$WAUTH", "$WANST", "$DTPCF", "$DTPOS", "$DTPCS", "+++", "$REBOOT", ""]
COMMAND_LIST = ["Support command list"] + [f"{i}: {text}" for i, text in enumerate(COMMANDS)]

USAGE = ("Usage: {} [options]\n\nOptions:\n"
         "-h | --help          Print this message\n"
         "-i | --interface     Interface of serial\n"
         "-b | --baudrate      baudrate [1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200]\n"
         "-d | --data          data bit [5, 6, 7, 8]\n"
         "-p | --parity        parity [1: even, 2: odd, 0: none]\n"
         "-s | --stop          stop bit [1, 2]\n"
         "-f | --flowcontrol   flow control [2: Xon/Xoff, 1: hardware, 0: none]\n"
         "-v | --verbose          Verbose debug\n")

FALLBACK_LINE = ("Serial configuration is incompatible so please change it, so now server "
                 "with port 60000, 115200 8N1 no flow control")
FALLBACK_RECORD = '"0","115200","8","0","1","0","0","1","0.0.0.0","60000"'

# Port-mode switch settings (lines 4, 5, 6) that each wiring waits for.
RS232_SWITCH = (0, 0, 1)


def usage(program=None):
    return USAGE.format(program or str(BIN_DIR / "sergate"))


def record(mode=1, baud=115200, data=8, parity=0, stop=1, flow=0, quiet=0, visible=1,
           host="0.0.0.0", port=60000, extra=()):
    """A "Serial" record. The default is a TCP client towards 0.0.0.0, which
    never opens a socket, so the serial line stays in command mode and the test
    takes no network port."""
    values = [mode, baud, data, parity, stop, flow, quiet, visible, host, port, *extra]
    return ",".join(f'"{v}"' for v in values)


def settings(serial=None, debug=None):
    text = ""
    if serial is not None:
        text += f"[Serial]\n{serial}\n"
    if debug is not None:
        text += f"[Debug]\nserial={debug}\n"
    return text


class SerialPeer:
    """The far end of the serial line: the master side of the pseudo-terminal."""

    def __init__(self, fd, slave=None):
        self.fd = fd
        self.slave = slave  # the program's side, by name

    def hold_output(self, held):
        """Stops (or restarts) the line from the program to this peer, as a
        device that sends XOFF or holds CTS low: the program's writes find no
        room until the line is started again."""
        fd = os.open(self.slave, os.O_RDWR | os.O_NOCTTY)
        try:
            termios.tcflow(fd, termios.TCOOFF if held else termios.TCOON)
        finally:
            os.close(fd)

    def write(self, data: bytes):
        view = memoryview(data)
        while view:
            n = os.write(self.fd, view)
            view = view[n:]

    def pending(self, wait=0.0):
        """Whatever bytes are waiting now (or arrive within `wait` seconds)."""
        got = b""
        deadline = time.monotonic() + wait * SLOWDOWN
        while True:
            left = max(0.0, deadline - time.monotonic())
            ready, _, _ = select.select([self.fd], [], [], left)
            if not ready:
                return got
            got += os.read(self.fd, 65536)
            deadline = time.monotonic()  # keep reading only what is already there

    def read_until(self, tail: bytes, timeout=BOUND_S, limit=65536):
        got = b""
        deadline = time.monotonic() + timeout * SLOWDOWN
        while not got.endswith(tail) and len(got) < limit:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"serial line: got {got!r}, wanted it to end in {tail!r}")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                got += os.read(self.fd, 1)
        return got

    def read_through(self, tail: bytes, timeout=BOUND_S):
        """Reads in large reads until what was read ends in `tail`, or until
        `timeout`; returns it all. For a line that held much before the tail,
        with nothing expected after it."""
        got = b""
        deadline = time.monotonic() + timeout * SLOWDOWN
        while not got.endswith(tail) and time.monotonic() < deadline:
            got += self.pending(wait=0.2)
        return got

    def read_exactly(self, count, timeout=BOUND_S):
        got = b""
        deadline = time.monotonic() + timeout * SLOWDOWN
        while len(got) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"serial line: got {got!r}, wanted {count} bytes")
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                got += os.read(self.fd, count - len(got))
        return got


class Gateway:
    """A running sergate and its serial peer."""

    def __init__(self, process, peer, follow_up_tail=b"\r\n\r\n\r\nOK\r\n"):
        self.process = process
        self.peer = peer
        # How a reply to AT+CREG? ends with the record's quiet and visible.
        self.follow_up_tail = follow_up_tail

    def chunks_read(self):
        # With -v every chunk the serial loop reads is traced under "UART".
        return sum(1 for line in self.process.lines() if re.match(r"UART\b", line))

    def send_chunk(self, data: bytes):
        """Writes one chunk and waits until the serial loop has read it, so the
        next write arrives as a chunk of its own."""
        before = self.chunks_read()
        self.peer.write(data)
        wait_until(lambda: self.chunks_read() > before, 5.0,
                   what=lambda: f"sergate reading {data!r}\n" + self.process.stderr()[-2000:])

    def command(self, line: bytes, reply_length):
        self.send_chunk(line)
        return self.peer.read_exactly(reply_length)

    def expect(self, line: bytes, reply: bytes):
        """Sends a line and checks the reply byte for byte. An empty reply is
        checked with a follow-up query: its reply must be the next bytes."""
        self.send_chunk(line)
        if reply:
            assert self.peer.read_exactly(len(reply)) == reply, line
        self.assert_quiet_then_answers()

    def assert_quiet_then_answers(self):
        """Nothing more came for what was sent so far: the reply to a fresh
        AT+CREG? is the very next thing on the line."""
        self.send_chunk(b"AT+CREG?\r")
        got = self.peer.read_until(self.follow_up_tail)
        assert re.fullmatch(rb"\+CREG: 0,\d+" + re.escape(self.follow_up_tail), got), got


def start_serving(device, *args, serial=None, debug=None, switch=RS232_SWITCH, verbose=True,
                  follow_up_tail=b"\r\n\r\n\r\nOK\r\n", closed=()):
    """Starts sergate on a fresh pseudo-terminal with the given settings and
    waits until its serial loop answers."""
    device.write_settings(settings(record() if serial is None else serial, debug))
    device.set_port_mode(*switch)
    master, slave = device.open_pty()
    argv = ["-i", slave, *(["-v"] if verbose else []), *args]
    process = device.start("sergate", *argv, closed=closed)
    gateway = Gateway(process, SerialPeer(master), follow_up_tail)
    sync_with_serial_loop(gateway)
    return gateway


def sync_with_serial_loop(gateway, attempts=20):
    """Start-up drains the port, so a query may vanish before the loop runs:
    ask until one is answered, then let any second answer arrive and drop it."""
    for _ in range(attempts):
        if not gateway.process.running():
            raise AssertionError("sergate ended during start-up\n" + gateway.process.stderr())
        gateway.peer.write(b"AT+CSQ\r")
        if gateway.peer.pending(wait=0.5):
            gateway.peer.pending(wait=0.5)
            return
    raise AssertionError("sergate never answered\n" + gateway.process.stderr()[-3000:])
