#!/usr/bin/python3
"""Boots the emulated device with its console on this terminal.

    device/run.py <image dir> [sergate port] [web port]

ttyS1, the gateway's serial port, is a pseudo-terminal on the host; sergate's
port 60000 and the web server's port 80 are forwarded to loopback (by default
127.0.0.1:60000 and 127.0.0.1:8080). The settings partition is
<image dir>/settings.img, made from the factory image the first time and kept
from one run to the next. QEMU starts paused, the launcher asks its monitor
which pseudo-terminal ttyS1 got, prints how to reach everything, and lets the
machine run. Ctrl-C or Ctrl-A X at the console ends QEMU; so do SIGTERM,
SIGINT and SIGHUP to the launcher, which then quits QEMU (as a power cut
would end the device) and removes its files.
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from machine import BASE_APPEND, GUEST_SERGATE_PORT, GUEST_WEB_PORT

# The host ports and the variables of ./dev device that move them.
PORT_VARIABLES = {"sergate's port": "DEVICE_SERGATE_PORT", "the web server": "DEVICE_WEB_PORT"}


class Stop(Exception):
    """A signal asked the launcher to end the device."""


def monitor(path, command):
    with socket.socket(socket.AF_UNIX) as s:
        s.settimeout(5)
        s.connect(str(path))
        s.sendall(command.encode() + b"\n")
        got = b""
        while got.count(b"(qemu)") < 2:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
        return got.decode(errors="replace")


def busy_port(ports):
    """The first (what, port) whose loopback port another program holds."""
    for what, port in ports.items():
        with socket.socket() as s:
            # As QEMU binds its forwards: a port in TIME_WAIT is free.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                return what, port
    return None


def settings_disk(image: Path):
    """The settings partition kept between runs; a factory-new one the first time."""
    disk = (image / "settings.img").resolve()
    if not disk.exists():
        shutil.copyfile(image / "settings.factory.img", image / "settings.img.tmp")
        os.replace(image / "settings.img.tmp", disk)
        print(f"== device: a factory-new settings partition in {disk}", flush=True)
    return disk


def end_qemu(qemu, monitor_path):
    """Quits QEMU through its monitor (it gives the terminal back), or kills it."""
    if qemu.poll() is not None:
        return
    try:
        monitor(monitor_path, "quit")
        qemu.wait(timeout=5)
    except (OSError, subprocess.TimeoutExpired):
        qemu.kill()
        qemu.wait(timeout=10)


def on_signal(number, _frame):
    raise Stop(signal.Signals(number).name)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    image = Path(sys.argv[1])
    sergate_port = int(sys.argv[2]) if len(sys.argv) > 2 else 60000
    web_port = int(sys.argv[3]) if len(sys.argv) > 3 else 8080
    busy = busy_port({"sergate's port": sergate_port, "the web server": web_port})
    if busy:
        what, port = busy
        sys.exit(f"device: 127.0.0.1:{port}, the host port for {what}, is in use by another program; "
                 f"choose another with {PORT_VARIABLES[what]}, e.g. {PORT_VARIABLES[what]}={port + 1} ./dev device")
    disk = settings_disk(image)
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(number, on_signal)
    with tempfile.TemporaryDirectory(prefix="device-") as work:
        monitor_path = Path(work) / "monitor.sock"
        argv = ["qemu-system-i386", "-M", "pc", "-cpu", "pentium3", "-m", "256",
                "-display", "none", "-vga", "none", "-nodefaults", "-S",
                "-kernel", str(image / "vmlinuz"), "-initrd", str(image / "initramfs.cpio"),
                "-append", BASE_APPEND,
                "-drive", f"file={disk},format=raw,if=virtio",
                # The console on this terminal, with QEMU's monitor behind Ctrl-A C;
                # signal=on: Ctrl-C ends QEMU (and this launcher) instead of
                # reaching the device's shell.
                "-chardev", "stdio,id=console,mux=on,signal=on", "-serial", "chardev:console",
                "-mon", "chardev=console,mode=readline",
                "-chardev", "pty,id=ttyS1", "-serial", "chardev:ttyS1",
                "-nic", f"user,model=e1000,hostfwd=tcp:127.0.0.1:{web_port}-:{GUEST_WEB_PORT},"
                        f"hostfwd=tcp:127.0.0.1:{sergate_port}-:{GUEST_SERGATE_PORT}",
                "-monitor", f"unix:{monitor_path},server=on,wait=off"]
        qemu = subprocess.Popen(argv)
        try:
            deadline = time.monotonic() + 20
            while not monitor_path.exists():
                if qemu.poll() is not None or time.monotonic() > deadline:
                    sys.exit("device: QEMU did not start (its message is above)")
                time.sleep(0.05)
            chardevs = monitor(monitor_path, "info chardev")
            pty = re.search(r"ttyS1: filename=pty:(\S+)", chardevs)
            print("\r\n== device: console on this terminal; Ctrl-C or Ctrl-A X ends QEMU (a power cut)\r\n"
                  "== device: `poweroff` or `reboot` at the console stop or restart it as the device does\r\n"
                  f"== device: serial port ttyS1 on {pty.group(1) if pty else '(unknown pty)'}\r\n"
                  f"== device: sergate's port 60000 on 127.0.0.1:{sergate_port}\r\n"
                  f"== device: IPsec form on http://127.0.0.1:{web_port}/config/ipsec.shtml\r\n"
                  "== device: the reset button, at the console: `button short` (a 2 s press: reboot),\r\n"
                  "==         `button long` (an 11 s hold: factory settings), or `button press` ... `button release`\r\n"
                  f"== device: settings persist in {disk} (delete it for a factory-new device)\r\n",
                  flush=True)
            monitor(monitor_path, "cont")
            status = qemu.wait()
        except Stop as stop:
            for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                signal.signal(number, signal.SIG_IGN)
            print(f"\r\n== device: {stop} received, stopping QEMU\r", flush=True)
            end_qemu(qemu, monitor_path)
            status = 128 + getattr(signal, str(stop)).value
        finally:
            end_qemu(qemu, monitor_path)
    sys.exit(status)


if __name__ == "__main__":
    main()
