"""sergate's start-up waits for the port-mode switch, read through gpiolib's
sysfs files of the GPIO module, and goes on when the lines are driven to the
wiring its record names; bytes sent during the wait are never answered."""

import re

import pytest

from guest import CSQ_REPLY, record

SWITCH_CASES = [
    # (record values 11.., log label, a wrong switch and its value, the right one and its value)
    pytest.param((), "RS232", (1, 0, 1), "05", (0, 0, 1), "01", id="RS-232"),
    pytest.param((0,), "RS485(H)", (0, 0, 1), "01", (1, 0, 0), "04", id="RS-485-half"),
]


@pytest.mark.parametrize("extra, label, wrong, wrong_value, right, right_value", SWITCH_CASES)
def test_start_up_waits_for_the_switch_driven_on_gpio(guest, extra, label, wrong, wrong_value,
                                                      right, right_value):
    guest.set_port_mode(*wrong)
    guest.restart_sergate(record(extra=extra))
    guest.wait_for_log(rf"^{re.escape(label)} {wrong_value}$", count=2)
    guest.serial.sendall(b"AT+CSQ\r")
    assert guest.serial_pending(wait=1.0) == b"", "answered before the switch matched"
    assert f"{label} {right_value}" not in guest.log()

    guest.set_port_mode(*right)
    guest.wait_for_log(rf"^{re.escape(label)} {right_value}$")
    guest.wait_until_sergate_answers()
    assert guest.at(b"AT+CSQ\r", len(CSQ_REPLY)) == CSQ_REPLY
    # The query sent during the wait was drained at start-up, not answered.
    assert "READ UART" in guest.log()
