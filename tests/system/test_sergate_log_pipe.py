"""sergate's standard error on a pipe whose reader has gone (a log collector
that was restarted): the next log line fails quietly and the daemon goes on
serving, instead of being ended by SIGPIPE."""

import os
import select
import signal
import subprocess

from conftest import SLOWDOWN
from sergate_net import bound_port, connect, net_record
from sergate_serial import RS232_SWITCH, settings
from simulated_device import BIN_DIR, RUNNER


def read_within(fd, seconds=10.0):
    ready, _, _ = select.select([fd], [], [], seconds * SLOWDOWN)
    assert ready, "nothing came"
    return os.read(fd, 4096)


def test_a_log_line_into_a_pipe_nobody_reads_does_not_end_sergate(device):
    device.write_settings(settings(net_record(0, 1, 0)))
    device.set_port_mode(*RS232_SWITCH)
    master, slave = device.open_pty()
    reader, writer = os.pipe()
    gateway = subprocess.Popen([*RUNNER, str(BIN_DIR / "sergate"), "-i", slave, "-v"],
                               env=device.env(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=writer,
                               start_new_session=True)
    os.close(writer)
    try:
        # Read until it listens, then the reader goes away.
        seen = b""
        while b"Server listening" not in seen:
            chunk = read_within(reader)
            assert chunk, "sergate ended before listening"
            seen += chunk
        os.close(reader)
        # Every connection now makes log lines into the broken pipe.
        for text in (b"first", b"second"):
            client = connect(bound_port(gateway.pid, "tcp", "0A"))
            client.sendall(text)
            assert read_within(master) == text
            client.close()
        assert gateway.poll() is None
        gateway.send_signal(signal.SIGTERM)
        assert gateway.wait(timeout=10 * SLOWDOWN) == 0
    finally:
        if gateway.poll() is None:
            os.killpg(gateway.pid, signal.SIGKILL)
            gateway.wait(timeout=10)
