"""The programs the image build runs on this machine, and their architecture.

Debian ships the kbuild tools of its i386 kernel headers (fixdep, modpost,
genksyms, ...) only as i386 programs. Many build machines' kernels cannot
execute a 32-bit program at all, and none of them may be run natively here:
each is moved under `i386-tools/` in its tree and its place taken by a script
that runs it through qemu-i386. Its first argument is the script's own path,
so a tool that executes a sibling by its own name (modpost picks
`modpost.real-lsb-32`) reaches the sibling's script, never the bare program.
"""

import os
import shutil
import stat
from pathlib import Path

# e_machine values of the ELF header.
MACHINE_NAMES = {3: "i386", 62: "x86-64", 40: "arm", 183: "aarch64"}
ASIDE = "i386-tools"
WRAPPER = """#!/bin/sh
# {name} is an i386 program: it runs through qemu-i386, never natively.
exec qemu-i386 -0 "$0" "{real}" "$@"
"""


class BuildError(Exception):
    pass


def elf_machine(path):
    """The ELF machine number of the file, or None when it is no ELF file."""
    try:
        with open(path, "rb") as file:
            header = file.read(20)
    except OSError:
        return None
    if len(header) < 20 or header[:4] != b"\x7fELF":
        return None
    byteorder = "little" if header[5] == 1 else "big"
    return int.from_bytes(header[18:20], byteorder)


def machine_name(machine):
    return MACHINE_NAMES.get(machine, f"machine {machine}")


# The machine this build runs on: the architecture of this very interpreter.
HOST_MACHINE = elf_machine("/proc/self/exe")


def foreign_programs(tree: Path, host_machine=HOST_MACHINE):
    """Every executable ELF file under the tree, outside the set-aside folder,
    built for another machine than this one: what make must never run."""
    found = []
    for folder, dirs, files in os.walk(tree):
        dirs[:] = [d for d in dirs if not (Path(folder) == tree and d == ASIDE)]
        for name in files:
            path = Path(folder) / name
            mode = path.lstat().st_mode
            if not stat.S_ISREG(mode) or not mode & 0o111:
                continue
            machine = elf_machine(path)
            if machine is not None and machine != host_machine:
                found.append(path)
    return sorted(found)


def run_foreign_tools_under_qemu(tree: Path, host_machine=HOST_MACHINE):
    """Puts a qemu-i386 script in the place of every foreign program of the
    tree, then checks that none is left. Returns lines for the build log
    naming what runs how."""
    foreign = foreign_programs(tree, host_machine)
    lines = []
    if foreign:
        unknown = [p for p in foreign if elf_machine(p) != 3]
        if unknown:
            raise BuildError("programs for a machine qemu-i386 cannot run: "
                             + ", ".join(f"{p} ({machine_name(elf_machine(p))})" for p in unknown))
        if not shutil.which("qemu-i386"):
            raise BuildError("the kbuild tools are i386 programs and this machine is "
                             f"{machine_name(host_machine)}: qemu-i386 is needed "
                             "(Debian package qemu-user)")
        for path in foreign:
            real = tree / ASIDE / path.relative_to(tree)
            real.parent.mkdir(parents=True, exist_ok=True)
            os.replace(path, real)
            path.write_text(WRAPPER.format(name=path.name, real=real))
            path.chmod(0o755)
        lines.append(f"kbuild host tools, i386 programs run through {shutil.which('qemu-i386')} "
                     f"(this machine is {machine_name(host_machine)}): "
                     + " ".join(str(p.relative_to(tree)).split("linux-kbuild-6.1/", 1)[-1]
                                for p in foreign))
    left = foreign_programs(tree, host_machine)
    if left:
        raise BuildError("programs of another machine are still in the kbuild tree: "
                         + ", ".join(map(str, left)))
    lines.append(f"every program in the kbuild tree is a {machine_name(host_machine)} program "
                 "or a script")
    return lines
