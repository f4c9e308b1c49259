"""The image build runs no 32-bit program natively: many build machines'
kernels cannot execute one. The GPIO module is built again from the image's
cached packages under strace, and every program the build executed must be a
program of this machine (or a script whose interpreter is one)."""

import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import IMAGE, ROOT

sys.path.insert(0, str(ROOT / "device"))

import build_image  # noqa: E402
from host_tools import HOST_MACHINE, elf_machine, machine_name, run_foreign_tools_under_qemu  # noqa: E402

EXECVE = re.compile(r'^(?:\[pid +\d+\] |\d+ +)?execve\("([^"]+)", .* = 0$')


def interpreter(script: Path):
    first = script.read_bytes().split(b"\n", 1)[0]
    return Path(first[2:].split()[0].decode()) if first.startswith(b"#!") else None


def program_of(path: Path):
    """The file the kernel really runs for an execve of the path."""
    return interpreter(path) or path


def test_the_gpio_module_builds_with_programs_of_this_machine_only(tmp_path):
    if not shutil.which("strace"):
        pytest.fail("strace is not installed (Debian package strace)", pytrace=False)
    release = (IMAGE / "kernel-release").read_text().strip()
    cache = IMAGE / "cache" / release
    tree = build_image.kbuild_tree(cache / "debs", release, tmp_path / "headers")
    source = tmp_path / "gpio-mockup"
    shutil.copytree(cache / "gpio-mockup", source, ignore=shutil.ignore_patterns("*.o", "*.ko", "*.mod*", ".*", "Module.symvers", "modules.order"))
    trace = tmp_path / "execve.trace"
    subprocess.run(["strace", "-f", "-qq", "-e", "trace=execve", "-e", "signal=none", "-o", str(trace),
                    "make", "-s", "-C", str(tree), f"M={source}", "modules"],
                   check=True, capture_output=True, timeout=600)
    assert (source / "gpio-mockup.ko").exists()

    # Kbuild runs everything from the headers' folder, where make -C starts.
    executed = {tree / m.group(1) for line in trace.read_text().splitlines()
                if (m := EXECVE.match(line))}
    assert any(p.name == "fixdep" for p in executed), "the trace saw no kbuild tool run"
    foreign = sorted(f"{p} ({machine_name(elf_machine(program_of(p)))})" for p in executed
                     if elf_machine(program_of(p)) != HOST_MACHINE)
    assert not foreign, "programs of another machine executed natively:\n" + "\n".join(foreign)
    assert any(p.name == "qemu-i386" for p in executed), "no kbuild tool ran through qemu-i386"


def test_a_foreign_program_is_set_aside_behind_qemu(tmp_path):
    """A tree with an i386 program, a program of this machine and a script:
    only the i386 one is replaced, and its script still runs it."""
    i386 = Path("/lib32/ld-linux.so.2")
    if elf_machine(i386) != 3 or HOST_MACHINE == 3:
        pytest.skip("needs an x86-64 machine with the 32-bit C library")
    tools = tmp_path / "scripts"
    tools.mkdir()
    shutil.copy(i386, tools / "ld.so")
    shutil.copy("/bin/true", tools / "true")
    (tools / "note.sh").write_text("#!/bin/sh\necho note\n")
    for name in ("ld.so", "true", "note.sh"):
        (tools / name).chmod(0o755)

    log = run_foreign_tools_under_qemu(tmp_path)

    assert "scripts/ld.so" in log[0] and "qemu-i386" in log[0]
    assert elf_machine(tools / "true") == HOST_MACHINE
    assert interpreter(tools / "ld.so") == Path("/bin/sh")
    version = subprocess.run([str(tools / "ld.so"), "--version"], capture_output=True, text=True,
                             timeout=60)
    assert version.stdout.startswith("ld.so ("), version
