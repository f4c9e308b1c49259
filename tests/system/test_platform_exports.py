"""The daemons export what the platform library takes from them.

On the device the maker's liborlune.so.1 resolves ORLUNE_printf, modem_list and
name_of_modem from the executable that loads it, so both daemons must carry
them, defined, in their dynamic symbol table. Our host library leans on the
same export for its diagnostics.
"""

import subprocess

import pytest

from conftest import BIN_DIR, LIB_DIR

DAEMONS = ("sergate", "pinwarden")
EXPORTS = ("ORLUNE_printf", "modem_list", "name_of_modem")
PLATFORM_OPERATIONS = (
    "getSystemReady", "doGetNvramSection", "doGetNvram", "getgpio", "setgpio", "openport",
    "getbaudrate", "getSystemTime", "getInterfaceAddr", "check_file_exist", "doSystemReturn",
    "doSystem", "file2str", "getfile_descript", "set_nonblock_socket", "olsleep",
    "packet_dump", "makebinfile",
)


def dynamic_symbols(path):
    """{name: type letter} from `nm -D` (U: undefined, needed from elsewhere)."""
    assert path.exists(), f"{path} is not built"
    out = subprocess.run(["nm", "-D", str(path)], capture_output=True, text=True,
                         check=True, timeout=30).stdout
    symbols = {}
    for line in out.splitlines():
        fields = line.split()
        if len(fields) >= 2:
            name = fields[-1].split("@")[0]
            symbols[name] = fields[-2]
    return symbols


@pytest.mark.parametrize("daemon", DAEMONS)
def test_daemon_exports_the_symbols_the_library_resolves(daemon):
    symbols = dynamic_symbols(BIN_DIR / daemon)
    for name in EXPORTS:
        assert name in symbols, f"{daemon} does not export {name}"
        assert symbols[name] != "U", f"{daemon} needs {name} instead of defining it"
    # The C names, not C++-mangled ones, and the tables as data.
    assert symbols["ORLUNE_printf"] == "T"
    assert symbols["modem_list"] in ("R", "D")
    assert symbols["name_of_modem"] in ("R", "D")


def test_library_takes_the_print_from_the_executable_and_offers_the_operations():
    symbols = dynamic_symbols(LIB_DIR / "liborlune.so.1")
    assert symbols.get("ORLUNE_printf") == "U"
    for name in PLATFORM_OPERATIONS:
        assert symbols.get(name) == "T", f"liborlune.so.1 does not define {name}"
