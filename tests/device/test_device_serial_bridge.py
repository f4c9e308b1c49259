"""sergate as a TCP server bridging the real UART (the 8250 driver on ttyS1)
and a connection through the NIC: the line set as the record asks, and
1 MiB each way at once arriving intact.

QEMU's UART does not pace bytes at the baud rate, so 1 MiB takes seconds at
any speed; the line settings still reach the 8250 driver, which is what the
`stty` check reads back. A 7-bit line carries 7-bit bytes."""

import os

import pytest

from guest import check_same, exchange, record

MIB = 1 << 20

LINES = [
    pytest.param(record(baud=115200, data=8, parity=0, stop=1), 0xFF,
                 ("speed 115200 baud", "cs8", "-parenb", "-cstopb", "-crtscts", "-ixon"), id="115200-8N1"),
    pytest.param(record(baud=9600, data=7, parity=1, stop=1), 0x7F,
                 ("speed 9600 baud", "cs7", "parenb", "-parodd", "-cstopb", "-crtscts"), id="9600-7E1"),
]


@pytest.mark.parametrize("serial_record, mask, stty_words", LINES)
def test_tcp_server_bridges_1_mib_each_way_through_the_uart(guest, serial_record, mask, stty_words):
    guest.restart_sergate(serial_record)
    guest.wait_for_log(r"^RS232 01$")
    guest.wait_until_sergate_answers()
    settings = guest.run("stty -a -F /dev/ttyS1 2>/dev/null")
    print(f"\n== guest stty -a -F /dev/ttyS1:\n{settings}")
    words = set(settings.replace(";", " ").split()) | {settings.split(";")[0]}
    assert set(stty_words) <= words, settings

    net = guest.connect_sergate()
    guest.wait_for_log(r"\$TCP Connected \[")
    data = bytes(b & mask for b in os.urandom(MIB))
    to_net, to_serial = exchange(guest.serial, net, data)
    net.close()
    check_same(to_net, data, "serial -> network", guest)
    check_same(to_serial, data, "network -> serial", guest)
