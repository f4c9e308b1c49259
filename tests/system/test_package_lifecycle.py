"""The Debian package's maintainer scripts: install, upgrade, remove, purge.

dpkg runs in a throw-away copy of this machine: an overlay whose lower layer
is the root file system (read, never written) and whose upper layer is a
scratch folder, mounted in a mount namespace of its own and entered with
chroot. The real deb-systemd-helper keeps the enablement; systemctl and
deb-systemd-invoke are stand-ins on PATH that only write down each call. The
machine is seen either as one where systemd runs (/run/systemd/system
exists) or as a chroot without it.

After each step the enablement links, deb-systemd-helper's record and the
calls are checked; after the purge, the copy holds nothing the package left.

Needs root (mount namespace, overlay, chroot); skipped otherwise.
"""

import os
import shlex
import shutil
import subprocess
from pathlib import Path

import pytest

from simulated_device import RUNNER, wait_until
from test_install_and_package import SHIPPED_BUILD, build_package

pytestmark = [
    pytest.mark.skipif(os.geteuid() != 0, reason="needs root: mount namespace, overlay, chroot"),
    pytest.mark.skipif(not all(shutil.which(tool) for tool in ("unshare", "nsenter", "dpkg-deb")),
                       reason="needs unshare, nsenter (util-linux) and dpkg-deb"),
    pytest.mark.skipif(not Path("/usr/bin/deb-systemd-helper").exists(),
                       reason="needs deb-systemd-helper (init-system-helpers)"),
    pytest.mark.skipif(not SHIPPED_BUILD, reason="a sanitizer build, not shipped"),
    # dpkg here takes only its own architecture; the scripts are the same in
    # both packages, and the host suite runs them.
    pytest.mark.skipif(bool(RUNNER), reason="the i386 package does not install on this machine"),
]

WANTS = "etc/systemd/system/multi-user.target.wants"
HELPER_STATE = "var/lib/systemd/deb-systemd-helper-enabled"
# The calls that reach a running service manager are written down; systemctl
# working on the files alone ("--root=", as deb-systemd-helper's preset of a
# new unit) is the real one.
RECORDER = """#!/bin/sh
case " $* " in
  *" --root="*) exec /usr/bin/${0##*/} "$@" ;;
esac
echo "${0##*/} $*" >> /calls.log
"""
# What a step may leave in the copy besides the package's doing: dpkg's own
# books and logs, and the test's fixtures.
BOOKKEEPING = ("var/lib/dpkg", "var/log", "var/cache/debconf", "var/cache/man", "usr/local/sbin",
               "calls.log", "packages", "run/systemd", "dev", "proc", "tmp")


def booked(path):
    return any(path == Path(b) or Path(b) in path.parents for b in BOOKKEEPING)


def run(argv, timeout=120):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout)


def bumped(package, folder):
    """The same package with a higher version, as the next release would be."""
    tree = folder / "tree"
    assert run(["dpkg-deb", "-R", str(package), str(tree)]).returncode == 0
    control = tree / "DEBIAN/control"
    version = run(["dpkg-deb", "--field", str(package), "Version"]).stdout.strip()
    control.write_text(control.read_text().replace(f"Version: {version}\n",
                                                   f"Version: {version}+1\n"))
    newer = folder / "newer.deb"
    built = run(["dpkg-deb", "--root-owner-group", "-b", str(tree), str(newer)])
    assert built.returncode == 0, built.stderr
    return newer


class Copy:
    """This machine's root as an overlay in a mount namespace."""

    def __init__(self, tmp_path, systemd_running):
        self.upper = tmp_path / "upper"
        work, merged = tmp_path / "work", tmp_path / "merged"
        for folder in (self.upper, work, merged):
            folder.mkdir()
        fakes = self.upper / "usr/local/sbin"
        fakes.mkdir(parents=True)
        for name in ("systemctl", "deb-systemd-invoke"):
            (fakes / name).write_text(RECORDER)
            (fakes / name).chmod(0o755)
        if systemd_running:
            (self.upper / "run/systemd/system").mkdir(parents=True)
        (self.upper / "packages").mkdir()
        self.merged = merged
        self.ready = tmp_path / "ready"
        q = shlex.quote
        script = "\n".join([
            f"mount -t overlay overlay -o lowerdir=/,upperdir={q(str(self.upper))},"
            f"workdir={q(str(work))} {q(str(merged))}",
            f"mount --rbind /dev {q(str(merged / 'dev'))}",
            f"mount --rbind /proc {q(str(merged / 'proc'))}",
            f"mount -t tmpfs tmpfs {q(str(merged / 'tmp'))}",
            f"touch {q(str(self.ready))}",
            "exec sleep 900"])
        self.holder = subprocess.Popen(["unshare", "--mount", "--propagation", "private",
                                        "sh", "-ec", script],
                                       stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True)
        try:
            wait_until(lambda: self.ready.exists() or self.holder.poll() is not None, 20,
                       what="the overlay")
        finally:
            if not self.ready.exists():
                self.close()
        assert self.ready.exists(), self.holder.stdout.read()
        # The copy as the namespace sees it: the upper layer is never written
        # behind the overlay's back.
        self.inside = Path(f"/proc/{self.holder.pid}/root{merged}")

    def add(self, package, name):
        shutil.copy(package, self.inside / "packages" / name)
        return f"/packages/{name}"

    def dpkg(self, *args):
        """dpkg in the copy; the calls it made, which are then forgotten."""
        env = {"PATH": "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
               "LANG": "C", "DEBIAN_FRONTEND": "noninteractive"}
        done = subprocess.run(["nsenter", "-t", str(self.holder.pid), "-m", "--", "chroot",
                               str(self.merged), "dpkg", "--force-unsafe-io", *args],
                              capture_output=True, text=True, timeout=300, env=env)
        assert done.returncode == 0, done.stdout + done.stderr
        calls = self.inside / "calls.log"
        made = calls.read_text().splitlines() if calls.exists() else []
        calls.unlink(missing_ok=True)
        return made

    def enabled(self):
        """The package's units the wants links enable, and its entries in
        deb-systemd-helper's record."""
        ours = ("sergate.service", "pinwarden.service")
        wants = self.inside / WANTS
        state = self.inside / HELPER_STATE
        return (sorted(p.name for p in wants.iterdir() if p.name in ours),
                sorted(str(p.relative_to(state)) for p in state.rglob("*")
                       if not p.is_dir() and p.name.startswith(ours)))

    def left_behind(self):
        """What the copy holds that the machine does not, and what it lacks:
        files, links and new folders in the upper layer, and the deletions
        (whiteouts) of the machine's own files."""
        found = []
        for folder, dirs, files in os.walk(self.upper):
            rel = Path(folder).relative_to(self.upper)
            for name in sorted(dirs):
                path = rel / name
                # A folder of the machine's, copied up for a change within.
                if booked(path) or ((Path("/") / path).is_dir() and
                                    not (Path("/") / path).is_symlink()):
                    continue
                found.append(str(path))
            dirs[:] = [d for d in dirs if not booked(rel / d) and str(rel / d) not in found]
            found += [str(rel / name) for name in files if not booked(rel / name)]
        return sorted(found)

    def close(self):
        self.holder.kill()
        self.holder.wait(timeout=10)


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    folder = tmp_path_factory.mktemp("packages")
    package = build_package(folder)
    return package, bumped(package, folder)


@pytest.mark.parametrize("systemd_running", [True, False], ids=["systemd", "chroot"])
def test_install_upgrade_remove_purge(packages, tmp_path, systemd_running):
    older, newer = packages
    copy = Copy(tmp_path, systemd_running)
    try:
        first, second = copy.add(older, "older.deb"), copy.add(newer, "newer.deb")
        assert copy.left_behind() == []

        calls = copy.dpkg("-i", first)
        # sergate enabled and started; pinwarden (a reset button reboots) not.
        assert copy.enabled() == (["sergate.service"],
                                  ["multi-user.target.wants/sergate.service",
                                   "pinwarden.service.dsh-also", "sergate.service.dsh-also"])
        assert calls == (["systemctl --system daemon-reload",
                          "deb-systemd-invoke start sergate.service"] if systemd_running else [])

        calls = copy.dpkg("-i", second)
        assert copy.enabled()[0] == ["sergate.service"]
        # Restarted after the upgrade, never stopped before it.
        assert calls == (["systemctl --system daemon-reload",
                          "deb-systemd-invoke restart sergate.service",
                          "deb-systemd-invoke try-restart pinwarden.service"]
                         if systemd_running else [])

        calls = copy.dpkg("--remove", "router-gateway")
        assert calls == (["deb-systemd-invoke stop sergate.service pinwarden.service",
                          "systemctl --system daemon-reload"] if systemd_running else [])
        # The enablement is kept, as a setting is, until the purge.
        assert copy.enabled()[0] == ["sergate.service"]
        assert not (copy.inside / "usr/sbin/sergate").exists()

        # deb-systemd-helper has the service manager read the units again.
        assert copy.dpkg("--purge", "router-gateway") == \
            (["systemctl daemon-reload"] if systemd_running else [])
        assert copy.enabled() == ([], [])
        assert copy.left_behind() == []
    finally:
        copy.close()


def test_an_administrators_disable_outlasts_an_upgrade(packages, tmp_path):
    older, newer = packages
    copy = Copy(tmp_path, systemd_running=True)
    try:
        copy.dpkg("-i", copy.add(older, "older.deb"))
        # What "systemctl disable sergate" does to the links.
        (copy.inside / WANTS / "sergate.service").unlink()
        calls = copy.dpkg("-i", copy.add(newer, "newer.deb"))
        assert copy.enabled()[0] == []
        # deb-systemd-invoke itself leaves a disabled unit stopped.
        assert "deb-systemd-invoke restart sergate.service" in calls
        copy.dpkg("--purge", "router-gateway")
        assert copy.enabled() == ([], [])
        assert copy.left_behind() == []
    finally:
        copy.close()
