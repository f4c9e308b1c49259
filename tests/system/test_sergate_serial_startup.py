"""sergate's command line and start-up, in the order the daemon takes its
steps: command list, settings record, port-mode switch, serial port."""

import os
import re

import pytest

from conftest import BIN_DIR
from simulated_device import wait_until
from sergate_serial import (COMMAND_LIST, FALLBACK_LINE, FALLBACK_RECORD, RS232_SWITCH, Gateway,
                            SerialPeer, record, settings, start_serving, sync_with_serial_loop,
                            usage)

PROGRAM = str(BIN_DIR / "sergate")


def test_help_prints_the_usage_and_exits_0(device):
    for option in ("-h", "--help"):
        result = device.run("sergate", option)
        assert result.returncode == 0
        assert result.stdout.decode() == usage(PROGRAM)
        assert result.stderr == b""


@pytest.mark.parametrize("args", [
    ["-b", "1234"], ["-b", "fast"], ["-d", "4"], ["-d", "9"], ["-d", "eight"], ["-p", "3"],
    ["-s", "0"], ["-s", "3"], ["-f", "3"], ["--flowcontrol=-1"], ["-i", "/dev/" + "x" * 27],
    ["-v", "-d", "9", "-h"],
])
def test_invalid_option_values_exit_1_with_the_usage(device, args):
    result = device.run("sergate", *args)
    assert result.returncode == 1
    assert result.stderr.decode().endswith(usage(PROGRAM))
    assert b"Support command list" not in result.stderr  # start-up never began
    assert result.stdout == b""


def test_ignored_options_and_an_empty_interface(device):
    device.write_settings(settings(record(), debug=2))
    device.path("var/tmp/olps0").unlink()
    result = device.run("sergate", "--engine", "x", "-b", "9600", "-i", "")
    assert result.returncode == 0
    assert result.stderr.decode().splitlines() == COMMAND_LIST + ["pgetbuf 2, verbose 2"]
    # "/var/tmp/olps0" was never opened: no complaint that it is missing.


def test_system_not_ready_ends_through_terminate(device):
    device.set_ready(False)
    result = device.run("sergate", "-v")
    assert result.returncode == 0
    assert result.stderr.decode().splitlines() == [
        "System not initialize yet", "ignore 15",
        "net_info.sockaddr.sockfd 0", "net_info.sockaddr.sockfd 0"]


SETTINGS_DUMP = [
    "port_info.mode 0", "port_info.rs232 1", "port_info.portname {port}",
    "port_info.baudrate 4098", "port_info.data 8", "port_info.parity 0", "port_info.stop 1",
    "port_info.flow 0", "port_info.quiet 0", "port_info.visible 1", "net_info.protocol 1",
    "net_info.hostipaddr 0.0.0.0", "net_info.port 60000", "net_info.socktimeout 0",
    "net_info.udp_src_port 6570",
]


def test_start_up_log_in_order_with_the_fallback_record(device):
    device.write_settings("")  # no "Serial" section
    device.set_port_mode(1, 1, 1)
    _, port = device.open_pty()
    process = device.start("sergate", "-v", "-i", port)
    process.wait_for_line(r"^RS232 07$", count=2)
    device.set_port_mode(*RS232_SWITCH)
    process.wait_for_line(r"^RS232 01$")
    process.wait_for_line(r"^Couldn't get WAN interface$")
    lines = process.lines()
    at = lines.index("Serial configuration is incompatible so please change it, so now "
                     "server with port 60000, 115200 8N1 no flow control")
    assert lines[:at] == COMMAND_LIST
    assert lines[at:at + 3] == [
        FALLBACK_LINE, f"Serial iptions[54] {FALLBACK_RECORD}",
        "nNvBaudrate(115200) nRetBaudRate(4098)"]
    dump = [line.format(port=port) for line in SETTINGS_DUMP]
    assert lines[at + 3:at + 3 + len(dump)] == dump
    switch = lines[at + 3 + len(dump):lines.index("RS232 01") + 1]
    assert set(switch[:-1]) == {"RS232 07"} and len(switch) >= 3
    assert lines.index("Couldn't get WAN interface") > lines.index("RS232 01")
    # The switch is not read any more once it matched.
    assert lines.count("RS232 01") == 1


@pytest.mark.parametrize("rs232, flow, label, wrong, right", [
    (1, 0, "RS232", ((1, 0, 1), "05"), ((0, 0, 1), "01")),
    (0, 0, "RS485(H)", ((1, 0, 1), "05"), ((1, 0, 0), "04")),
    (0, 1, "RS485(F)", ((1, 1, 1), "07"), ((1, 0, 1), "05")),
    (0, 2, "RS485(F)", ((1, 0, 0), "04"), ((1, 0, 1), "05")),
])
def test_port_mode_switch_wait(device, rs232, flow, label, wrong, right):
    device.write_settings(settings(record(mode=1, flow=flow, extra=(rs232,))))
    device.set_port_mode(*wrong[0])
    _, port = device.open_pty()
    process = device.start("sergate", "-i", port)
    process.wait_for_line(rf"^{re.escape(label)} {wrong[1]}$", count=2)
    assert not any(line.startswith("Couldn't get WAN") for line in process.lines())
    device.set_port_mode(*right[0])
    process.wait_for_line(rf"^{re.escape(label)} {right[1]}$")
    process.wait_for_line(r"^Couldn't get WAN interface$")
    # Without -v no settings are dumped.
    assert not any(line.startswith("port_info.") for line in process.lines())


def test_no_switch_value_matches_an_unknown_wiring(device):
    device.write_settings(settings(record(extra=(2,))))
    device.set_port_mode(*RS232_SWITCH)
    _, port = device.open_pty()
    process = device.start("sergate", "-i", port)
    process.wait_for_line(r"^RS232 01$", count=3)
    assert not any(line.startswith("Couldn't get WAN") for line in process.lines())
    process.signal(15)
    assert process.wait() == 0


def test_bytes_waiting_before_start_up_are_drained_never_answered(device):
    device.write_settings(settings(record()))
    device.set_port_mode(1, 1, 1)
    master, port = device.open_pty()
    process = device.start("sergate", "-i", port)
    process.wait_for_line(r"^RS232 07$")
    os.write(master, b"ATE1\r")  # would turn echo on and answer OK if it were served
    device.set_port_mode(*RS232_SWITCH)
    process.wait_for_line(r"^READ UART")
    assert "ATE1." in process.stderr()  # traced even without -v
    peer = SerialPeer(master)
    gateway = Gateway(process, peer)
    # Start-up wrote nothing; the first answer is to our own query, unechoed.
    peer.write(b"AT+CSQ\r")
    reply = b"+CSQ: 17,99\r\n\r\n\r\nOK\r\n"
    for _ in range(10):
        got = peer.pending(wait=0.5)
        if got:
            assert got == reply[:len(got)]
            break
        peer.write(b"AT+CSQ\r")  # the drain may have taken the first query too
    else:
        raise AssertionError("no answer\n" + process.stderr())
    sync_with_serial_loop(gateway)


@pytest.mark.parametrize("serial", [
    '"0","115200","8","0","1","0","0","1","0.0.0.0"',
    '"0","115200","8","0","1","0","0","1","' + "h" * 64 + '","60000"',
    '"0","115200","8","0","1","0","0","1","0.0.0.0","60000","1',
])
def test_refused_record_exits_1_with_the_usage(device, serial):
    device.write_settings(settings(serial))
    result = device.run("sergate")
    assert result.returncode == 1
    err = result.stderr.decode()
    assert "Cannot parse Serial section\n" + usage(PROGRAM) in err
    assert f"Serial iptions[{len(serial)}] {serial}" in err


def test_serial_port_that_cannot_be_opened_exits_1(device):
    device.write_settings(settings(record()))
    device.set_port_mode(*RS232_SWITCH)
    result = device.run("sergate", "-i", "/dev/sergate-no-such-tty")
    assert result.returncode == 1
    err = result.stderr.decode()
    assert "Serial port open: " in err
    assert "Usage:" not in err


def test_debug_level_from_the_store_turns_on_traces_but_not_the_dump(device):
    gateway = start_serving(device, debug=2, verbose=False)
    lines = gateway.process.lines()
    assert "pgetbuf 2, verbose 2" in lines
    assert not any(line.startswith("port_info.") for line in lines)
    gateway.send_chunk(b"AT+CSQ\r")  # traced as "UART" because verbose is 2


def test_settings_dump_shows_the_record_with_minus_v(device):
    serial = record(mode=1, baud=9600, data=7, parity=2, stop=2, flow=1, quiet=1, visible=0,
                    host="peer.example", port=502, extra=(1, 0, 7001))
    gateway = start_serving(device, serial=serial, follow_up_tail=b"\r\n\r\n")
    lines = gateway.process.lines()
    at = lines.index("port_info.mode 1")
    assert lines[at:at + 15] == [
        "port_info.mode 1", "port_info.rs232 1", f"port_info.portname {gateway_port(lines)}",
        "port_info.baudrate 13", "port_info.data 7", "port_info.parity 2", "port_info.stop 2",
        "port_info.flow 1", "port_info.quiet 1", "port_info.visible 0", "net_info.protocol 0",
        "net_info.hostipaddr peer.example", "net_info.port 502", "net_info.socktimeout 0",
        "net_info.udp_src_port 7001"]


def gateway_port(lines):
    return next(line.split(" ", 1)[1] for line in lines if line.startswith("port_info.portname"))


def test_worker_threads_carry_their_names(device):
    # ps -L and top -H show them; the bench tells the WAN check's cost by its thread.
    device.write_settings(settings(record()))
    device.set_port_mode(*RS232_SWITCH)
    _, port = device.open_pty()
    process = device.start("sergate", "-v", "-i", port)
    process.wait_for_line(r"^Couldn't get WAN interface$")
    tasks = f"/proc/{process.pid}/task"

    def names():
        found = set()
        for task in os.listdir(tasks):
            with open(f"{tasks}/{task}/comm") as comm:
                found.add(comm.read().strip())
        return found

    wanted = {"sergate-net", "sergate-wan", "sergate-signal"}
    wait_until(lambda: wanted <= names(), 5.0, what=lambda: f"thread names, have {names()}")
