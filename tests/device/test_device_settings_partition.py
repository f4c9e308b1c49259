"""The settings partition across restarts of the machine, as `./dev device`
restarts it: a save through the form outlives a poweroff at the console, and
a factory reset followed by a restart gives the factory settings."""

from guest import SETTINGS
from web_form import SAVED, form_action, login_of, submit

FACTORY_FILE = '[Serial]\n"0","115200","8","0","1","0","0","1","0.0.0.0","60000"\n[WAN]\nmode=1\n'
VALUES = {"modegc": "1", "aggrm": "1", "lfqdn": "kept.example", "rip": "10.0.0.2",
          "rwanip": "198.51.100.9", "rsubnet": "192.168.60.0/24", "rfqdn": "office.example",
          "psk": "kept across restarts", "p1dh": "14", "p1enc": "aes256", "p1auth": "sha256",
          "p2dh": "14", "p2enc": "aes256", "p2auth": "sha256", "pfs": "1"}


def power_off(machine):
    """`poweroff` at the console: init stops the device and QEMU ends."""
    machine.console.send(b"poweroff\n")
    machine.console.expect(rb"device: poweroff requested \(caught by init\)", 30)
    machine.console.expect(rb"device: settings partition unmounted", 30)
    assert machine.process.wait(timeout=60) == 0
    machine.stop()


def test_form_save_outlives_a_restart_and_a_factory_reset_gives_the_factory_file(new_machine):
    disk = new_machine.work / "settings.img"
    first = new_machine(disk)
    first.boot()
    login = login_of(first.run)
    status, page = submit(first.web_port, form_action(first.web_port, login), VALUES, login)
    assert status == 200 and SAVED in page
    saved = first.run(f"cat {SETTINGS}")
    power_off(first)

    second = new_machine(disk)
    assert "nvram.ini kept from the last boot" in second.boot()
    assert second.run(f"cat {SETTINGS}") == saved
    # pinwarden's factory reset deletes the file; the next start writes the factory one.
    second.run(f"sh -c 'rm -rf {SETTINGS}'")
    power_off(second)

    third = new_machine(disk)
    assert "factory settings written" in third.boot()
    assert third.run(f"cat {SETTINGS}") == FACTORY_FILE
