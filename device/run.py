#!/usr/bin/python3
"""Boots the emulated device with its console on this terminal.

    device/run.py <image dir> [sergate port] [web port]

ttyS1, the gateway's serial port, is a pseudo-terminal on the host; sergate's
port 60000 and the web server's port 80 are forwarded to loopback (by default
127.0.0.1:60000 and 127.0.0.1:8080). QEMU starts paused, the launcher asks
its monitor which pseudo-terminal ttyS1 got, prints how to reach everything,
and lets the machine run. Ctrl-A X ends QEMU.
"""

import re
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from machine import BASE_APPEND, GUEST_SERGATE_PORT, GUEST_WEB_PORT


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


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    image = Path(sys.argv[1])
    sergate_port = int(sys.argv[2]) if len(sys.argv) > 2 else 60000
    web_port = int(sys.argv[3]) if len(sys.argv) > 3 else 8080
    with tempfile.TemporaryDirectory(prefix="device-") as work:
        monitor_path = Path(work) / "monitor.sock"
        argv = ["qemu-system-i386", "-M", "pc", "-cpu", "pentium3", "-m", "256",
                "-display", "none", "-vga", "none", "-no-reboot", "-nodefaults", "-S",
                "-kernel", str(image / "vmlinuz"), "-initrd", str(image / "initramfs.cpio"),
                "-append", BASE_APPEND,
                "-serial", "mon:stdio", "-chardev", "pty,id=ttyS1", "-serial", "chardev:ttyS1",
                "-nic", f"user,model=e1000,hostfwd=tcp:127.0.0.1:{web_port}-:{GUEST_WEB_PORT},"
                        f"hostfwd=tcp:127.0.0.1:{sergate_port}-:{GUEST_SERGATE_PORT}",
                "-monitor", f"unix:{monitor_path},server=on,wait=off"]
        qemu = subprocess.Popen(argv)
        deadline = time.monotonic() + 20
        while not monitor_path.exists():
            if qemu.poll() is not None or time.monotonic() > deadline:
                sys.exit("device: QEMU did not start")
            time.sleep(0.05)
        chardevs = monitor(monitor_path, "info chardev")
        pty = re.search(r"ttyS1: filename=pty:(\S+)", chardevs)
        print("\r\n== device: console on this terminal (Ctrl-A X quits QEMU)\r\n"
              f"== device: serial port ttyS1 on {pty.group(1) if pty else '(unknown pty)'}\r\n"
              f"== device: sergate's port 60000 on 127.0.0.1:{sergate_port}\r\n"
              f"== device: IPsec form on http://127.0.0.1:{web_port}/config/ipsec.shtml\r\n",
              flush=True)
        monitor(monitor_path, "cont")
        sys.exit(qemu.wait())


if __name__ == "__main__":
    main()
