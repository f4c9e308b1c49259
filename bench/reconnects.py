"""Connections that end quickly, on sergate, ser2net and socat side by side
(each on its own pseudo-terminal, whose device side reads all it is sent):

- back to back: a client connects, sends a short request, closes and connects
  again at once ("at once"), or once the request has reached the device
  ("paced", as a poller that waits for its answer), for some seconds.
  Connections a second, those refused, and those whose connect waited half
  a second or more (a SYN the kernel dropped is sent again only after a
  second).
- an upload ending in a reset: a client sends 200 KiB to a device that reads
  slowly and closes with the device's greeting unread, so its kernel resets
  the connection. What the bridge's kernel acknowledged by then is what the
  client counts as delivered; the bytes that reached the device are counted
  until the line has been quiet for two seconds.

  python3 bench/reconnects.py [--seconds 20] [--only sergate]
"""

import argparse
import os
import select
import socket
import struct
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "tests/system")]

import phases  # noqa: E402
from bridges import BRIDGES, open_serial_pair  # noqa: E402

UPLOAD = 200 * 1024
STALL_S = 0.5


class Device(threading.Thread):
    """The serial device: reads what the bridge writes, `piece` bytes every `pause` s."""

    def __init__(self, master, piece=65536, pause=0.0):
        super().__init__(daemon=True)
        self.master, self.piece, self.pause = master, piece, pause
        self.count, self.last = 0, time.monotonic()
        self.halt = threading.Event()

    def run(self):
        while not self.halt.is_set():
            if select.select([self.master], [], [], 0.1)[0]:
                self.count += len(os.read(self.master, self.piece))
                self.last = time.monotonic()
                self.halt.wait(self.pause)


def back_to_back(port, seconds, master=None):
    """Connections made, refused and stalled in `seconds`. With `master`, each
    next connect waits until the request has reached the device (as a poller
    waits for its answer); without, it follows the close at once."""
    made = refused = stalls = unheard = 0
    longest = 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        started = time.monotonic()
        try:
            sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        except ConnectionRefusedError:
            refused += 1
            continue
        took = time.monotonic() - started
        longest = max(longest, took)
        stalls += took >= STALL_S
        made += 1
        try:
            sock.sendall(b"Q\n")
        except OSError:
            pass
        sock.close()
        got = b""
        while master is not None and not got.endswith(b"Q\n"):
            if not select.select([master], [], [], 1)[0]:
                unheard += 1  # the request never reached the device
                break
            got += os.read(master, 4096)
    return {"per_s": made / seconds, "refused": refused, "stalls": stalls,
            "longest_ms": longest * 1000, "unheard": unheard}


def reset_upload(port, master):
    device = Device(master, piece=4096, pause=0.02)  # about 200 KB/s
    device.start()
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    time.sleep(0.2)
    os.write(master, b"GREETING")  # the device speaks first; the client never reads it
    select.select([sock], [], [], 5)
    sock.settimeout(30)
    sock.sendall(phases.pattern(UPLOAD, "upload"))
    # What the bridge's kernel has acknowledged so far (tcpi_bytes_acked),
    # the moment before the reset; more may be acknowledged until it goes.
    acknowledged = struct.unpack_from("Q", sock.getsockopt(socket.IPPROTO_TCP,
                                                           socket.TCP_INFO, 232), 120)[0] - 1
    sock.close()
    while time.monotonic() - device.last < 2.0:
        time.sleep(0.1)
    device.halt.set()
    device.join(5)
    return {"acknowledged": acknowledged, "delivered": device.count}


def measure(name, seconds, workdir):
    master, slave, path = open_serial_pair()
    bridge = BRIDGES[name](workdir / name.replace(" ", "-"), path, phases_free_port())
    if name == "socat":
        # A socat of its own for each client, one after the other: without
        # fork socat ends with its first client.
        bridge.args[0] += ",fork"
    bridge.start()
    try:
        if not phases.listening(bridge.port, bridge.pid, bridge.running, timeout=30):
            raise RuntimeError(f"{name} does not listen\n{bridge.errors()[-2000:]}")
        device = Device(master)
        device.start()
        figures = {"at once": back_to_back(bridge.port, seconds)}
        device.halt.set()
        device.join(5)
        time.sleep(1.5)  # the last poller's grace
        os.read(master, 65536) if select.select([master], [], [], 0)[0] else None
        figures["paced"] = back_to_back(bridge.port, seconds, master)
        time.sleep(1.5)
        figures.update(reset_upload(bridge.port, master))
        return figures
    finally:
        bridge.stop()
        os.close(master)
        os.close(slave)


def phases_free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--only", action="append")
    args = parser.parse_args()
    names = args.only or ["sergate", "ser2net", "socat"]
    workdir = Path(tempfile.mkdtemp(prefix="reconnects-"))
    print(f"Back to back for {args.seconds:.0f} s each (a connect of {STALL_S} s or more: a "
          "stall); an upload of 200 KiB ending in a reset")
    print()
    print("| bridge | client | connections/s | refused | stalls | longest connect ms "
          "| requests unheard |")
    print("|---|---|---|---|---|---|---|")
    uploads = []
    for name in names:
        f = measure(name, args.seconds, workdir)
        for client in ("at once", "paced"):
            c = f[client]
            unheard = c["unheard"] if client == "paced" else "-"
            print(f"| {name} | {client} | {c['per_s']:.0f} | {c['refused']} | {c['stalls']} "
                  f"| {c['longest_ms']:.0f} | {unheard} |", flush=True)
        uploads.append(f"| {name} | {f['acknowledged']} | {f['delivered']} |")
    print()
    print(f"| bridge | of {UPLOAD} bytes sent: acknowledged before the reset "
          "| reached the device |")
    print("|---|---|---|")
    print("\n".join(uploads))


if __name__ == "__main__":
    main()
