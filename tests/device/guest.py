"""The device as the tests see it: its files, GPIO lines and programs through
the console shell, its serial line through ttyS1's host socket, and its
forwarded ports. Every wait is bounded."""

import re
import select
import socket
import threading
import time

SETTINGS = "/media/realroot/nvram.ini"
SERGATE_LOG = "/var/log/sergate.log"
SETTINGS_FOLDER = "/media/realroot"   # the settings partition (ext4 on /dev/vda)
MESSAGES = "/var/log/messages"   # the system log (pinwarden's decisions)
OK = b"\r\nOK\r\n"
CSQ_REPLY = b"+CSQ: 17,99\r\n\r\n" + OK   # the image's status record: signal quality 17
CREG_REPLY = b"+CREG: 0,1\r\n\r\n" + OK


def record(mode=0, baud=115200, data=8, parity=0, stop=1, flow=0, host="0.0.0.0", port=60000,
           extra=()):
    """A "Serial" record: a TCP server on port 60000 at 115200 8N1 unless told
    otherwise; `extra` adds the RS-232/485, protocol and UDP port values."""
    values = [mode, baud, data, parity, stop, flow, 0, 1, host, port, *extra]
    return ",".join(f'"{v}"' for v in values)


def wait_until(predicate, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


class Guest:
    def __init__(self, machine):
        self.machine = machine
        self.serial = machine.serial

    def run(self, command, timeout=30):
        return self.machine.run(command, timeout=timeout)

    def status(self, command, timeout=30):
        return self.machine.status(command, timeout=timeout)

    def read(self, path):
        return self.run(f"cat {path}")

    def exists(self, path):
        return self.status(f"test -e {path}") == 0

    def wait_for_reboot(self, timeout=120):
        """Waits until init has caught a reboot and the device has booted
        again; returns the console's text from the catch to the new shell."""
        console = self.machine.console
        start = console.expect(rb"device: reboot requested \(caught by init\)", timeout).start()
        end = console.expect(rb"device: ready\r?\n", timeout).end()
        return console.transcript[start:end].decode(errors="replace").replace("\r\n", "\n")

    # --- settings and sergate ----------------------------------------------
    def write_settings(self, serial_record, wan_mode=1):
        self.run(f"printf '%s\\n' '[Serial]' '{serial_record}' '[WAN]' 'mode={wan_mode}' > {SETTINGS}")

    def restart_sergate(self, serial_record=None):
        """Stops sergate (and init's supervisor of it), stores a new record if
        given, and starts it again on ttyS1 with -v, its log in
        /var/log/sergate.log."""
        self.run("kill $(cat /var/run/sergate-supervisor.pid) 2>/dev/null;"
                 " kill $(pidof sergate) 2>/dev/null;"
                 " n=0; while pidof sergate >/dev/null && [ $n -lt 100 ]; do usleep 50000; n=$((n+1)); done;"
                 " ! pidof sergate")
        if serial_record is not None:
            self.write_settings(serial_record)
        self.run(f"sergate -i /dev/ttyS1 -v > {SERGATE_LOG} 2>&1 &")

    def log(self, path=SERGATE_LOG):
        """A log file's text; empty while the file does not exist."""
        return self.run(f"cat {path} 2>/dev/null; true")

    def wait_for_log(self, pattern, path=SERGATE_LOG, timeout=30, count=1):
        regex = re.compile(pattern, re.M)

        def seen():
            text = self.log(path)
            return text if len(regex.findall(text)) >= count else None

        try:
            return wait_until(seen, timeout, f"/{pattern}/ x{count} in {path}", interval=0.3)
        except AssertionError as error:
            raise AssertionError(f"{error}\n--- {path}:\n{self.log(path)[-3000:]}") from None

    # --- GPIO -----------------------------------------------------------------
    def pull(self, line, level):
        """Drives an input line from outside, as the board's wiring would."""
        self.run(f"echo {level} > /sys/kernel/debug/gpio-mockup/gpiochip0/{line}")

    def gpio(self, line):
        return self.read(f"/sys/class/gpio/gpio{line}/value").strip()

    def set_port_mode(self, line4, line5, line6):
        self.run(" && ".join(f"echo {v} > /sys/kernel/debug/gpio-mockup/gpiochip0/{n}"
                             for n, v in ((4, line4), (5, line5), (6, line6))))

    # --- the serial line (host side of ttyS1) -------------------------------
    def serial_pending(self, wait):
        got = b""
        deadline = time.monotonic() + wait
        while True:
            ready, _, _ = select.select([self.serial], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                return got
            chunk = self.serial.recv(65536)
            if not chunk:
                raise AssertionError("ttyS1's socket closed")
            got += chunk

    def serial_read_until(self, tail, timeout=30):
        got = b""
        deadline = time.monotonic() + timeout
        while not got.endswith(tail):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.serial], [], [], max(0.0, left))
            if not ready:
                raise AssertionError(f"ttyS1: got {got!r}, wanted it to end in {tail!r}")
            chunk = self.serial.recv(1)
            if not chunk:
                raise AssertionError("ttyS1's socket closed")
            got += chunk
        return got

    def serial_read_exactly(self, count, timeout=30):
        got = b""
        deadline = time.monotonic() + timeout
        while len(got) < count:
            ready, _, _ = select.select([self.serial], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise AssertionError(f"ttyS1: got {got!r}, wanted {count} bytes")
            chunk = self.serial.recv(count - len(got))
            if not chunk:
                raise AssertionError("ttyS1's socket closed")
            got += chunk
        return got

    def at(self, line: bytes, reply_length, timeout=30):
        """Sends a command line on ttyS1; returns the reply's first
        `reply_length` bytes and whatever followed within half a second."""
        self.serial.sendall(line)
        return self.serial_read_exactly(reply_length, timeout) + self.serial_pending(wait=0.5)

    def wait_until_sergate_answers(self, attempts=60):
        """sergate drains the port at start-up, so a query may vanish: ask
        until one is answered. Queries asked meanwhile may still be answered
        later, on a slow machine seconds later, and such a late answer would
        land in the next test's data: so one last, different query follows,
        and its answer, which comes after all the others, ends the wait."""
        for _ in range(attempts):
            self.serial.sendall(b"AT+CSQ\r")
            if self.serial_pending(wait=0.5):
                self.serial.sendall(b"AT+CREG?\r")
                self.serial_read_until(CREG_REPLY, timeout=30)
                return
        raise AssertionError("sergate never answered on ttyS1\n--- sergate log:\n" + self.log()[-3000:])

    # --- the network -----------------------------------------------------------
    def connect_sergate(self, timeout=30):
        return socket.create_connection(("127.0.0.1", self.machine.sergate_port), timeout=timeout)

    @property
    def web_port(self):
        return self.machine.web_port


def exchange(serial, net, data: bytes, timeout=120):
    """Sends `data` both ways at once, into the serial line and into the
    network connection, and returns what came out of each: (bytes that
    reached the network, bytes that reached the serial line). Stops reading
    at len(data) bytes, at a close, or after `timeout` seconds."""
    results = {}
    deadline = time.monotonic() + timeout

    def collect(sock, key):
        got = bytearray()
        try:
            while len(got) < len(data):
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                ready, _, _ = select.select([sock], [], [], left)
                if not ready:
                    break
                chunk = sock.recv(65536)
                if not chunk:
                    break
                got += chunk
        finally:
            results[key] = bytes(got)

    readers = [threading.Thread(target=collect, args=(net, "net")),
               threading.Thread(target=collect, args=(serial, "serial"))]
    writers = [threading.Thread(target=sock.sendall, args=(data,)) for sock in (serial, net)]
    for thread in readers + writers:
        thread.start()
    for thread in readers + writers:
        thread.join(timeout + 10)
    return results.get("net", b""), results.get("serial", b"")


def first_difference(got, wanted):
    """A short text saying where two byte strings part, and what each holds there."""
    at = next((i for i, (a, b) in enumerate(zip(got, wanted)) if a != b), min(len(got), len(wanted)))
    return (f"{len(got)} of {len(wanted)} bytes, first difference at offset {at}: "
            f"got {got[at:at + 24]!r}, wanted {wanted[at:at + 24]!r}")


def check_same(got, wanted, what, guest):
    """Fails with where the bytes part, the line's counters and the end of
    sergate's log, instead of a diff of megabytes."""
    if got == wanted:
        return
    counters = guest.run("grep 2F8 /proc/tty/driver/serial; true")
    log = guest.run("grep -v '^ *[0-9a-f][0-9a-f][0-9a-f][0-9a-f] ' /var/log/sergate.log"
                    " | grep -v 'UART: \\|tcpip_write2uart' | tail -30")
    raise AssertionError(f"{what}: {first_difference(got, wanted)}\n--- ttyS1: {counters}"
                         f"\n--- sergate log without its data dumps:\n{log}")
