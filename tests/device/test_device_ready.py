"""A fresh boot, from nothing: `device: ready` comes only once the web and
data ports answer from outside; and a device whose settings disk holds no
file system says that its saves last until power-off."""

import socket
import time

from guest import Guest
from web_form import request

# A connection tried while eth0's link was still down is lost, and QEMU's
# network sends it again 1 s and 3 s later: 5.6 s were measured before init
# waited for the link. The guard is far above a connection that works at once.
ANSWER_GUARD_S = 2.5
NOT_KEPT = "stored until power-off only: the settings partition (/media/realroot) is not mounted"


def test_ready_means_the_web_and_data_ports_answer(new_machine):
    machine = new_machine(new_machine.work / "ready.img")
    machine.boot()
    guest = Guest(machine)

    started = time.monotonic()
    status, _, _ = request(machine.web_port, "GET", "/config/status.html", timeout=30)
    web_s = time.monotonic() - started
    assert status == 401  # httpd answered: the page asks for the login

    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", machine.sergate_port), timeout=30) as sock:
        sock.sendall(b"ping")
        assert guest.serial_read_exactly(4, timeout=30) == b"ping"
    data_s = time.monotonic() - started
    print(f"\n== right after device: ready: web {web_s:.2f} s, data port to ttyS1 {data_s:.2f} s")
    assert web_s < ANSWER_GUARD_S and data_s < ANSWER_GUARD_S, (web_s, data_s)


def test_without_its_partition_the_device_says_saves_last_until_power_off(new_machine):
    disk = new_machine.work / "blank.img"
    disk.write_bytes(bytes(16 * 1024 * 1024))  # no file system: the mount fails
    machine = new_machine(disk)
    log = machine.boot()
    assert "device: settings: no partition on /dev/vda; settings are lost at power-off" in log
    guest = Guest(machine)
    assert NOT_KEPT in guest.run("gateconf status 2>&1 || true")
    saved = guest.run("gateconf set serial baud=9600 2>&1; echo status $?")
    assert NOT_KEPT in saved and saved.splitlines()[-1] == "status 0", saved
