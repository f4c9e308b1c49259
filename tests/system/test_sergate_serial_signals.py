"""How sergate ends and what its signals do: SIGHUP, SIGINT and SIGTERM end it
through terminate with status 0, exactly once; SIGUSR1 re-reads the debug
level; SIGUSR2 changes nothing."""

import os
import signal
import time

import pytest

from conftest import SLOWDOWN
from sergate_serial import RS232_SWITCH, record, settings, start_serving

TERMINATE_ALONE = ["net_info.sockaddr.sockfd 0", "net_info.sockaddr.sockfd 0"]
THREAD_LINES = ["Thread thread_tcpip_tcp_run finished", "Thread thread_check_wan finished"]


def lines_from(process, first):
    """terminate's lines from `first` on. The other threads go on logging while
    terminate runs, so their lines are left out."""
    lines = process.lines()
    own = ("ignore ", "net_info.sockaddr.sockfd ", "Thread ")
    return [line for line in lines[lines.index(first):] if line.startswith(own)]


def test_sigterm_while_waiting_for_the_switch(device):
    device.write_settings(settings(record()))
    device.set_port_mode(1, 1, 1)
    _, port = device.open_pty()
    process = device.start("sergate", "-i", port)
    process.wait_for_line(r"^RS232 07$")
    process.signal(signal.SIGTERM)
    assert process.wait() == 0
    # No thread had been started, so neither thread line is written.
    assert lines_from(process, "ignore 15") == ["ignore 15"] + TERMINATE_ALONE


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_ending_signals_while_serving(device, signum):
    gateway = start_serving(device, verbose=False)
    gateway.process.signal(signum)
    assert gateway.process.wait() == 0
    tail = lines_from(gateway.process, f"ignore {int(signum)}")
    assert tail[:3] == [f"ignore {int(signum)}"] + TERMINATE_ALONE
    assert [line for line in tail if line.startswith("Thread ")] == THREAD_LINES
    assert sum(line.startswith("ignore ") for line in gateway.process.lines()) == 1


def test_sigusr1_rereads_the_debug_level_and_sigusr2_changes_nothing(device):
    gateway = start_serving(device, debug=0, verbose=False)
    process = gateway.process
    assert "pgetbuf 0, verbose 0" in process.lines()

    # SIGUSR2 is caught and does nothing: no line, the daemon still answers.
    before = len(process.lines())
    process.signal(signal.SIGUSR2)
    gateway.peer.write(b"AT+CSQ\r")
    assert gateway.peer.read_exactly(21) == b"+CSQ: 17,99\r\n\r\n\r\nOK\r\n"
    assert not any(line.startswith("pgetbuf") for line in process.lines()[before:])

    device.write_settings(settings(record(), debug="3 levels"))
    process.signal(signal.SIGUSR1)
    process.wait_for_line(r"^pgetbuf 3 levels, verbose 3$")
    gateway.send_chunk(b"AT+CREG?\r")  # the serial loop traces chunks again

    # Without a readable value SIGUSR1 changes nothing and writes nothing.
    device.write_settings(settings(record()))
    process.signal(signal.SIGUSR1)
    gateway.send_chunk(b"AT\r")
    assert process.lines().count("pgetbuf 3 levels, verbose 3") == 1
    assert not any(line.startswith("pgetbuf") and "verbose 3" not in line
                   for line in process.lines()[before:])
    assert process.running()
    gateway.peer.pending(wait=0.2)


def test_many_ending_signals_at_once_end_the_process_once(device):
    rounds = 20 if SLOWDOWN == 1.0 else 6
    device.set_port_mode(*RS232_SWITCH)
    for n in range(rounds):
        # Every other round the network engine ends the process at the same
        # moment: a port_info.mode of 2 runs no mode and stops at once.
        mode = 2 if n % 2 else 1
        device.write_settings(settings(record(mode=mode)))
        _, port = device.open_pty()
        process = device.start("sergate", "-i", port)
        process.wait_for_line(r"^Serial iptions")  # past the signal set-up
        if mode == 2:
            process.wait_for_line(r"^RS232 01$")
        for _ in range(5):
            for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
                process.signal(signum)
        assert process.wait() == 0, process.stderr()
        lines = process.lines()
        ends = [line for line in lines if line.startswith("ignore ")]
        assert len(ends) == 1, process.stderr()
        assert lines_from(process, ends[0])[1:3] == TERMINATE_ALONE
        process.close()


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_a_failing_serial_port_is_reported_once_and_does_not_spin(device):
    gateway = start_serving(device, verbose=False)
    os.close(gateway.peer.fd)  # the adapter is gone: every read of the port fails
    gateway.process.wait_for_line(r"^Serial port read fails")
    start = cpu_seconds(gateway.process.pid)
    time.sleep(2.0)
    used = cpu_seconds(gateway.process.pid) - start
    assert used < 1.0, f"the serial loop spins: {used:.2f} s of CPU in 2 s"
    fails = [line for line in gateway.process.lines() if "Serial port read fails" in line]
    assert len(fails) == 1, fails
    assert gateway.process.running()
    gateway.process.signal(signal.SIGTERM)
    assert gateway.process.wait() == 0
