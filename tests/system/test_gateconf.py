"""gateconf on a simulated device: what `show` says is what sergate -v logs
for the same settings file, `check` fails on what the daemon would misread,
and `set` writes a record that sergate reads back as asked."""

import pytest

from conftest import SETTINGS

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
