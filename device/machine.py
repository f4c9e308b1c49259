"""The emulated device as a QEMU machine, driven from the host.

A `Machine` runs qemu-system-i386 on the image that build_image.py made: the
console (ttyS0) and the gateway's serial port (ttyS1) on Unix sockets, the
NIC on QEMU's user network with the web server (80) and sergate's port
(60000) forwarded to loopback, the settings partition on a virtio disk (a
raw ext4 image file), and the monitor on a socket of its own. A reboot in the
guest restarts the machine on the same disk, as on the device; `cut_power`
kills QEMU, which loses whatever the guest had not yet written to its disk.

It either boots (about 15 s under TCG) or restores a saved state (about a
second): `boot_and_save` boots once and saves the booted machine, `restore`
starts a fresh machine from that state. With `device.console=control` the
guest's console runs a shell without prompt or echo, which `run` drives:
each command's output ends with a marker line carrying its exit status.
Every wait is bounded.
"""

import itertools
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

# A kernel panic stops the machine where it is (the console shows it): a
# machine that reboots on its own would boot again and hide it.
BASE_APPEND = "console=ttyS0 quiet cryptomgr.notests"
GUEST_WEB_PORT = 80
GUEST_SERGATE_PORT = 60000


# How many times a start is tried again when a forwarded port was taken.
START_ATTEMPTS = 5
# QEMU's words when it cannot bind a host port it was told to forward.
PORT_TAKEN = "Could not set up host forwarding rule"


def free_port():
    """A loopback TCP port nothing is bound to right now. QEMU binds it later
    and another program may take it first: `Machine.start` tries again with
    new ports when QEMU says so (QEMU forwards no port it chose itself)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class QemuEnded(AssertionError):
    """QEMU ended before it was ready; `log` is what it wrote."""

    def __init__(self, status, log):
        super().__init__(f"QEMU ended with status {status} while starting\n"
                         f"--- qemu.log:\n{log[-3000:]}")
        self.log = log


def connect_unix(path, timeout, process=None, log_path=None):
    """Connects to a Unix socket QEMU serves, waiting up to `timeout` s for it
    to appear; with `process`, a QEMU that has ended fails the wait at once
    with its status and log instead of running out the clock."""
    deadline = time.monotonic() + timeout
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            s.connect(str(path))
            return s
        except OSError:
            s.close()
            if process is not None and process.poll() is not None:
                raise QemuEnded(process.returncode, log_text(log_path))
            if time.monotonic() > deadline:
                raise AssertionError(f"QEMU never opened {path} within {timeout:.0f} s\n"
                                     f"--- qemu.log:\n{log_text(log_path)[-3000:]}")
            time.sleep(0.02)


def log_text(path):
    try:
        return Path(path).read_text(errors="replace") if path else ""
    except FileNotFoundError:
        return ""


# A panic, or an oops (after which the process that hit it is killed and the
# boot may hang where it was).
GUEST_KERNEL_CRASH = re.compile(rb"Kernel panic|\bOops: ")


class GuestKernelCrash(AssertionError):
    """The guest kernel panicked or oopsed."""


class Console:
    """The guest's console: a byte stream, kept whole in `transcript`."""

    def __init__(self, sock, log_path=None):
        self.sock = sock
        self.log_path = log_path  # QEMU's own output, shown when it stops
        self.transcript = b""
        self._seen = 0

    def send(self, data: bytes):
        self.sock.sendall(data)

    @property
    def position(self):
        """Where the next `expect` starts looking in the transcript."""
        return self._seen

    def expect(self, pattern: bytes, timeout: float):
        """Reads until the regular expression matches text not matched before;
        returns the match. Fails with the console's tail after `timeout` s."""
        regex = re.compile(pattern)
        deadline = time.monotonic() + timeout
        while True:
            found = regex.search(self.transcript, self._seen)
            if found:
                self._seen = found.end()
                return found
            crash = GUEST_KERNEL_CRASH.search(self.transcript, self._seen)
            if crash:
                self.read_for(2.0)   # the rest of the report: its call trace
                report = self.transcript[max(0, crash.start() - 1000):]
                raise GuestKernelCrash("the guest kernel crashed\n--- console:\n"
                                       + report.decode(errors="replace"))
            left = deadline - time.monotonic()
            if left <= 0:
                tail = self.transcript[-3000:].decode(errors="replace")
                raise AssertionError(f"console: no {pattern!r} within {timeout:.0f} s\n--- console:\n{tail}")
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise AssertionError("console closed: the machine stopped\n"
                                         + self.transcript[-3000:].decode(errors="replace")
                                         + "\n--- qemu.log:\n" + log_text(self.log_path)[-3000:])
                self.transcript += chunk

    def read_for(self, seconds):
        """Keeps reading for `seconds`: QEMU writes the console a byte at a
        time, and a socket nobody reads fills after a few hundred of them,
        which would hold the guest's output back."""
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0:
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return
                self.transcript += chunk

    def drain(self, timeout=2.0):
        """Reads what is left in the socket after the machine ended."""
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            ready, _, _ = select.select([self.sock], [], [], left)
            chunk = self.sock.recv(65536) if ready else b""
            if not chunk:
                return
            self.transcript += chunk


def settings_disk(image_dir: Path, path: Path):
    """A settings partition as the device leaves the factory, at `path`."""
    shutil.copyfile(Path(image_dir) / "settings.factory.img", path)
    return path


def saved_disk(state: Path):
    """Where `Machine.save` keeps the disk that goes with a saved state."""
    return state.with_suffix(".disk")


class Machine:
    def __init__(self, image_dir: Path, work_dir: Path, append="", disk=None):
        """`disk` is the settings partition's image file; by default a
        factory-new one in `work_dir`."""
        self.image_dir = Path(image_dir)
        self.work_dir = Path(work_dir)
        self.work_dir.mkdir(parents=True, exist_ok=True)
        self.disk = Path(disk) if disk else self.work_dir / "settings.img"
        if not self.disk.exists():
            settings_disk(self.image_dir, self.disk)
        self.append = f"{BASE_APPEND} {append}".strip()
        self.web_port = free_port()
        self.sergate_port = free_port()
        self.process = None
        self.console = None
        self.serial = None
        self._markers = itertools.count()

    # --- start and stop ----------------------------------------------------
    def _paths(self):
        return (self.work_dir / "console.sock", self.work_dir / "ttyS1.sock",
                self.work_dir / "monitor.sock")

    def argv(self, incoming=None):
        console, serial, monitor = self._paths()
        forwards = (f"hostfwd=tcp:127.0.0.1:{self.web_port}-:{GUEST_WEB_PORT},"
                    f"hostfwd=tcp:127.0.0.1:{self.sergate_port}-:{GUEST_SERGATE_PORT}")
        argv = ["qemu-system-i386", "-M", "pc", "-cpu", "pentium3", "-m", "256",
                "-display", "none", "-vga", "none", "-nodefaults",
                "-kernel", str(self.image_dir / "vmlinuz"),
                "-initrd", str(self.image_dir / "initramfs.cpio"),
                "-append", self.append,
                "-drive", f"file={self.disk},format=raw,if=virtio",
                "-chardev", f"socket,id=console,path={console},server=on,wait=on",
                "-serial", "chardev:console",
                "-chardev", f"socket,id=ttyS1,path={serial},server=on,wait=off",
                "-serial", "chardev:ttyS1",
                "-nic", f"user,model=e1000,{forwards}",
                "-monitor", f"unix:{monitor},server=on,wait=off"]
        if incoming:
            argv += ["-incoming", f"exec:cat {incoming}"]
        return argv

    def start(self, incoming=None):
        """Starts QEMU and connects to its console and serial port. A forwarded
        port another program took between `free_port` and QEMU's bind ends
        QEMU at once: the start is tried again on new ports, a few times."""
        for attempt in range(1, START_ATTEMPTS + 1):
            try:
                self._start_once(incoming)
                return
            except QemuEnded as ended:
                self.stop()
                if PORT_TAKEN not in ended.log or attempt == START_ATTEMPTS:
                    raise
                print(f"== QEMU could not forward port {self.web_port} or "
                      f"{self.sergate_port} (taken meanwhile): starting again on new ports",
                      flush=True)
                self.web_port, self.sergate_port = free_port(), free_port()

    def _start_once(self, incoming):
        for path in self._paths():
            path.unlink(missing_ok=True)
        self.log_path = self.work_dir / "qemu.log"
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen(self.argv(incoming), stdin=subprocess.DEVNULL,
                                        stdout=self._log, stderr=subprocess.STDOUT,
                                        start_new_session=True)
        console, serial, _ = self._paths()
        # Upper bounds only: QEMU opens both within moments, on a busy machine
        # within seconds; an ended QEMU fails the wait at once.
        self.console = Console(connect_unix(console, 60, self.process, self.log_path), self.log_path)
        self.serial = connect_unix(serial, 60, self.process, self.log_path)
        # The sockets open before QEMU sets up its network (and may bind a
        # forwarded port); the monitor answers only once everything is set up.
        deadline = time.monotonic() + 60
        while "VM status" not in self.monitor("info status"):
            if self.process.poll() is not None:
                raise QemuEnded(self.process.returncode, log_text(self.log_path))
            if time.monotonic() > deadline:
                raise AssertionError("QEMU's monitor never answered\n--- qemu.log:\n"
                                     + log_text(self.log_path)[-3000:])
            time.sleep(0.05)

    def boot(self, timeout=180):
        """Boots the image; returns the boot's console text."""
        self.start()
        self.console.expect(rb"device: ready\r?\n", timeout)
        return self.console.transcript.decode(errors="replace")

    def restore(self, state: Path, timeout=60):
        """Starts a machine from a saved state, on a copy of the disk saved
        with it, and waits until its shell answers."""
        shutil.copyfile(saved_disk(state), self.disk)
        self.start(incoming=state)
        # The state was saved stopped: the machine waits for "cont" once loaded.
        deadline = time.monotonic() + timeout
        while not re.search(r"VM status: paused\r?\n", self.monitor("info status")):
            if time.monotonic() > deadline:
                raise AssertionError("the saved machine state did not load\n" + self.log_path.read_text())
            time.sleep(0.05)
        self.monitor("cont")
        self.run("true", timeout=timeout)

    def monitor(self, command, timeout=10):
        _, _, path = self._paths()
        with connect_unix(path, timeout, self.process, self.log_path) as s:
            s.settimeout(timeout)
            s.sendall(command.encode() + b"\n")
            got = b""
            deadline = time.monotonic() + timeout
            # The monitor echoes the command, prints its answer, then a prompt.
            while got.count(b"(qemu)") < 2 and time.monotonic() < deadline:
                try:
                    chunk = s.recv(65536)
                except OSError:   # timed out, or QEMU ended and reset it
                    break
                if not chunk:
                    break
                got += chunk
            return got.decode(errors="replace")

    def save(self, state: Path, timeout=120):
        """Saves the running machine into `state` and stops it. The state
        holds the memory, not the disk: the disk as it was when the machine
        stopped (QEMU's "stop" writes out every pending request) is kept
        beside it, so that a restore starts from a memory and a disk that
        agree."""
        tmp = state.with_suffix(".tmp")
        self.monitor("stop")
        self.monitor(f"migrate \"exec:cat > {tmp}\"")
        deadline = time.monotonic() + timeout
        while "Migration status: completed" not in self.monitor("info migrate"):
            if time.monotonic() > deadline:
                raise AssertionError("saving the machine did not complete")
            time.sleep(0.1)
        os.replace(tmp, state)
        self.stop()
        shutil.copyfile(self.disk, saved_disk(state))

    def cut_power(self):
        """Ends QEMU at once, as a power cut ends the device: what the guest
        kernel had not yet written to its disk is lost."""
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=10)
            # What the console printed before the cut is still in its socket.
            self.console.drain()
        self.stop()

    def stop(self):
        if self.process and self.process.poll() is None:
            try:
                self.monitor("quit", timeout=2)
            except (AssertionError, OSError):
                pass
            try:
                self.process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, 9)
                self.process.wait(timeout=10)
        for s in (self.console and self.console.sock, self.serial):
            if s:
                s.close()
        if self.process:
            self._log.close()
        self.process = None

    # --- the console shell --------------------------------------------------
    def run(self, command, timeout=30, check=True):
        """Runs a shell command in the guest; returns its output (standard
        output and error, LF line ends). Fails on a non-zero status if `check`."""
        n = next(self._markers)
        self.console.send(f"{{ {command}\n}} 2>&1; echo \"@@done {n} $?@@\"\n".encode())
        start = self.console.position
        found = self.console.expect(rb"@@done %d (\d+)@@\r?\n" % n, timeout)
        output = self.console.transcript[start:found.start()].decode(errors="replace").replace("\r\n", "\n")
        status = int(found.group(1))
        if check and status != 0:
            raise AssertionError(f"guest: `{command}` exited {status}\n{output}")
        return output

    def status(self, command, timeout=30):
        """The exit status of a guest command."""
        n = next(self._markers)
        self.console.send(f"{{ {command}\n}} >/dev/null 2>&1; echo \"@@done {n} $?@@\"\n".encode())
        return int(self.console.expect(rb"@@done %d (\d+)@@\r?\n" % n, timeout).group(1))

