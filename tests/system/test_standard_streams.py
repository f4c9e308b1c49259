"""Each program started with standard input, output or error closed, as some
supervisors start daemons: the descriptors 0 to 2 are /dev/null before the
program opens anything, so no serial port, status record or settings file
takes one of their numbers."""

import os

from cgi_servers import expected_page, prepare_device, read_ini
from conftest import RUNNER, STATUS, text_of, wait_until
from sergate_serial import start_serving

ALL = (0, 1, 2)
LED = 9


def standard_descriptors(process):
    return [os.path.realpath(f"/proc/{process.pid}/fd/{fd}") for fd in ALL]


def assert_on_dev_null(process):
    # Under an emulator the emulator itself may take the free numbers first.
    if not RUNNER:
        assert standard_descriptors(process) == ["/dev/null"] * 3


def test_sergate_keeps_its_serial_line_to_itself(device):
    # With -v it writes log lines all the time; none may reach the serial line.
    gateway = start_serving(device, closed=ALL)
    for _ in range(3):
        gateway.peer.write(b"AT+CSQ\r")
        assert gateway.peer.read_until(b"OK\r\n") == b"+CSQ: 17,99\r\n\r\n\r\nOK\r\n"
    assert gateway.peer.pending(wait=0.5) == b""
    assert_on_dev_null(gateway.process)


def test_pinwarden_reads_its_status_record_and_drives_the_led(device):
    device.set_gpio(LED, 0)
    warden = device.start("pinwarden", closed=ALL)
    wait_until(lambda: device.gpio(LED) == "1", 5.0, what="the LED lit by the first tick")
    status = os.path.realpath(device.path(STATUS))
    assert status not in standard_descriptors(warden)
    assert_on_dev_null(warden)
    assert warden.running()


def test_tunnelform_hands_its_script_open_standard_descriptors(device):
    prepare_device(device)
    # The apply script notes what its descriptors 0 to 2 are (empty: closed).
    seen = device.path("var/tmp/script-fds")
    device.path("etc/ipsec.sh").write_text(
        'a=$(readlink /proc/$$/fd/0); b=$(readlink /proc/$$/fd/1); c=$(readlink /proc/$$/fd/2)\n'
        f'echo "$a|$b|$c" > "{seen}.part" && mv "{seen}.part" "{seen}"\n')
    result = device.run("tunnelform", QUERY_STRING="modegc=1&aggrm=0", closed=(0, 2))
    assert result.returncode == 0
    assert result.stdout == (b"Content-Type: text/html\nCache-Control: no-store\n"
                             b"X-Content-Type-Options: nosniff\n\n" + expected_page().encode())
    assert read_ini(device.settings())["IPsec"] == {"modegc": "1", "aggrm": "0"}
    descriptors = wait_until(lambda: text_of(seen).strip(), 10.0,
                             what="the apply script's note").split("|")
    assert all(descriptors), descriptors
    if not RUNNER:
        assert descriptors == ["/dev/null"] * 3
