"""What a user installs: "cmake --install" to a scratch prefix, the Debian
package built by cpack from this build (amd64 from the host build, i386 from
the i686 one) and unpacked into a scratch root, and the man pages."""

import os
import shutil
import subprocess
from pathlib import Path

import pytest

from simulated_device import BIN_DIR, RUNNER

SOURCE = Path(__file__).resolve().parents[2]
BUILD = BIN_DIR.parent
MAN_PAGES = sorted((SOURCE / "docs/man").glob("*.[1-8]"))
PROGRAMS = ("sbin/sergate", "sbin/pinwarden", "bin/tunnelform")
LIBRARIES = ("lib/liborlune.so.1", "lib/libminIni.so.1")


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=120, **kwargs)


def runpath(program):
    dynamic = run(["readelf", "-d", str(program)]).stdout
    lines = [line for line in dynamic.splitlines() if "(RUNPATH)" in line or "(RPATH)" in line]
    return [line.split("[", 1)[1].rstrip("]") for line in lines]


def test_the_guide_has_a_man_page_for_each_program_and_the_settings_file():
    names = {page.name for page in MAN_PAGES}
    assert {"sergate.8", "pinwarden.8", "tunnelform.8", "nvram.ini.5"} <= names


@pytest.mark.parametrize("page", MAN_PAGES, ids=lambda page: page.name)
def test_man_page_renders_without_warnings(page):
    checked = run(["groff", "-man", "-t", "-ww", "-z", str(page)])
    assert checked.returncode == 0 and checked.stderr == "", checked.stderr
    env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8", MAN_KEEP_STDERR="1")
    shown = run(["man", "--warnings", "-l", str(page)], env=env)
    assert shown.returncode == 0 and shown.stderr == "", shown.stderr
    assert page.stem.split(".")[0].upper() in shown.stdout


def test_cmake_install_puts_everything_under_the_prefix(tmp_path):
    prefix = tmp_path / "prefix"
    installed = run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)])
    assert installed.returncode == 0, installed.stdout + installed.stderr
    expected = [*PROGRAMS, *LIBRARIES,
                "lib/systemd/system/sergate.service", "lib/systemd/system/pinwarden.service",
                "share/router-gateway/init.d/S60gateway", "share/router-gateway/nvram.ini",
                *(f"share/man/man{page.suffix[1:]}/{page.name}" for page in MAN_PAGES)]
    missing = [name for name in expected if not (prefix / name).is_file()]
    assert not missing
    # The service files name the daemons where this install put them.
    unit = (prefix / "lib/systemd/system/sergate.service").read_text()
    assert f"ExecStart={prefix}/sbin/sergate $SERGATE_OPTIONS" in unit
    init_script = prefix / "share/router-gateway/init.d/S60gateway"
    assert f"SBIN={prefix}/sbin" in init_script.read_text()
    assert os.access(init_script, os.X_OK)
    assert run(["busybox", "sh", "-n", str(init_script)]).returncode == 0
    assert (prefix / "share/router-gateway/nvram.ini").read_text() == \
        (SOURCE / "dist/nvram.ini").read_text()
    # Copied into place, the settings file that will hold the key stays private.
    assert (prefix / "share/router-gateway/nvram.ini").stat().st_mode & 0o777 == 0o600


@pytest.mark.skipif(shutil.which("systemd-analyze") is None, reason="needs systemd-analyze")
def test_systemd_units_pass_systemd_analyze(tmp_path):
    prefix = tmp_path / "prefix"
    assert run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)]).returncode == 0
    units = sorted(str(unit) for unit in (prefix / "lib/systemd/system").glob("*.service"))
    # The units name their man pages: look them up in this install.
    env = dict(os.environ, MANPATH=str(prefix / "share/man"))
    verified = run(["systemd-analyze", "verify", *units], env=env)
    assert verified.returncode == 0 and verified.stderr == "", verified.stderr


def test_debian_package_runs_from_a_scratch_root(tmp_path):
    packed = run(["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"),
                  "-B", str(tmp_path / "cpack")])
    assert packed.returncode == 0, packed.stdout + packed.stderr
    (package,) = (tmp_path / "cpack").glob("router-gateway_*.deb")
    architecture = run(["dpkg-deb", "--field", str(package), "Architecture"]).stdout.strip()
    assert architecture == ("i386" if RUNNER else "amd64")

    root = tmp_path / "root"
    assert run(["dpkg", "-x", str(package), str(root)]).returncode == 0
    usr = root / "usr"
    for program in PROGRAMS:
        # Relative to the program, so the tree works wherever it is unpacked.
        assert runpath(usr / program) == ["$ORIGIN/../lib"], program
    for name in (*LIBRARIES, "lib/systemd/system/sergate.service",
                 "share/man/man8/sergate.8", "share/man/man5/nvram.ini.5"):
        assert (usr / name).is_file(), name
    assert "ExecStart=/usr/sbin/sergate" in (usr / "lib/systemd/system/sergate.service").read_text()

    # No library path from outside: the program finds the libraries beside it.
    env = {"PATH": "/usr/bin:/bin", "LD_DEBUG": "libs"}
    helped = run([*RUNNER, str(usr / "sbin/sergate"), "-h"], env=env)
    assert helped.returncode == 0, helped.stderr
    assert helped.stdout.startswith(f"Usage: {usr / 'sbin/sergate'} [options]")
    assert f"{usr}/sbin/../lib/liborlune.so.1" in helped.stderr
    shutil.rmtree(root)
