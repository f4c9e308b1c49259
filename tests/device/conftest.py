"""Fixtures of the device tier: the emulated device booted once per session,
saved, and restored for each test, so every test starts from the same booted
device (sergate serving ttyS1 as a TCP server on port 60000, pinwarden
watching the button, httpd serving the IPsec form).

GATEWAY_DEVICE_IMAGE names the folder build_image.py wrote (`./dev` sets it).
A missing image or QEMU fails the tier: it never skips.
"""

import itertools
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "device"))

from machine import Machine  # noqa: E402

from guest import Guest  # noqa: E402

IMAGE = Path(os.environ.get("GATEWAY_DEVICE_IMAGE", ROOT / "build/device"))


def short_dir(prefix):
    # Unix socket paths must stay under 108 bytes: pytest's tmp_path may not.
    return Path(tempfile.mkdtemp(prefix=prefix, dir="/tmp"))


@pytest.fixture(scope="session")
def device_image():
    """The image folder, checked: a missing file or QEMU fails the tier."""
    for name in ("vmlinuz", "initramfs.cpio", "settings.factory.img"):
        if not (IMAGE / name).exists():
            pytest.fail(f"no device image in {IMAGE} ({name} missing): build it with "
                        f"device/build_image.py (./dev test does)", pytrace=False)
    if not shutil.which("qemu-system-i386"):
        pytest.fail("qemu-system-i386 is not installed (Debian package qemu-system-x86)", pytrace=False)
    return IMAGE


@pytest.fixture(scope="session")
def saved_device(device_image):
    """Boots the device once, waits until sergate answers on ttyS1, and saves
    the machine (its memory, and its disk beside it). Yields the state file."""
    work = short_dir("device-boot-")
    machine = Machine(device_image, work, append="device.console=control")
    started = time.monotonic()
    try:
        log = machine.boot()
        booted = time.monotonic() - started
        guest = Guest(machine)
        guest.wait_until_sergate_answers()
        ready = time.monotonic() - started
        print(f"\n== device booted in {booted:.1f} s, sergate serving after {ready:.1f} s")
        for line in log.splitlines():
            if line.startswith("device: "):
                print("== " + line)
        state = work / "booted.state"
        machine.save(state)
        print(f"== saved the booted device in {time.monotonic() - started - ready:.1f} s "
              f"({state.stat().st_size // 1024} KiB)")
    except BaseException:
        print(machine.console.transcript.decode(errors="replace")[-4000:] if machine.console else "")
        machine.stop()
        raise
    yield state
    shutil.rmtree(work, ignore_errors=True)


@pytest.fixture
def guest(saved_device):
    """A device restored from the saved state, stopped when the test ends."""
    work = short_dir("device-")
    machine = Machine(IMAGE, work, append="device.console=control")
    try:
        machine.restore(saved_device)
        yield Guest(machine)
    finally:
        machine.stop()
        shutil.rmtree(work, ignore_errors=True)


@pytest.fixture
def new_machine(device_image):
    """Makes machines that boot from nothing on a settings disk the test
    names (`new_machine(disk)`), as a power-up of the device does; stops
    every one of them when the test ends."""
    work = short_dir("device-fresh-")
    made = []
    numbers = itertools.count()   # threads may make machines at once

    def make(disk):
        machine = Machine(device_image, work / f"m{next(numbers)}", append="device.console=control", disk=disk)
        made.append(machine)
        return machine

    make.work = work
    try:
        yield make
    finally:
        for machine in made:
            machine.stop()
        shutil.rmtree(work, ignore_errors=True)
