"""What a user installs: "cmake --install" to a scratch prefix, the Debian
package built by cpack from this build (amd64 from the host build, i386 from
the i686 one) and unpacked into a scratch root, and the man pages."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from simulated_device import BIN_DIR, RUNNER

SOURCE = Path(__file__).resolve().parents[2]
BUILD = BIN_DIR.parent
MAN_PAGES = sorted((SOURCE / "docs/man").glob("*.[1-8]"))
PROGRAMS = ("sbin/sergate", "sbin/pinwarden", "sbin/gateconf", "lib/cgi-bin/tunnelform",
            "lib/cgi-bin/gatewayform")
LIBRARIES = ("lib/router-gateway/liborlune.so.1", "lib/router-gateway/libminIni.so.1")
# Where each installed program finds the libraries, relative to itself.
RUNPATHS = {"sbin": "$ORIGIN/../lib/router-gateway", "cgi-bin": "$ORIGIN/../router-gateway",
            "router-gateway": "$ORIGIN"}
# The sanitizer builds are not shipped and leave the hardening flags out.
SHIPPED_BUILD = "GATEWAY_HARDENING:BOOL=OFF" not in (BUILD / "CMakeCache.txt").read_text()


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=300, **kwargs)


def runpath(program):
    dynamic = run(["readelf", "-d", str(program)]).stdout
    lines = [line for line in dynamic.splitlines() if "(RUNPATH)" in line or "(RPATH)" in line]
    return [line.split("[", 1)[1].rstrip("]") for line in lines]


def install(prefix):
    installed = run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)])
    assert installed.returncode == 0, installed.stdout + installed.stderr
    return prefix


def elf_files(root):
    return sorted(path for path in root.rglob("*")
                  if path.is_file() and not path.is_symlink() and path.read_bytes()[:4] == b"\x7fELF")


def missing_hardening(binary):
    """The hardening features an ELF file lacks, read from its headers:
    full RELRO (a GNU_RELRO segment and immediate binding), PIE for a
    program, the stack protector's and the fortified calls' imports."""
    headers = run(["readelf", "--wide", "--file-header", "--program-headers", "--dynamic",
                   "--dyn-syms", str(binary)]).stdout
    program = "Requesting program interpreter" in headers
    imports = set(re.findall(r" UND (\w+)", headers))
    checks = {
        "RELRO": "GNU_RELRO" in headers,
        "BIND_NOW": "BIND_NOW" in headers or re.search(r"FLAGS_1.*\bNOW\b", headers),
        "PIE": not program or re.search(r"FLAGS_1.*\bPIE\b", headers),
        "stack protector": "__stack_chk_fail" in imports,
        "fortified calls": any(re.fullmatch(r"__\w+_chk", name) for name in imports),
    }
    return [name for name, present in checks.items() if not present]


def test_the_guide_has_a_man_page_for_each_program_and_the_settings_file():
    names = {page.name for page in MAN_PAGES}
    assert {"sergate.8", "pinwarden.8", "tunnelform.8", "gatewayform.8", "nvram.ini.5"} <= names


@pytest.mark.parametrize("page", MAN_PAGES, ids=lambda page: page.name)
def test_man_page_renders_without_warnings(page):
    checked = run(["groff", "-man", "-t", "-ww", "-z", str(page)])
    assert checked.returncode == 0 and checked.stderr == "", checked.stderr
    env = dict(os.environ, MANWIDTH="80", LANG="C.UTF-8", MAN_KEEP_STDERR="1")
    shown = run(["man", "--warnings", "-l", str(page)], env=env)
    assert shown.returncode == 0 and shown.stderr == "", shown.stderr
    assert page.stem.split(".")[0].upper() in shown.stdout


def test_cmake_install_puts_everything_under_the_prefix(tmp_path):
    prefix = install(tmp_path / "prefix")
    expected = [*PROGRAMS, *LIBRARIES,
                "lib/systemd/system/sergate.service", "lib/systemd/system/pinwarden.service",
                "share/router-gateway/init.d/S60gateway", "share/router-gateway/nvram.ini",
                "share/doc/router-gateway/copyright", "share/doc/router-gateway/changelog.gz",
                *(f"share/man/man{page.suffix[1:]}/{page.name}.gz" for page in MAN_PAGES)]
    missing = [name for name in expected if not (prefix / name).is_file()]
    assert not missing
    # Private libraries: no development links, nothing in the linker's path.
    assert sorted(path.name for path in (prefix / "lib/router-gateway").iterdir()) == \
        ["libminIni.so.1", "liborlune.so.1"]
    assert not list((prefix / "lib").glob("*.so*"))
    # The service files name the daemons where this install put them.
    unit = (prefix / "lib/systemd/system/sergate.service").read_text()
    assert f"ExecStart={prefix}/sbin/sergate $SERGATE_OPTIONS" in unit
    init_script = prefix / "share/router-gateway/init.d/S60gateway"
    assert f"SBIN={prefix}/sbin" in init_script.read_text()
    assert os.access(init_script, os.X_OK)
    assert run(["busybox", "sh", "-n", str(init_script)]).returncode == 0
    assert (prefix / "share/router-gateway/nvram.ini").read_text() == \
        (SOURCE / "dist/nvram.ini").read_text()
    # The compressed pages are the pages.
    page = prefix / "share/man/man8/sergate.8.gz"
    assert run(["zcat", str(page)]).stdout == (SOURCE / "docs/man/sergate.8").read_text()


def test_build_tree_programs_never_load_libraries_from_the_current_directory():
    for binary in elf_files(BUILD / "bin") + elf_files(BUILD / "lib"):
        for entry in runpath(binary):
            assert "" not in entry.split(":"), (binary, entry)
            assert entry.startswith("$ORIGIN"), (binary, entry)


@pytest.mark.skipif(not SHIPPED_BUILD, reason="a sanitizer build, not shipped")
def test_every_installed_binary_is_hardened(tmp_path):
    binaries = elf_files(install(tmp_path / "prefix"))
    assert len(binaries) == len(PROGRAMS) + len(LIBRARIES)
    missing = {str(binary.relative_to(tmp_path / "prefix")): missing_hardening(binary)
               for binary in binaries}
    assert {name: lacks for name, lacks in missing.items() if lacks} == {}


def test_missing_hardening_is_seen(tmp_path):
    """The check above against a program built without any of it."""
    source = tmp_path / "plain.c"
    source.write_text('#include <stdio.h>\n#include <string.h>\n'
                      'int main(int argc, char **argv) { char b[64]; strcpy(b, argv[0]);'
                      ' puts(b); return argc; }\n')
    plain = tmp_path / "plain"
    flags = ["-m32"] if RUNNER else []
    built = run(["gcc", *flags, "-O2", "-fno-stack-protector", "-U_FORTIFY_SOURCE", "-no-pie",
                 "-Wl,-z,norelro,-z,lazy", "-o", str(plain), str(source)])
    assert built.returncode == 0, built.stderr
    assert missing_hardening(plain) == ["RELRO", "BIND_NOW", "PIE", "stack protector",
                                        "fortified calls"]


# Calls of the C library that take or give 32-bit file offsets or sizes on
# i386; with 64-bit file offsets a program calls their *64 versions instead.
NON_LFS_CALLS = {"open", "openat", "creat", "lseek", "fopen", "freopen", "fseeko", "ftello",
                 "fgetpos", "fsetpos", "truncate", "ftruncate", "stat", "fstat", "lstat", "fstatat",
                 "mmap", "pread", "pwrite", "readdir", "scandir", "statfs", "fstatfs", "statvfs",
                 "fstatvfs", "getrlimit", "setrlimit", "posix_fadvise", "posix_fallocate",
                 "lockf", "mkstemp", "mkostemp", "tmpfile", "sendfile", "glob", "nftw"}


@pytest.mark.skipif(not RUNNER, reason="file offsets are 64-bit on x86-64 anyway")
def test_every_installed_binary_uses_64_bit_file_offsets(tmp_path):
    for binary in elf_files(install(tmp_path / "prefix")):
        symbols = run(["readelf", "--wide", "--dyn-syms", str(binary)]).stdout
        assert NON_LFS_CALLS & set(re.findall(r" UND (\w+)", symbols)) == set(), binary


@pytest.mark.skipif(shutil.which("systemd-analyze") is None, reason="needs systemd-analyze")
def test_systemd_units_pass_systemd_analyze(tmp_path):
    prefix = install(tmp_path / "prefix")
    units = sorted(str(unit) for unit in (prefix / "lib/systemd/system").glob("*.service"))
    # The units name their man pages: look them up in this install.
    env = dict(os.environ, MANPATH=str(prefix / "share/man"))
    verified = run(["systemd-analyze", "verify", *units], env=env)
    assert verified.returncode == 0 and verified.stderr == "", verified.stderr


def security_exposure(unit):
    """The overall exposure systemd-analyze gives a unit file (0 to 10)."""
    rated = run(["systemd-analyze", "security", "--offline=yes", "--no-pager", str(unit)])
    found = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", rated.stdout)
    assert found, rated.stdout + rated.stderr
    return float(found.group(1))


@pytest.mark.skipif(shutil.which("systemd-analyze") is None, reason="needs systemd-analyze")
def test_systemd_units_run_with_little_privilege(tmp_path):
    prefix = install(tmp_path / "prefix")
    exposure = {unit.name: security_exposure(unit)
                for unit in sorted((prefix / "lib/systemd/system").glob("*.service"))}
    assert set(exposure) == {"sergate.service", "pinwarden.service"}
    assert {name: level for name, level in exposure.items() if level > 3.0} == {}


def build_package(tmp_path):
    packed = run(["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"),
                  "-B", str(tmp_path / "cpack")])
    assert packed.returncode == 0, packed.stdout + packed.stderr
    (package,) = (tmp_path / "cpack").glob("router-gateway_*.deb")
    return package


def test_debian_package_runs_from_a_scratch_root(tmp_path):
    package = build_package(tmp_path)
    architecture = run(["dpkg-deb", "--field", str(package), "Architecture"]).stdout.strip()
    assert architecture == ("i386" if RUNNER else "amd64")

    root = tmp_path / "root"
    assert run(["dpkg", "-x", str(package), str(root)]).returncode == 0
    usr = root / "usr"
    for program in (*PROGRAMS, *LIBRARIES):
        # Relative to the program, so the tree works wherever it is unpacked.
        assert runpath(usr / program) == [RUNPATHS[Path(program).parent.name]], program
    for name in (*LIBRARIES, "lib/systemd/system/sergate.service",
                 "share/man/man8/sergate.8.gz", "share/man/man5/nvram.ini.5.gz"):
        assert (usr / name).is_file(), name
    assert "ExecStart=/usr/sbin/sergate" in (usr / "lib/systemd/system/sergate.service").read_text()

    # No library path from outside: the programs find the libraries by their
    # RUNPATH, the CGI as well.
    env = {"PATH": "/usr/bin:/bin", "LD_DEBUG": "libs"}
    helped = run([*RUNNER, str(usr / "sbin/sergate"), "-h"], env=env)
    assert helped.returncode == 0, helped.stderr
    assert helped.stdout.startswith(f"Usage: {usr / 'sbin/sergate'} [options]")
    assert f"{usr}/sbin/../lib/router-gateway/liborlune.so.1" in helped.stderr
    cgi = run([*RUNNER, str(usr / "lib/cgi-bin/tunnelform")], env=env, stdin=subprocess.DEVNULL)
    assert f"{usr}/lib/cgi-bin/../router-gateway/libminIni.so.1" in cgi.stderr
    shutil.rmtree(root)


@pytest.mark.skipif(shutil.which("lintian") is None, reason="needs lintian")
@pytest.mark.skipif(not SHIPPED_BUILD, reason="a sanitizer build, not shipped")
def test_debian_package_passes_lintian(tmp_path):
    package = build_package(tmp_path)
    checked = run(["lintian", "-EvIL", "+pedantic", "--tag-display-limit", "0", str(package)])
    findings = [line for line in checked.stdout.splitlines() if line[:2] in ("E:", "W:")]
    assert findings == [], checked.stdout
