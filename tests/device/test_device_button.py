"""The reset button and the LED through the GPIO module: pinwarden reads
line 1 and drives line 9 through gpiolib's sysfs files; its reboot reaches
init (BusyBox's reboot signals PID 1, which records it and keeps the device
up), and a long hold deletes the settings file first."""

import time

from guest import MESSAGES, REBOOTS, SETTINGS


def hold_button(guest, seconds):
    """Presses the button for `seconds`; returns the LED levels seen meanwhile."""
    levels = set()
    guest.pull(1, 0)
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        levels.add(guest.gpio(9))
        time.sleep(0.15)
    guest.pull(1, 1)
    return levels


def test_short_press_reboots_and_keeps_the_settings(guest):
    assert not guest.exists(REBOOTS)
    levels = hold_button(guest, 2.0)
    assert levels == {"0", "1"}, "the LED blinks while the button is held"
    guest.wait_for_log(r"Do need restart", path=MESSAGES, timeout=10)
    guest.wait_for_log(r"^reboot$", path=REBOOTS, timeout=10)
    messages = guest.log(MESSAGES)
    assert "Released reset button now" in messages
    assert "factory reset" not in messages
    assert guest.exists(SETTINGS)
    assert guest.status("pidof pinwarden") != 0, "pinwarden ends after starting the reboot"


def test_eleven_second_hold_restores_factory_settings(guest):
    hold_button(guest, 11.0)
    guest.wait_for_log(r"Do need factory reset", path=MESSAGES, timeout=10)
    guest.wait_for_log(r"^reboot$", path=REBOOTS, timeout=10)
    assert not guest.exists(SETTINGS), "the settings file is gone after the hold"
    assert "Do need restart" not in guest.log(MESSAGES)
