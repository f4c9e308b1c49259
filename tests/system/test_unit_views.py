"""The shipped systemd units, as the daemons see the machine under them.

The programs are installed ("cmake --install") into a scratch root laid out
as a Debian system is (/var/run and /var/lock lead to /run), holding the
device's files. In a mount namespace of its own, the root gets each unit's
file-system view, read from the unit file: ProtectSystem=strict makes all of
it read-only, then ReadWritePaths=, RuntimeDirectory=, PrivateTmp=,
ProtectHome= and ProtectKernelTunables= open or close what they name, as
systemd does. The daemon runs there (chroot, the unit's umask, capability
bounding set and no-new-privileges), in a network namespace of its own, and
every file it writes must be written: none fails, the status socket is made,
and "gateconf status" reaches sergate through it.

A unit using a file-system setting this view does not reproduce fails the
test: the view would no longer be the unit's.

Needs root (mount and network namespaces); skipped otherwise. Nothing outside
the scratch folder changes: the mounts live and die with the namespace.
"""

import os
import shlex
import shutil
import socket
import stat
import subprocess
import time
from pathlib import Path

import pytest

from simulated_device import (BIN_DIR, RUNNER, SERIAL_TCP_SERVER, SLOWDOWN, status_record,
                              text_of, wait_until)

BUILD = BIN_DIR.parent
PREFIX = "/opt/router-gateway"

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="needs root: mount and network namespaces"),
    pytest.mark.skipif(not all(shutil.which(tool) for tool in ("unshare", "nsenter", "setpriv",
                                                               "mount", "ip")),
                       reason="needs unshare, nsenter, setpriv, mount and ip (util-linux, iproute2)"),
]

# The settings this view reproduces, and those that do not change which files
# the daemon can write (device nodes, kernel interfaces it does not touch).
REPRODUCED = {"ProtectSystem", "ProtectHome", "ReadWritePaths", "RuntimeDirectory",
              "RuntimeDirectoryMode", "PrivateTmp", "ProtectKernelTunables", "UMask",
              "NoNewPrivileges", "CapabilityBoundingSet"}
NO_FILES = {"PrivateDevices", "DevicePolicy", "DeviceAllow", "ProtectControlGroups",
            "ProtectKernelLogs", "ProtectKernelModules", "ProtectProc", "ProcSubset",
            "PrivateMounts", "ProtectHostname", "ProtectClock"}
# Settings that change the file-system view; each must be in one of the sets
# above before a unit may use it.
FILE_SYSTEM = {"ReadOnlyPaths", "InaccessiblePaths", "ExecPaths", "NoExecPaths",
               "TemporaryFileSystem", "BindPaths", "BindReadOnlyPaths", "StateDirectory",
               "CacheDirectory", "LogsDirectory", "ConfigurationDirectory", "RootDirectory",
               "RootImage", "MountImages", "ExtensionImages", "PrivateUsers"}
# Where a Debian system keeps these, as links.
DEBIAN_LINKS = {"var/run": "/run", "var/lock": "/run/lock"}
HOST_TREES = ("usr", "etc")


def run(argv, timeout=60, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout * SLOWDOWN,
                          **kwargs)


def unit_settings(path):
    """The [Service] settings of a unit file: name -> list of values."""
    settings, section = {}, None
    for line in path.read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("["):
            section = line
        elif section == "[Service]":
            name, value = line.split("=", 1)
            settings.setdefault(name, []).append(value)
    return settings


def inside(root, path):
    """A path of the view as the outside sees it, links followed within root."""
    here = root
    for part in Path(path).relative_to("/").parts:
        here = here / part
        hops = 0
        while here.is_symlink() and hops < 8:
            target = os.readlink(here)
            here = root / target.lstrip("/") if target.startswith("/") else here.parent / target
            hops += 1
    return here


def device_root(tmp_path):
    """The installed programs and the device's files in a Debian-like tree."""
    root = tmp_path / "root"
    installed = run(["cmake", "--install", str(BUILD), "--prefix", PREFIX],
                    env=dict(os.environ, DESTDIR=str(root)), timeout=300)
    assert installed.returncode == 0, installed.stdout + installed.stderr
    for name in ("run/lock", "var/tmp", "var/volatile", "media/realroot", "dev", "proc", "tmp",
                 "home", "root", "run/user", "fakebin", *HOST_TREES):
        (root / name).mkdir(parents=True, exist_ok=True)
    for name, target in DEBIAN_LINKS.items():
        (root / name).symlink_to(target)
    # The system's own links (/bin to usr/bin and so on), as they are here.
    for name in ("bin", "sbin", "lib", "lib32", "lib64", "libx32"):
        host = Path("/") / name
        if host.is_symlink():
            (root / name).symlink_to(os.readlink(host))
        elif host.is_dir():
            pytest.skip(f"/{name} is a folder of its own here, not a link into /usr")
    settings = root / "media/realroot/nvram.ini"
    settings.write_text(f"[Serial]\n{SERIAL_TCP_SERVER}\n[WAN]\nmode=0\n")
    settings.chmod(0o600)
    (root / "var/tmp/olps0").write_bytes(status_record())
    (root / "var/volatile/wwan.info").write_text('"lo"\n')
    # The platform's start-up says it is ready (/var/run leads here).
    (root / "run/system_ready").touch()
    for line, level in ((1, 1), (4, 0), (5, 0), (6, 1), (9, 0)):
        value = root / f"sys/class/gpio/gpio{line}/value"
        value.parent.mkdir(parents=True)
        value.write_text(f"{level}\n")
    # "reboot" and its kin only say they ran; with CAP_SYS_BOOT dropped below
    # and no service manager in reach, nothing can restart this machine.
    for name in ("reboot", "poweroff", "halt", "shutdown"):
        fake = root / "fakebin" / name
        fake.write_text('#!/bin/sh\necho "fake $0 $*" >&2\n')
        fake.chmod(0o755)
    return root


class UnitView:
    """A mount and network namespace holding one unit's view of the root."""

    def __init__(self, root, unit, tmp_path):
        self.root = root
        self.settings = unit_settings(unit)
        unknown = set(self.settings) & FILE_SYSTEM - REPRODUCED - NO_FILES
        assert not unknown, f"{unit.name} uses {unknown}: reproduce them in this view first"
        assert self.settings.get("ProtectSystem") == ["strict"], "only ProtectSystem=strict is laid"
        self.writable = self._writable_paths()
        script = self._mounts()
        self.ready = tmp_path / f"{unit.stem}.ready"
        self.holder = subprocess.Popen(
            ["unshare", "--mount", "--net", "--propagation", "private", "sh", "-ec",
             script + f"\ntouch {shlex.quote(str(self.ready))}\nexec sleep 600"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            wait_until(lambda: self.ready.exists() or self.holder.poll() is not None, 20,
                       what="the namespace")
        finally:
            if not self.ready.exists():
                self.close()
        assert self.ready.exists(), self.holder.stdout.read()
        self.processes = []

    def _writable_paths(self):
        """The paths of the view a daemon may write, as the unit says."""
        paths = ["/dev", "/proc"]
        for entry in " ".join(self.settings.get("ReadWritePaths", [])).split():
            path = entry.lstrip("-")
            if inside(self.root, path).exists() or not entry.startswith("-"):
                paths.append(path)
        for name in " ".join(self.settings.get("RuntimeDirectory", [])).split():
            paths.append(f"/run/{name}")
        if self.settings.get("PrivateTmp", ["no"]) == ["yes"]:
            paths += ["/tmp", "/var/tmp"]
        if self.settings.get("ProtectKernelTunables", ["no"]) != ["yes"]:
            paths.append("/sys")
        return paths

    def _mounts(self):
        root = self.root
        q = shlex.quote
        lines = [f"mount --bind {q(str(root))} {q(str(root))}", "ip link set lo up"]
        for tree in HOST_TREES:
            lines.append(f"mount --rbind /{tree} {q(str(root / tree))}")
        lines += [f"mount --rbind /dev {q(str(root / 'dev'))}",
                  f"mount --rbind /proc {q(str(root / 'proc'))}"]
        mode = self.settings.get("RuntimeDirectoryMode", ["0755"])[0]
        for name in " ".join(self.settings.get("RuntimeDirectory", [])).split():
            # systemd makes the folder at each start.
            lines.append(f"mkdir -m {mode} {q(str(inside(root, '/run') / name))}")
        sys_rw = "/sys" in self.writable
        lines.append(f"mount --bind {q(str(root / 'sys'))} {q(str(root / 'sys'))}")
        if not sys_rw:
            lines.append(f"mount -o remount,bind,ro {q(str(root / 'sys'))}")
        for path in self.writable:
            if path in ("/dev", "/proc", "/sys"):
                continue
            where = q(str(inside(root, path)))
            if path in ("/tmp", "/var/tmp") and self.settings.get("PrivateTmp") == ["yes"]:
                lines.append(f"mount -t tmpfs -o mode=1777 tmpfs {where}")
            else:
                lines.append(f"mount --bind {where} {where}")
        if self.settings.get("ProtectHome", ["no"]) != ["no"]:
            for home in ("/home", "/root", "/run/user"):
                lines.append(f"mount -t tmpfs -o ro,mode=0755 tmpfs {q(str(inside(root, home)))}")
        # ProtectSystem=strict: the rest read-only, each mount on its own.
        for tree in HOST_TREES:
            lines.append(f"mount -o remount,bind,ro {q(str(root / tree))}")
        lines.append(f"mount -o remount,bind,ro {q(str(root))}")
        return "\n".join(lines)

    def command(self, argv, confined=True, ours=True):
        """argv run in the view: the unit's umask, bounding set and flags.
        Programs of this build run through the emulator of a cross build."""
        runner = RUNNER if ours else []
        prefix = ["nsenter", "-t", str(self.holder.pid), "-m", "-n", "--",
                  "chroot", str(self.root)]
        if confined:
            # CAP_SYS_BOOT never, whatever the unit allows.
            caps = " ".join(self.settings.get("CapabilityBoundingSet", [])).lower().split()
            kept = ",".join(["-all"] + [f"+{c.removeprefix('cap_')}" for c in caps
                                        if c != "cap_sys_boot"])
            prefix += ["setpriv", f"--bounding-set={kept}", "--inh-caps=-all"]
            if self.settings.get("NoNewPrivileges") == ["yes"]:
                prefix.append("--no-new-privs")
            umask = self.settings.get("UMask", ["0022"])[0]
            return prefix + ["sh", "-c", f'umask {umask}; exec "$@"', "sh", *runner, *argv]
        return prefix + [*runner, *argv]

    def start(self, name, argv):
        out = open(self.root.parent / f"{name}.log", "wb")
        env = {"PATH": "/fakebin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C"}
        process = subprocess.Popen(self.command(argv), env=env, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=subprocess.STDOUT)
        self.processes.append((process, out))
        return process

    def close(self):
        for process, out in getattr(self, "processes", []):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10 * SLOWDOWN)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait(timeout=10)
            out.close()
        self.holder.kill()
        self.holder.wait(timeout=10)


def files_of(root):
    """Every file under root but the host's trees: path -> (kind, mtime)."""
    found = {}
    for folder, dirs, files in os.walk(root):
        rel = Path(folder).relative_to(root)
        if rel.parts[:1] in (("usr",), ("etc",), ("dev",), ("proc",)):
            dirs[:] = []
            continue
        for name in files + [d for d in dirs if (Path(folder) / d).is_symlink()]:
            info = os.lstat(Path(folder) / name)
            found[str(rel / name)] = (stat.S_IFMT(info.st_mode), info.st_mtime_ns)
    return found


def written(before, after):
    return sorted(path for path, seen in after.items() if before.get(path) != seen)


def no_write_failed(log):
    for phrase in ("Read-only file system", "Permission denied", "Operation not permitted"):
        assert phrase not in log, log[-3000:]


@pytest.fixture
def root(tmp_path):
    return device_root(tmp_path)


def unit(root, name):
    return root / PREFIX.lstrip("/") / f"lib/systemd/system/{name}.service"


def exec_start(root, name):
    """The unit's command line, its options' variable left empty or set."""
    line = unit_settings(unit(root, name))["ExecStart"][0]
    return [word for word in line.split() if not word.startswith("$")]


def test_sergate_under_its_unit_makes_its_socket_and_answers_gateconf(root, tmp_path):
    pty_main, pty_line = os.openpty()
    view = UnitView(root, unit(root, "sergate"), tmp_path)
    try:
        before = files_of(root)
        line = os.ttyname(pty_line)
        sergate = view.start("sergate", [*exec_start(root, "sergate"), "-i", line, "-v"])
        log = root.parent / "sergate.log"
        socket_path = root / "run/sergate/sergate.sock"
        wait_until(lambda: socket_path.exists() or sergate.poll() is not None, 10,
                   what=lambda: "the status socket\n" + text_of(log))
        assert sergate.poll() is None, text_of(log)
        assert stat.S_ISSOCK(socket_path.lstat().st_mode)
        assert stat.S_IMODE(socket_path.lstat().st_mode) == 0o600
        # Its two locks, in the folders the unit lets it write: one sergate
        # per device, and the serial port's UUCP lock file (gone at its end).
        assert (root / "run/sergate/sergate.lock").is_file(), text_of(log)
        port_lock = root / "run/lock" / f"LCK..{os.path.basename(line)}"
        holder = port_lock.read_text()
        assert len(holder) == 11 and os.path.exists(f"/proc/{int(holder)}"), (holder, text_of(log))

        # A client's bytes, which -v dumps to /var.
        client = view.command(["python3", "-c", (
            "import socket, time\n"
            "s = socket.create_connection(('127.0.0.1', 60000), timeout=10)\n"
            "s.sendall(b'hello'); time.sleep(0.5); s.close()\n")], confined=False, ours=False)
        assert run(client).returncode == 0
        os.set_blocking(pty_main, False)
        wait_until(lambda: (root / "var/sergate_socket.dbg").exists(), 10,
                   what=lambda: "the socket dump\n" + text_of(log))

        def status():
            answer = run(view.command([f"{PREFIX}/sbin/gateconf", "status"], confined=False))
            return answer if answer.returncode == 0 else None
        answer = wait_until(status, 10, interval=0.2, what="gateconf status to answer")
        assert "tcp-server" in answer.stdout, answer.stdout

        sergate.terminate()
        assert sergate.wait(timeout=10 * SLOWDOWN) == 0, text_of(log)
        no_write_failed(text_of(log))
        made = written(before, files_of(root))
        # Whatever it wrote is in a folder the unit lets it write.
        writable = [str(inside(root, path).relative_to(root)) for path in view.writable]
        stray = [path for path in made
                 if not any(path == w or path.startswith(w + "/") for w in writable)]
        assert not stray, (made, writable)
        assert "var/sergate_socket.dbg" in made, made
        assert not port_lock.exists(), made
    finally:
        view.close()
        os.close(pty_main)
        os.close(pty_line)


def test_sergate_unit_is_read_only_outside_its_writable_paths(root, tmp_path):
    """The view itself: the places the status socket used to be, and the
    settings, cannot be written, so the test above proves the paths."""
    view = UnitView(root, unit(root, "sergate"), tmp_path)
    try:
        probe = ("for p in \"$@\"; do if touch \"$p\" 2>/dev/null; then echo \"w $p\";"
                 " else echo \"r $p\"; fi; done")
        paths = ["/var/run/probe", "/run/probe", "/media/realroot/probe", "/sys/probe",
                 "/var/probe", "/run/sergate/probe", "/var/lock/probe", "/etc/probe"]
        seen = run(view.command(["sh", "-c", probe, "sh", *paths], ours=False))
        assert seen.stdout.split("\n")[:-1] == [
            "r /var/run/probe", "r /run/probe", "r /media/realroot/probe", "r /sys/probe",
            "w /var/probe", "w /run/sergate/probe", "w /var/lock/probe", "r /etc/probe"], \
            seen.stdout + seen.stderr
    finally:
        view.close()


def test_pinwarden_under_its_unit_drives_the_led_and_restores_factory_settings(root, tmp_path):
    view = UnitView(root, unit(root, "pinwarden"), tmp_path)
    try:
        before = files_of(root)
        warden = view.start("pinwarden", exec_start(root, "pinwarden"))
        log = root.parent / "pinwarden.log"
        led = root / "sys/class/gpio/gpio9/value"
        wait_until(lambda: text_of(led).strip() == "1", 10, what=lambda: "the LED\n" + text_of(log))
        # A hold of about 11 s asks for the factory settings (see pinwarden(8)):
        # counted in samples a second apart, so never scaled for an emulator.
        button = root / "sys/class/gpio/gpio1/value"
        button.write_text("0\n")
        time.sleep(11.0)
        button.write_text("1\n")
        settings = root / "media/realroot/nvram.ini"
        wait_until(lambda: not settings.exists(), 5,
                   what=lambda: "the settings removed\n" + text_of(log))
        wait_until(lambda: "fake /fakebin/reboot" in text_of(log), 5,
                   what=lambda: "the reboot asked for\n" + text_of(log))
        no_write_failed(text_of(log))
        made = written(before, files_of(root))
        assert "sys/class/gpio/gpio9/value" in made, made
        assert "media/realroot/.nvram.ini.lock" in made, made
        assert warden.poll() is None or warden.returncode == 0
    finally:
        view.close()
