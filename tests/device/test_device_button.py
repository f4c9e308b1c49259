"""The reset button and the LED through the GPIO module: pinwarden reads
line 1 and drives line 9 through gpiolib's sysfs files; its reboot reaches
init (BusyBox's reboot signals PID 1), which ends the programs, unmounts the
settings partition and reboots the machine from the same disk; a long hold
deletes the settings file first, and the next boot writes the factory
settings."""

import time

from guest import SETTINGS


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


def test_short_press_reboots_keeps_the_settings_and_the_button_works_again(guest):
    guest.run("gateconf set serial port=61000")
    saved = guest.read(SETTINGS)
    # The second press proves that the rebooted device watches the button again.
    for press in (1, 2):
        levels = hold_button(guest, 2.0)
        assert levels == {"0", "1"}, f"press {press}: the LED blinks while the button is held"
        console = guest.wait_for_reboot()
        assert "Released reset button now" in console and "Do need restart" in console, console
        assert "factory reset" not in console
        assert "settings partition unmounted" in console
        assert "kept from the last boot" in console
        assert guest.read(SETTINGS) == saved, f"press {press}: the settings survive the reboot"
        assert guest.status("pidof pinwarden") == 0, f"press {press}: pinwarden runs after the reboot"


def test_eleven_second_hold_restores_factory_settings(guest):
    factory = guest.read(SETTINGS)
    guest.run("gateconf set serial port=61000")
    assert guest.read(SETTINGS) != factory
    hold_button(guest, 11.0)
    console = guest.wait_for_reboot()
    assert "Do need factory reset" in console and "Do need restart" not in console, console
    assert "factory settings written" in console
    assert guest.read(SETTINGS) == factory
