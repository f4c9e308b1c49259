"""A serial port that fails, as a USB adapter pulled out and put back under
the same name: what was gathered from it still leaves, the port is opened
again once it is back, and the bridge carries on both ways. The adapter is a
pseudo-terminal behind a symbolic link; closing its master side is the pull,
a new pair behind the same link is the adapter put back."""

import json
import os
import re
import shutil
import signal
import tempfile
import time

from conftest import BOUND_S, SLOWDOWN
from sergate_net import bound_port, connect, net_record
from sergate_serial import RS232_SWITCH, SerialPeer, settings


def receive(sock, count):
    got = b""
    while len(got) < count:
        data = sock.recv(count - len(got))
        if not data:
            break
        got += data
    return got


def plug_in(device, name):
    """A new adapter behind `name`; returns its serial peer."""
    master, slave = device.open_pty()
    link = name + ".new"
    os.symlink(slave, link)
    os.replace(link, name)
    return master


def test_port_pulled_out_and_put_back(device):
    folder = tempfile.mkdtemp(prefix="sg")  # a port name has at most 31 characters
    try:
        name = os.path.join(folder, "ttyUSB0")
        master = plug_in(device, name)
        device.write_settings(settings(net_record(0, 1, 0)))
        device.set_port_mode(*RS232_SWITCH)
        process = device.start("sergate", "-i", name, "-v")
        process.wait_for_line(r"^net_info\.socktimeout 300$", timeout=15)
        client = connect(bound_port(process.pid, "tcp", "0A"))
        process.wait_for_line(r"^net_info\.socktimeout 300$", count=2)
        client.settimeout(BOUND_S * SLOWDOWN)
        client.sendall(b"before")
        assert SerialPeer(master).read_exactly(6) == b"before"

        # Read and gathered, then the adapter goes before 100 ms of silence
        # could send it: a dead port stays readable, so no silence comes.
        os.write(master, b"last words")
        process.wait_for_line(r"^UART: 10 bytes$")
        os.close(master)
        assert receive(client, 10) == b"last words"
        process.wait_for_line(r"^Serial port read fails")
        # Network data for the missing port is lost, with one line for the
        # whole spell, not one per receive.
        for n in range(5):
            client.sendall(b"into the void %d" % n)
            process.wait_for_line(r"^Erro write uart from recv data at thread: ")
            time.sleep(0.1 * SLOWDOWN)

        peer = SerialPeer(plug_in(device, name))
        process.wait_for_line(rf"^Serial port reopened: {re.escape(name)}$")
        client.sendall(b"down the line")
        assert peer.read_exactly(13) == b"down the line"
        # What the missing port lost is counted, and said once the spell ends.
        process.wait_for_line(r"^Serial port writable again: 75 network bytes discarded while "
                              r"it failed$")
        status = json.loads(device.run("gateconf", "status", "--json").stdout)
        assert (status["port_failed_dropped"], status["network_dropped"]) == (75, 75)
        peer.write(b"up the line")
        assert receive(client, 11) == b"up the line"

        lines = process.lines()
        assert sum("Serial port read fails" in line for line in lines) == 1
        assert sum("Serial port reopened" in line for line in lines) == 1
        assert sum("Erro write uart" in line for line in lines) == 1
        client.close()
        process.signal(signal.SIGTERM)
        assert process.wait() == 0
    finally:
        shutil.rmtree(folder)
