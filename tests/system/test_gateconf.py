"""gateconf on a simulated device: what `show` says is what sergate -v logs
for the same settings file, `check` fails on what the daemon would misread,
and `set` writes a record that sergate reads back as asked."""

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from conftest import BIN_DIR, RUNNER, SETTINGS

# sergate's settings dump (start-up, with -v) and the line of `show` that
# gives the same field.
DUMP_TO_SHOW = {
    "port_info.mode": "mode",
    "port_info.rs232": "interface",
    "port_info.baudrate": "baud rate",
    "port_info.data": "data bits",
    "port_info.parity": "parity",
    "port_info.stop": "stop bits",
    "port_info.flow": "flow control",
    "port_info.quiet": "quiet",
    "port_info.visible": "result codes",
    "net_info.protocol": "protocol",
    "net_info.hostipaddr": "host",
    "net_info.port": "port",
    "net_info.udp_src_port": "UDP source port",
}

SETTINGS_FILES = {
    "ten_values": '[Serial]\n"0","9600","7","1","2","1","0","1","0.0.0.0","4001"\n',
    "thirteen_values": ('[Serial]\n"1","57600","8","2","1","2","1","0","gw.example.net","5000",'
                        '"0","0","7000"\n[WAN]\nmode=1\n'),
    "port_typo": '[Serial]\n"0","115200","8","0","1","0","0","1","0.0.0.0","70a1"\n',
    "port_too_large": '[Serial]\n"0","115200","8","0","1","0","0","1","0.0.0.0","99999"\n',
    "rate_typo": '[Serial]\n"0","115201","8","0","1","0","0","1","0.0.0.0","60000"\n',
    "lower_case_section": '[serial]\n"0","9600","8","0","1","0","0","1","0.0.0.0","4001"\n',
    "host_with_comma": '[Serial]\n"1","9600","8","0","1","0","0","1","a,b","4001"\n[WAN]\nmode=0\n',
}


def sergate_dump(device):
    """The settings sergate -v logs at start-up: {name: text}."""
    master, slave = device.open_pty()
    sergate = device.start("sergate", "-v", "-i", slave)
    sergate.wait_for_line(r"^net_info\.udp_src_port ", timeout=10.0)
    sergate.kill()
    dump = {}
    for line in sergate.lines():
        name, _, value = line.partition(" ")
        if name in DUMP_TO_SHOW and name not in dump:
            dump[name] = value
    return dump


def shown_serial(device, *args):
    """The Serial lines of `gateconf show`: {name: value text}."""
    shown = device.run("gateconf", *args, "show")
    assert shown.returncode == 0, shown.stderr
    text = shown.stdout.decode()
    serial = text.split("Serial (sergate):\n", 1)[1].split("WAN (sergate):\n", 1)[0]
    values = {}
    for line in serial.splitlines():
        name, rest = line[2:19].strip(), line[19:]
        if rest.startswith('"'):
            values[name] = rest[1:rest.index('"', 1)]
        else:
            values[name] = rest.split("  ")[0]
            if name == "baud rate":
                values[name] = rest.split("speed code ", 1)[1].split()[0]
    return values, text


@pytest.mark.parametrize("name", SETTINGS_FILES)
def test_show_says_what_sergate_logs(device, name):
    device.write_settings(SETTINGS_FILES[name] + "[IPsec]\npsk=hunter2-secret\n")
    dump = sergate_dump(device)
    values, text = shown_serial(device)
    assert {field: values[show] for field, show in DUMP_TO_SHOW.items()} == dump
    assert "hunter2" not in text and "******** (set, 14 characters)" in text


@pytest.mark.parametrize("record, message", [
    ('"0","115200","8","0","1","0","0","1","0.0.0.0","70a1"',
     'Serial value 10 (port) "70a1": not a plain number; the daemon reads it as 70'),
    ('"0","115200","8","0","1","0","0","1","0.0.0.0","99999"',
     'Serial value 10 (port) "99999": larger than 65535; the daemon reads it as 34463'),
    ('"0","115201","8","0","1","0","0","1","0.0.0.0","60000"',
     'Serial value 2 (baud rate) "115201": not a rate the daemon knows (1200, 2400, 4800, 9600, '
     '19200, 38400, 57600, 115200 or 230400); it runs at 115200'),
])
def test_check_names_the_typo_and_fails(device, tmp_path, record, message):
    # A file named with -f, elsewhere than the device path.
    other = tmp_path / "other.ini"
    other.write_text(f"[Serial]\n{record}\n")
    checked = device.run("gateconf", "-f", str(other), "check")
    assert checked.returncode == 1
    assert checked.stdout.decode() == f"{other}: {message}\n"


def test_check_passes_a_good_file_and_names_a_lower_case_section(device):
    checked = device.run("gateconf", "check")
    assert (checked.returncode, checked.stdout.decode()) == (
        0, f"{device.path(SETTINGS)}: no problems found\n")
    device.write_settings(device.settings().replace("[Serial]", "[serial]"))
    checked = device.run("gateconf", "check")
    assert checked.returncode == 1
    assert "[serial]: section names are case-sensitive; the daemon finds no [Serial]" in (
        checked.stdout.decode())


def test_set_writes_what_sergate_reads_and_refuses_a_typo(device):
    device.write_settings("[WAN]\nmode=1\n[IPsec]\nrip=10.0.0.1\n")
    written = device.run("gateconf", "set", "serial", "mode=client", "host=gw.example.net",
                         "port=4001", "baud=9600", "parity=even", "protocol=udp",
                         "udp_src_port=7001")
    assert written.returncode == 0, written.stderr
    assert sergate_dump(device) == {
        "port_info.mode": "1", "port_info.rs232": "1", "port_info.baudrate": "13",
        "port_info.data": "8", "port_info.parity": "1", "port_info.stop": "1",
        "port_info.flow": "0", "port_info.quiet": "0", "port_info.visible": "1",
        "net_info.protocol": "0", "net_info.hostipaddr": "gw.example.net",
        "net_info.port": "4001", "net_info.udp_src_port": "7001"}
    assert "[IPsec]\nrip=10.0.0.1\n" in device.settings()

    before = device.settings()
    refused = device.run("gateconf", "set", "serial", "port=70a1")
    assert refused.returncode == 1
    assert refused.stderr.decode().splitlines()[0] == "gateconf: port=70a1: must be 1 to 65535"
    assert device.settings() == before


EXAMPLE = Path(__file__).resolve().parents[2] / "dist/nvram.ini"
EXAMPLE_RECORD = '"0","115200","8","0","1","0","0","1","0.0.0.0","60000","1","1","6570"'
FALLBACK = "the daemon runs its fallback record (TCP server on port 60000, 115200 8N1, no flow control)"
USAGE_HINT = "Try 'gateconf --help' for more.\n"


@pytest.fixture
def open_folder():
    """A folder every user may enter: the cases of a file the caller may not
    read or write run gateconf as nobody (root may read and write anything)."""
    with tempfile.TemporaryDirectory(dir="/tmp") as folder:
        os.chmod(folder, 0o755)
        yield Path(folder)


def as_nobody(device, *args):
    argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
            *RUNNER, str(BIN_DIR / "gateconf"), *args]
    return subprocess.run(argv, env=device.env(), stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=30)


def make_file(folder, name, text, mode):
    path = folder / name
    path.write_text(text)
    path.chmod(mode)
    return path


# Each case: how the file is made (or not), the command line after "-f FILE"
# (or the whole one), and what gateconf answers: exit status, standard output,
# standard error. {file} stands for the file's path.
COMMAND_LINE_CASES = {
    "unknown command": (None, ["frob"], 2, "", 'gateconf: unknown command "frob"\n' + USAGE_HINT),
    "unknown option": (None, ["-x", "check"], 2, "", 'gateconf: unknown option "-x"\n' + USAGE_HINT),
    "-f without a file": (None, ["-f"], 2, "", 'gateconf: a file name must follow "-f"\n' + USAGE_HINT),
    "unknown option of set": ("example", ["set", "serial", "--force", "port=1"], 2, "",
                              'gateconf: set serial: unknown option "--force"\n' + USAGE_HINT),
    "unknown record": ("example", ["set", "modem", "port=1"], 2, "",
                       'gateconf: set: unknown record "modem"\n' + USAGE_HINT),
    "version": (None, ["--version"], 0, "gateconf (router-gateway) 0.1.0\n", ""),
    "check a missing file": ("missing", ["check"], 1,
                             f"{{file}}: missing (No such file or directory); {FALLBACK}\n", ""),
    "check a folder": ("folder", ["check"], 2, "",
                       "gateconf: {file}: cannot be read: Is a directory\n"),
    "show a folder": ("folder", ["show"], 2, "",
                      "gateconf: {file}: cannot be read: Is a directory\n"),
    "set in a missing folder": ("in missing folder", ["set", "serial", "port=4001"], 2, "",
                                "gateconf: {file}: cannot be written: No such file or directory\n"),
    "set creates a missing file": ("missing", ["set", "serial", "port=4001"], 0,
                                   '{file}: created with [Serial] "0","115200","8","0","1","0","0",'
                                   '"1","0.0.0.0","4001","1","1","6570"\n', ""),
    "check a client on the any-address": (
        "client on 0.0.0.0", ["check"], 1,
        '{file}: Serial value 9 (host) "0.0.0.0": no server\'s address; the client modes have no '
        "server to reach\n", ""),
    "set mode=client on the example": (
        "example", ["set", "serial", "mode=client"], 1, "",
        'gateconf: Serial value 9 (host) "0.0.0.0": no server\'s address; the client modes have '
        "no server to reach\ngateconf: {file} left as it was\n"),
    "set on a refused record": (
        "19 quotes", ["set", "serial", "baud=9600"], 1, "",
        "gateconf: Serial record: 19 double quotes; the daemon needs an even number, at least 20, "
        "and refuses the record and exits with status 1\n"
        "gateconf: the current record is not one the daemon reads; --from-defaults builds on the "
        "fallback's values instead\ngateconf: {file} left as it was\n"),
    "set --from-defaults on a refused record": (
        "19 quotes", ["set", "serial", "--from-defaults", "baud=9600"], 0,
        '{file}: [Serial] "0","9600","8","0","1","0","0","1","0.0.0.0","60000","1","1","6570"\n',
        ""),
}

FILES = {
    "example": lambda folder: make_file(folder, "nvram.ini", EXAMPLE.read_text(), 0o644),
    "missing": lambda folder: folder / "nvram.ini",
    "folder": lambda folder: folder,
    "in missing folder": lambda folder: folder / "gone" / "nvram.ini",
    "client on 0.0.0.0": lambda folder: make_file(
        folder, "nvram.ini", '[Serial]\n"1","9600","8","0","1","0","0","1","0.0.0.0","4001"\n'
        "[WAN]\nmode=1\n", 0o644),
    "19 quotes": lambda folder: make_file(
        folder, "nvram.ini", '[Serial]\n"0","9600","8","0","1","0","0","1","0.0.0.0","60000\n',
        0o644),
}


@pytest.mark.parametrize("case", COMMAND_LINE_CASES)
def test_gateconf_answers(device, tmp_path, case):
    made, args, status, out, err = COMMAND_LINE_CASES[case]
    path = FILES[made](tmp_path) if made else None
    before = path.read_bytes() if path and path.is_file() else None
    done = device.run("gateconf", *(["-f", str(path)] if path else []), *args)
    assert (done.returncode, done.stdout.decode(), done.stderr.decode()) == (
        status, out.replace("{file}", str(path)), err.replace("{file}", str(path)))
    if before is not None and status != 0:
        assert path.read_bytes() == before
    if case == "set creates a missing file":
        assert path.stat().st_mode & 0o777 == 0o600


@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("setpriv") is None,
                    reason="needs root and setpriv to run as another user")
@pytest.mark.parametrize("mode, args, message", [
    (0o600, ["check"], "gateconf: {file}: cannot be read: Permission denied\n"),
    (0o644, ["set", "serial", "port=4001"],
     "gateconf: {file}: cannot be written: Permission denied\n"),
])
def test_gateconf_says_why_a_file_cannot_be_used(device, open_folder, mode, args, message):
    path = make_file(open_folder, "nvram.ini", EXAMPLE.read_text(), mode)
    done = as_nobody(device, "-f", str(path), *args)
    assert (done.returncode, done.stdout.decode(), done.stderr.decode()) == (
        2, "", message.replace("{file}", str(path)))
    assert path.read_text() == EXAMPLE.read_text()


def test_set_keeps_every_other_line_byte_for_byte(device, tmp_path):
    # The shipped example, with its field legend inside [Serial], in CRLF
    # lines, reached through a symbolic link as some devices keep it.
    original = EXAMPLE.read_bytes().replace(b"\n", b"\r\n")
    target = tmp_path / "flash" / "nvram.ini"
    target.parent.mkdir()
    target.write_bytes(original)
    target.chmod(0o640)
    link = tmp_path / "nvram.ini"
    link.symlink_to(target)
    done = device.run("gateconf", "-f", str(link), "set", "serial", "port=4001", "baud=9600")
    assert done.returncode == 0, done.stderr
    record = EXAMPLE_RECORD.replace('"115200"', '"9600"').replace('"60000"', '"4001"')
    assert done.stdout.decode() == f"{link}: [Serial] {record}\n"
    assert link.is_symlink() and link.resolve() == target
    assert target.read_bytes() == original.replace(EXAMPLE_RECORD.encode(), record.encode())
    assert target.stat().st_mode & 0o777 == 0o640
    # No copy is left beside it; the lock file the INI library's writers share stays.
    assert sorted(p.name for p in target.parent.iterdir()) == [".nvram.ini.lock", "nvram.ini"]
