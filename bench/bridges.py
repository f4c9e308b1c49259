"""The bridges under measurement, each started on the slave side of a
pseudo-terminal pair and listening on a loopback TCP port: sergate in TCP
server mode on a simulated device, ser2net 4 with its defaults and tuned, and
socat. Each bridge writes down its exact configuration for the report."""

import os
import shutil
import signal
import subprocess
import tty
from pathlib import Path

from sergate_net import net_record
from sergate_serial import RS232_SWITCH, settings
from simulated_device import Device, text_of


def open_serial_pair():
    """A pseudo-terminal pair in raw mode: (master fd for the bench, slave fd,
    slave path for the bridge). The bench keeps the slave open as well, so the
    line never hangs up while a bridge closes and reopens it."""
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


class Bridge:
    name = ""
    config = ""

    def __init__(self, workdir: Path, serial_path: str, port: int):
        self.workdir = workdir
        self.serial_path = serial_path
        self.port = port
        self.process = None
        workdir.mkdir(parents=True, exist_ok=True)

    @property
    def pid(self):
        return self.process.pid

    def start(self):
        self.process = subprocess.Popen(self.argv(), cwd=self.workdir, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL,
                                        stderr=open(self.workdir / "stderr", "wb"),
                                        start_new_session=True)

    def argv(self):
        raise NotImplementedError

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=10)

    def running(self):
        return self.process is not None and self.process.poll() is None

    def errors(self):
        """What the bridge wrote to its standard error."""
        return text_of(self.workdir / "stderr")


def link_section(link):
    """A "[Link]" section with the given keys, or nothing for the defaults."""
    return "[Link]\n" + "".join(f"{key}={value}\n" for key, value in link.items()) if link else ""


class Sergate(Bridge):
    name = "sergate"

    def __init__(self, workdir, serial_path, port, link=None):
        super().__init__(workdir, serial_path, port)
        self.link = link or {}
        self.config = (f"TCP server on port {port}, record `{net_record(0, 1, port)}` "
                       "(115200 8N1, no flow control), no -v")
        if self.link:
            self.config += ", `[Link]` " + " ".join(f"`{k}={v}`" for k, v in self.link.items())
        self.device = None

    def start(self):
        root = self.workdir / "device root"
        shutil.rmtree(root, ignore_errors=True)  # a start again after a taken port
        root.mkdir()
        self.device = Device(root)
        self.device.write_settings(settings(net_record(0, 1, self.port)) + link_section(self.link))
        self.device.set_port_mode(*RS232_SWITCH)
        self.process = self.device.start("sergate", "-i", self.serial_path).popen

    def errors(self):
        return self.device.processes[-1].stderr() if self.device else ""

    def stop(self):
        if self.device is not None:
            self.device.close()


class Ser2net(Bridge):
    TUNED_OPTIONS = {"chardelay": "false", "dev-to-net-bufsize": "65536",
                     "net-to-dev-bufsize": "65536"}

    def __init__(self, workdir, serial_path, port, tuned):
        super().__init__(workdir, serial_path, port)
        self.name = "ser2net tuned" if tuned else "ser2net"
        options = {"kickolduser": "false", **(self.TUNED_OPTIONS if tuned else {})}
        lines = ["connection: &bench",
                 f"  accepter: tcp,127.0.0.1,{port}",
                 f"  connector: serialdev,{serial_path},115200n81,local",
                 "  options:"]
        lines += [f"    {key}: {value}" for key, value in options.items()]
        self.yaml = "\n".join(lines) + "\n"
        self.config = "`" + "` / `".join(line.strip() for line in lines) + "`"

    def argv(self):
        config = self.workdir / "ser2net.yaml"
        config.write_text(self.yaml)
        # -n: stay in the foreground; -u: no UUCP lock files in /var/lock.
        return [shutil.which("ser2net") or "/usr/sbin/ser2net", "-n", "-u",
                "-P", str(self.workdir / "ser2net.pid"), "-c", str(config)]


class Socat(Bridge):
    name = "socat"

    def __init__(self, workdir, serial_path, port, fork=False):
        super().__init__(workdir, serial_path, port)
        # fork: a connection after another, each opening the line anew.
        self.args = [f"TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr" + (",fork" if fork else ""),
                     f"FILE:{serial_path},raw,echo=0,b115200,cs8,parenb=0,cstopb=0"]
        self.config = "`socat " + " ".join(self.args) + "`"

    def argv(self):
        return [shutil.which("socat") or "/usr/bin/socat", *self.args]


class FloorLoop(Bridge):
    """bench/floor_loop.cpp: sergate's serial rules in a minimal loop, the
    yardstick for what those rules cost on this machine."""
    name = "floor loop"
    SOURCE = Path(__file__).resolve().parent / "floor_loop.cpp"

    def __init__(self, workdir, serial_path, port):
        super().__init__(workdir, serial_path, port)
        self.config = ("`bench/floor_loop.cpp` (g++ -O2): one thread, reads of at most 255 bytes, "
                       "a send past 1400 bytes or after 100 ms of silence")

    def argv(self):
        program = self.workdir / "floor_loop"
        subprocess.run(["g++", "-O2", "-std=c++20", "-o", str(program), str(self.SOURCE)],
                       check=True)
        return [str(program), self.serial_path, str(self.port)]


# The configurations, in the order the report lists them; each is made with
# (workdir, serial path, port).
BRIDGES = {
    "sergate": Sergate,
    "ser2net": lambda *args: Ser2net(*args, tuned=False),
    "ser2net tuned": lambda *args: Ser2net(*args, tuned=True),
    "socat": Socat,
    "floor loop": FloorLoop,
}
