"""A simulated device, for the system tests and the benchmark.

Each test gets a fresh device root (DEVICE_ROOT) holding the files the real
device has: settings file, GPIO value files, status record, version file,
ready flag, page files. The serial port is a real pseudo-terminal, the network
is loopback only, and a fake `reboot` (with `poweroff`, `halt`, `shutdown`)
comes first on PATH and only records that it was called, so no test can ever
restart the machine it runs on. Every wait is bounded.
"""

import os
import re
import shlex
import signal
import subprocess
import time
import tty
from pathlib import Path

BIN_DIR = Path(os.environ.get("GATEWAY_BIN_DIR", Path(__file__).resolve().parents[2] / "build/host/bin"))
LIB_DIR = Path(os.environ.get("GATEWAY_LIB_DIR", BIN_DIR.parent / "lib"))
# "qemu-i386" for the 32-bit target; empty on the build machine.
RUNNER = shlex.split(os.environ.get("GATEWAY_RUNNER", ""))
# Programs under emulation start and run slower; waits scale with this.
SLOWDOWN = 3.0 if RUNNER else 1.0
# The default bound on a wait for something that is to happen: a passing test
# goes on as soon as it has, so the bound is only reached by a fault, and a
# machine busy with other builds and tests never outlasts it.
BOUND_S = 20.0

SETTINGS = "media/realroot/nvram.ini"
SETTINGS_MARKER = "media/realroot/.settings-partition"
STATUS = "var/tmp/olps0"
GPIO_LINES = (1, 4, 5, 6, 9)
SERIAL_TCP_SERVER = '"0","115200","8","0","1","0","0","1","0.0.0.0","60000"'

SANITIZER_OPTIONS = ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS")
SANITIZER_REPORT = re.compile(r"WARNING: ThreadSanitizer|ERROR: AddressSanitizer|runtime error:")

FAKE_COMMAND = """#!/bin/sh
echo "$0 $*" >> "{log}"
"""


def wait_until(predicate, timeout, interval=0.02, what="condition"):
    """Polls predicate until it returns a true value; fails after timeout seconds.
    `what` names the condition; a callable is asked only on failure, so what it
    shows (a program's output, say) is what there was when time ran out."""
    deadline = time.monotonic() + timeout * SLOWDOWN
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            described = what() if callable(what) else what
            raise AssertionError(f"timed out after {timeout * SLOWDOWN:.1f}s waiting for {described}")
        time.sleep(interval)


def text_of(path, default=""):
    """The file's text as one read finds it, or `default` when it is not there.
    The programs under test replace files (pid files, logs, notes written by
    rename) at any moment: a wait reads once and takes the gap as "not yet",
    never checks and then reads. A process's file under /proc that ended
    between the listing and the read is not there either."""
    try:
        return Path(path).read_text(errors="replace")
    except (FileNotFoundError, ProcessLookupError):
        return default


def status_record(signal_quality=17, sim=3, registration=1, technology=7,
                  operator="Simnet", firmware="M0.1"):
    """The 500-byte status record the modem daemon keeps at /var/tmp/olps0."""
    record = bytearray(500)
    record[1], record[2], record[3], record[4] = signal_quality, sim, registration, technology
    name = operator.encode()[:232]
    record[6:6 + len(name)] = name
    fw = firmware.encode()[:262]
    record[238:238 + len(fw)] = fw
    return bytes(record)


def closing(descriptors):
    """A preexec_fn that starts the program with these standard descriptors
    closed, as some supervisors do."""
    def close():
        for fd in descriptors:
            os.close(fd)
    return close if descriptors else None


class Process:
    """A program started on the device, its standard error captured to a file."""

    def __init__(self, argv, env, root, name, closed=()):
        self.err_path = root / f"{name}.stderr"
        self.out_path = root / f"{name}.stdout"
        self._err = open(self.err_path, "wb")
        self._out = open(self.out_path, "wb")
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                      stdout=self._out, stderr=self._err,
                                      start_new_session=True, preexec_fn=closing(closed))

    @property
    def pid(self):
        return self.popen.pid

    def stderr(self):
        return self.err_path.read_text(errors="replace")

    def stdout(self):
        return self.out_path.read_bytes()

    def lines(self):
        return self.stderr().splitlines()

    def wait_for_line(self, pattern, timeout=BOUND_S, count=1):
        """Waits until `count` stderr lines match the regular expression."""
        regex = re.compile(pattern)

        def seen():
            found = [line for line in self.lines() if regex.search(line)]
            return found if len(found) >= count else None

        return wait_until(seen, timeout, what=lambda: f"stderr line /{pattern}/ x{count}\n"
                          f"--- stderr:\n{self.stderr()[-3000:]}")

    def signal(self, signum):
        if self.popen.poll() is None:
            os.kill(self.popen.pid, signum)

    def wait(self, timeout=BOUND_S):
        """Waits for the exit and returns the status; fails (and kills) after timeout."""
        try:
            return self.popen.wait(timeout=timeout * SLOWDOWN)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("process did not exit\n--- stderr:\n" + self.stderr()[-3000:])

    def running(self):
        return self.popen.poll() is None

    def kill(self):
        if self.popen.poll() is None:
            try:
                os.killpg(self.popen.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.popen.wait(timeout=10)

    def close(self):
        self.kill()
        self._err.close()
        self._out.close()


class Device:
    """The simulated device root and the programs running on it."""

    def __init__(self, root: Path):
        self.root = root
        self.fake_bin = root / ".fakebin"
        self.command_log = root / ".commands.log"
        self.processes = []
        self._ptys = []
        for sub in ("media/realroot", "var/tmp", "var/run", "var/lock", "run/sergate",
                    "var/volatile", "etc", "www/pages"):
            (root / sub).mkdir(parents=True, exist_ok=True)
        for line in GPIO_LINES:
            self.set_gpio(line, 1)
        self.fake_bin.mkdir()
        for name in ("reboot", "poweroff", "halt", "shutdown"):
            fake = self.fake_bin / name
            fake.write_text(FAKE_COMMAND.format(log=self.command_log))
            fake.chmod(0o755)
        # The settings partition is there: its marker (remove it for a device
        # whose partition did not mount).
        self.path(SETTINGS_MARKER).touch()
        self.write_settings(f"[Serial]\n{SERIAL_TCP_SERVER}\n")
        self.write_status(status_record())
        self.path("etc/version.conf").write_text("1.0.0\n")
        self.set_ready(True)

    def path(self, relative):
        return self.root / relative.lstrip("/")

    # --- device files -------------------------------------------------------
    def write_settings(self, text):
        self.path(SETTINGS).write_text(text)

    def settings(self):
        return self.path(SETTINGS).read_text()

    def write_status(self, record: bytes):
        """Changes the status record in place, as the modem daemon does."""
        target = self.path(STATUS)
        mode = "r+b" if target.exists() else "wb"
        with open(target, mode) as f:
            f.write(record)
            f.truncate()

    def set_gpio(self, line, level):
        value = self.path(f"sys/class/gpio/gpio{line}/value")
        value.parent.mkdir(parents=True, exist_ok=True)
        value.write_text(f"{level}\n")

    def gpio(self, line):
        return self.path(f"sys/class/gpio/gpio{line}/value").read_text().strip()

    def set_port_mode(self, line4, line5, line6):
        for line, level in ((4, line4), (5, line5), (6, line6)):
            self.set_gpio(line, level)

    def set_ready(self, ready):
        flag = self.path("var/run/system_ready")
        if ready:
            flag.touch()
        else:
            flag.unlink(missing_ok=True)

    def commands_run(self):
        """The fake reboot/poweroff calls, one line each."""
        return text_of(self.command_log).splitlines()

    # --- serial port --------------------------------------------------------
    def open_pty(self):
        """A pseudo-terminal pair: (master fd for the test, slave path for the program)."""
        master, slave = os.openpty()
        tty.setraw(master)
        path = os.ttyname(slave)
        self._ptys.extend((master, slave))
        return master, path

    # --- programs -----------------------------------------------------------
    def env(self, **extra):
        env = {
            "PATH": f"{self.fake_bin}:/usr/sbin:/usr/bin:/sbin:/bin",
            "DEVICE_ROOT": str(self.root),
            "LANG": "C",
        }
        # A sanitizer build's settings reach the programs it runs.
        for name in SANITIZER_OPTIONS:
            if name in os.environ:
                env[name] = os.environ[name]
        env.update(extra)
        return env

    def start(self, program, *args, closed=(), **env):
        """Starts a program; `closed` names standard descriptors it starts without."""
        argv = [*RUNNER, str(BIN_DIR / program), *args]
        process = Process(argv, self.env(**env), self.root, program, closed)
        self.processes.append(process)
        return process

    def run(self, program, *args, timeout=10.0, closed=(), **env):
        """Runs a program to its end; returns the CompletedProcess (bytes)."""
        argv = [*RUNNER, str(BIN_DIR / program), *args]
        return subprocess.run(argv, env=self.env(**env), stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=timeout * SLOWDOWN,
                              preexec_fn=closing(closed))

    def close(self):
        for process in self.processes:
            process.close()
        for fd in self._ptys:
            try:
                os.close(fd)
            except OSError:
                pass
