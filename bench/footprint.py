"""Footprint: the stripped size of the 32-bit programs and libraries, and the
on-disk size of each bridge with every library it had loaded while running."""

import subprocess
import tempfile
from pathlib import Path

PROGRAMS = ("sergate", "pinwarden", "tunnelform")
LIBRARIES = ("liborlune.so.1", "libminIni.so.1")


def stripped_size(path: Path):
    if not path.is_file():
        return None
    with tempfile.TemporaryDirectory() as scratch:
        out = Path(scratch) / path.name
        subprocess.run(["strip", "-o", str(out), str(path)], check=True)
        return out.stat().st_size


def measure(target: Path, bridges):
    sizes = {name: stripped_size(target / "bin" / name) for name in PROGRAMS}
    sizes.update({name: stripped_size(target / "lib" / name) for name in LIBRARIES})
    result = {"target": sizes, "running": {}}
    if sizes["sergate"] is not None and sizes["liborlune.so.1"] is not None:
        result["sergate_with_orlune"] = sizes["sergate"] + sizes["liborlune.so.1"]
    for name, figures in bridges.items():
        files = figures["mapped_files"]
        program = figures["program"]
        # Stripped, as a device would carry them (Debian's are already).
        result["running"][name] = {
            "program": stripped_size(Path(program)),
            "with_libraries": sum(stripped_size(Path(f)) for f in files),
            "files": len(files),
        }
    return result
