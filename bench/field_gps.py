"""gpsd and gpspipe as a GPS client would run them against a bridge: gpsd in
the foreground (-N) on a control socket and a port of its own (never the
machine's service), reading a tcp:// or udp:// source, and gpspipe -r
printing the NMEA it passes on. Every sentence that reaches gpspipe is
matched with the one the device wrote, for counts and delays."""

import os
import select
import shutil
import signal
import socket
import subprocess
import threading
import time

import sergate_net
from field_devices import STOP_S

START_ATTEMPTS = 5
READY_S = 20.0


class Gpsd:
    """gpsd on `source` (a URL; "{udp}" in it is filled with a UDP port that
    gpsd binds itself). The ports are free when picked; when gpsd does not
    hold them once started (another program took one meanwhile) it starts
    again on others."""

    def __init__(self, workdir, source):
        self.workdir = workdir
        self.source = source
        self.process = None
        self.port = self.udp_port = None
        workdir.mkdir(parents=True, exist_ok=True)

    def start(self):
        for _ in range(START_ATTEMPTS):
            self.port = sergate_net.free_port(socket.SOCK_STREAM)
            self.udp_port = sergate_net.free_port(socket.SOCK_DGRAM)
            source = self.source.format(udp=self.udp_port)
            self.process = subprocess.Popen(
                [shutil.which("gpsd") or "/usr/sbin/gpsd", "-N", "-n",
                 "-F", str(self.workdir / "gpsd.sock"), "-P", str(self.workdir / "gpsd.pid"),
                 "-S", str(self.port), source],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=open(self.workdir / "gpsd.stderr", "wb"), start_new_session=True)
            if self._holds(source):
                return self
            self.stop()
        raise RuntimeError(f"gpsd did not listen: {(self.workdir / 'gpsd.stderr').read_text()}")

    def _holds(self, source):
        deadline = time.monotonic() + READY_S
        while time.monotonic() < deadline and self.process.poll() is None:
            if (sergate_net.holds_port(self.process.pid, self.port)
                    and (not source.startswith("udp://")
                         or sergate_net.holds_port(self.process.pid, self.udp_port,
                                                   socket.SOCK_DGRAM))):
                return True
            time.sleep(0.05)
        return False

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(STOP_S)


class Pipe(threading.Thread):
    """gpspipe -r on a gpsd: each NMEA line it prints, with its arrival
    time."""

    def __init__(self, gpsd_port):
        super().__init__(daemon=True)
        self.process = subprocess.Popen(["gpspipe", "-r", f"127.0.0.1:{gpsd_port}"],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, start_new_session=True)
        self.lines = []  # (monotonic time, sentence with its line end)
        self.stopping = threading.Event()

    def run(self):
        fd = self.process.stdout.fileno()
        os.set_blocking(fd, False)
        pending = b""
        while not self.stopping.is_set():
            if not select.select([fd], [], [], 0.1)[0]:
                continue
            piece = os.read(fd, 65536)
            if not piece:
                break
            now = time.monotonic()
            pending += piece
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                if line.startswith(b"$"):
                    self.lines.append((now, line.rstrip(b"\r") + b"\r\n"))

    def stop(self):
        self.stopping.set()
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
        self.process.wait(STOP_S)
        if self.is_alive():
            self.join(STOP_S)

    def wait_for(self, count, bound):
        """Until `count` sentences came or `bound` seconds passed."""
        deadline = time.monotonic() + bound
        while len(self.lines) < count and time.monotonic() < deadline:
            time.sleep(0.05)


def receipt(sent, lines):
    """What reached gpspipe of the sentences `sent` (sentence -> write time):
    how many, their delays in ms, and the longest silence between them."""
    delays = [(at - sent[line]) * 1000 for at, line in lines if line in sent]
    times = [at for at, _ in lines]
    silence = max((b - a for a, b in zip(times, times[1:])), default=0.0)
    return {"sent": len(sent), "received": len({line for _, line in lines if line in sent}),
            "delays_ms": delays, "longest_silence_s": silence}
