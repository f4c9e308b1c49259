"""Power cuts while the settings are being saved, on the settings partition
(ext4 on a virtio disk, mounted noauto_da_alloc) under the device's own
kernel. Each round boots the device from its disk, checks the settings file,
then saves in a loop through both writers at once (the IPsec form through
the web server and tunnelform, and `gateconf set serial` at the console),
and cuts the power (QEMU killed) at a random moment. The next boot replays
the journal and is checked: the file is whole, each section from one
submission, none older than the last save reported nor than what the boot
before read, and no writer's copy is left beside it. Each device's last round cuts a factory reset (the button
held for 11 s) instead: the old settings never come back. Two devices run at
once, each on a disk of its own, to keep the tier's time down.

A round boots from the disk rather than from a saved machine: a restored
memory would not match a disk a cut has changed, and the boot after a cut,
with its journal recovery, is what is under test. DEVICE_POWER_CUTS sets the
number of cuts during saves (20 at least), DEVICE_POWER_CUT_SEED replays a
run's cut moments."""

import http.client
import os
import random
import re
import shutil
import tempfile
import threading
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from guest import SETTINGS, SETTINGS_FOLDER
from machine import GuestKernelCrash
from web_form import SAVED, form_action, login_of, submit

SAVE_CUTS = max(20, int(os.environ.get("DEVICE_POWER_CUTS", "20")))
CHAINS = 2   # devices cut at once, each on its own disk
CUT_AFTER = (0.3, 4.0)   # seconds of saving before the cut
RESET_CUT_AFTER = (0.0, 4.0)   # seconds after init caught the reset's reboot
GATECONF_PORT_BASE = 20000
NUMBERS_PER_ROUND = 1000   # the saves of round r are numbered from r * 1000 + 1

FACTORY_RECORD = '"0","115200","8","0","1","0","0","1","0.0.0.0","60000"'
FACTORY_FILE = f"[Serial]\n{FACTORY_RECORD}\n[WAN]\nmode=1\n"
FORM_KEYS = ("modegc", "aggrm", "lfqdn", "rip", "rwanip", "rsubnet", "rfqdn", "psk", "p1dh",
             "p1enc", "p1auth", "p2dh", "p2enc", "p2auth", "pfs")


def form_values(n):
    """Submission n: its number in three of the values, so that a section
    mixing two submissions shows."""
    return {"modegc": "1", "aggrm": "0", "lfqdn": f"n{n}.left.example", "rip": "10.0.0.1",
            "rwanip": "198.51.100.7", "rsubnet": "192.168.50.0/24", "rfqdn": f"n{n}.right.example",
            "psk": f"cut test {n}", "p1dh": "14", "p1enc": "aes256", "p1auth": "sha256",
            "p2dh": "2", "p2enc": "aes128", "p2auth": "sha1", "pfs": "0"}


def gateconf_record(n):
    """The Serial record `gateconf set serial port=...` writes for save n."""
    return (f'"0","115200","8","0","1","0","0","1","0.0.0.0","{GATECONF_PORT_BASE + n}",'
            '"1","1","6570"')


def parse_settings(text):
    """The file's sections as {name: [lines]}; fails on anything a whole file
    of these writers cannot hold (a cut line, a stray byte, a missing end)."""
    assert text.endswith("\n"), f"the file does not end in a line end:\n{text!r}"
    sections, current = {}, None
    for line in text.splitlines():
        header = re.fullmatch(r"\[(Serial|WAN|IPsec)\]", line)
        if header:
            assert header.group(1) not in sections, f"[{header.group(1)}] twice:\n{text}"
            current = sections.setdefault(header.group(1), [])
        else:
            assert current is not None and line, f"a line outside any section: {line!r}\n{text}"
            current.append(line)
    return sections


def saved_numbers(text):
    """(gateconf save, form submission) the file holds, 0 for the factory's."""
    sections = parse_settings(text)
    assert sections.get("WAN") == ["mode=1"], text
    serial = sections.get("Serial")
    if serial == [FACTORY_RECORD]:
        gateconf = 0
    else:
        found = re.fullmatch(r'"0",.*,"0\.0\.0\.0","(\d+)","1","1","6570"', serial[0]) if serial else None
        assert found and len(serial) == 1, f"a Serial record no save wrote:\n{text}"
        gateconf = int(found.group(1)) - GATECONF_PORT_BASE
        assert serial == [gateconf_record(gateconf)], text
    form = 0
    if "IPsec" in sections:
        values = dict(line.split("=", 1) for line in sections["IPsec"])
        values = {k: v.removeprefix('"').removesuffix('"') for k, v in values.items()}
        form = int(re.fullmatch(r"n(\d+)\.left\.example", values.get("lfqdn", "")).group(1))
        assert values == form_values(form), f"the IPsec section mixes submissions:\n{text}"
    return gateconf, form


def check_after_boot(machine, floors):
    """Checks the booted device's settings; returns (gateconf, form) numbers."""
    names = set(machine.run(f"ls -a {SETTINGS_FOLDER}").split())
    # The writers' lock file stays; a copy of the settings must not.
    assert names <= {".", "..", "lost+found", "nvram.ini", ".nvram.ini.lock"}, f"left in the folder: {names}"
    text = machine.run(f"cat {SETTINGS}")
    got = saved_numbers(text)
    for what, number, floor in zip(("gateconf save", "form submission"), got, floors):
        assert number >= floor, f"{what} {number} on disk, older than {floor}, the last one read or reported saved:\n{text}"
    return got


class FormSaver(threading.Thread):
    """Submits numbered forms until the device is gone; `reported` is the
    number of the last one whose page said it was saved."""

    def __init__(self, port, login, first):
        super().__init__(daemon=True)
        self.port, self.login, self.next, self.reported = port, login, first, 0
        self.action = form_action(port, login)

    def run(self):
        while True:
            try:
                status, page = submit(self.port, self.action, form_values(self.next), self.login,
                                      timeout=10)
            except (OSError, http.client.HTTPException):
                return   # the power is cut
            if status == 200 and SAVED in page:
                self.reported = self.next
            self.next += 1


def start_gateconf_saves(machine, first):
    """Runs numbered `gateconf set serial` saves at the console, each one
    reported there once it has returned success."""
    machine.run(f"( n={first}; while :; do gateconf set serial port=$(({GATECONF_PORT_BASE} + n))"
                f" >/dev/null 2>&1 && echo \"@@gateconf saved $n@@\"; n=$((n + 1)); done ) &")


def last_gateconf_reported(machine):
    found = re.findall(rb"@@gateconf saved (\d+)@@", machine.console.transcript)
    return max(map(int, found), default=0)


def cut_a_factory_reset(new_machine, machine, disk, rng):
    """A factory reset (the button held 11 s: pinwarden deletes the file and
    reboots), then a cut while the device shuts down, reboots or writes the
    factory file; the next boot holds the factory file and nothing else.
    Returns the cut moment."""
    machine.console.send(b"button long\n")
    machine.console.expect(rb"device: reboot requested \(caught by init\)", 60)
    delay = rng.uniform(*RESET_CUT_AFTER)
    time.sleep(delay)
    machine.cut_power()
    check = new_machine(disk)
    console = check.boot()
    assert check.run(f"cat {SETTINGS}") == FACTORY_FILE, console
    check_after_boot(check, (0, 0))
    check.stop()
    return f"reset+{delay:.1f}s"


def cut_saves(machine, rng, first):
    """Saves through both writers, cuts the power at a random moment;
    returns the cut moment and the last saves reported (gateconf, form)."""
    saver = FormSaver(machine.web_port, login_of(machine.run), first)
    start_gateconf_saves(machine, first)
    saver.start()
    delay = rng.uniform(*CUT_AFTER)
    machine.console.read_for(delay)
    machine.cut_power()
    saver.join(30)
    assert not saver.is_alive(), "the form saver did not notice the cut"
    return delay, (last_gateconf_reported(machine), saver.reported)


def keep_disk(disk):
    """A copy of a disk that a cut left, outside the test's folder, for a look
    with e2fsck or a boot."""
    kept = Path(tempfile.mkdtemp(prefix="device-power-cut-", dir="/tmp")) / "settings.img"
    shutil.copyfile(disk, kept)
    return kept


def boot_after_recovery_crash(new_machine, machine, before, figures):
    """The device's kernel (6.1, i386, under TCG) now and then crashes while
    it replays the journal a cut left (twice in about 150 boots), on a journal
    that e2fsck replays without a complaint and that the same kernel replays
    at the next boot: a fault of that kernel, not of the saves. The disk is
    kept and counted, and the device booted once more, so that the saves are
    still checked."""
    machine.cut_power()
    figures["kernel crashes"].append(str(keep_disk(before)))
    again = new_machine(machine.disk)
    again.boot()
    return again


def run_chain(new_machine, disk, rng, rounds):
    """Rounds of boot, check, saves and a cut on one disk; the last round
    cuts a factory reset. Returns the chain's figures."""
    figures = {"cuts": 0, "boot": [], "copies removed": 0, "unreported landed": 0, "rounds": [],
               "kernel crashes": []}
    # What the next boot must find at least, per writer: the newer of what
    # the last boot read and the last save reported before the cut. A round
    # cut before any save was reported still holds the disk to what it had.
    floors = (0, 0)
    for number in range(1, rounds + 1):
        machine = new_machine(disk)
        before = disk.with_suffix(".before-boot")
        shutil.copyfile(disk, before)
        booted = time.monotonic()
        try:
            try:
                console = machine.boot()
            except GuestKernelCrash as crash:
                if "jbd2_journal_recover" not in str(crash):
                    raise
                machine = boot_after_recovery_crash(new_machine, machine, before, figures)
                console = machine.console.transcript.decode(errors="replace")
            figures["boot"].append(time.monotonic() - booted)
            figures["copies removed"] += console.count("a save cut off by a power cut")
            on_disk = check_after_boot(machine, floors)
        except AssertionError as error:
            raise AssertionError(f"round {number}: {error}\n--- the disk as the cut left it: "
                                 f"{keep_disk(before)}") from None
        figures["unreported landed"] += sum(got > floor for got, floor in zip(on_disk, floors))
        figures["cuts"] += 1
        if number == rounds:
            figures["rounds"].append(cut_a_factory_reset(new_machine, machine, disk, rng))
            return figures
        delay, reported = cut_saves(machine, rng, number * NUMBERS_PER_ROUND + 1)
        floors = tuple(max(read, said) for read, said in zip(on_disk, reported))
        figures["rounds"].append(f"{delay:.1f}s:{reported[0] % NUMBERS_PER_ROUND}+{reported[1] % NUMBERS_PER_ROUND}")
    return figures


def test_power_cuts_while_saving_leave_whole_current_settings(new_machine):
    seed = int(os.environ.get("DEVICE_POWER_CUT_SEED", time.time_ns() % 1_000_000))
    rounds = -(-SAVE_CUTS // CHAINS) + 1   # each chain's save cuts, then its reset cut
    print(f"\n== power cuts: {CHAINS} devices at once, {rounds} rounds each, seed {seed}"
          " (DEVICE_POWER_CUT_SEED replays the cut moments)")
    started = time.monotonic()
    with ThreadPoolExecutor(CHAINS) as pool:
        chains = [pool.submit(run_chain, new_machine, new_machine.work / f"settings{n}.img",
                              random.Random(seed + n), rounds) for n in range(CHAINS)]
        figures = [chain.result() for chain in chains]
    total = time.monotonic() - started
    boots = [t for f in figures for t in f["boot"]]
    print(f"== power cuts: {sum(f['cuts'] for f in figures)} cuts in {total:.0f} s, boots {min(boots):.1f}"
          f" to {max(boots):.1f} s; a writer's copy removed at boot after"
          f" {sum(f['copies removed'] for f in figures)} cuts; a save newer than the last reported"
          f" on disk after {sum(f['unreported landed'] for f in figures)} cuts")
    for n, f in enumerate(figures):
        print(f"== device {n} (cut moment:gateconf+form saves reported): {' '.join(f['rounds'])}")
    crashes = [kept for f in figures for kept in f["kernel crashes"]]
    if crashes:
        print(f"== the guest kernel crashed replaying the journal after {len(crashes)} cuts and replayed"
              f" it at the next boot; the disks as the cuts left them: {' '.join(crashes)}")
