"""Fixtures of the system tests: a fresh simulated device per test, whose
programs are stopped and checked for sanitizer reports when the test ends."""

import pytest

from simulated_device import (BIN_DIR, BOUND_S, GPIO_LINES, LIB_DIR, RUNNER, SANITIZER_REPORT,  # noqa: F401
                              SERIAL_TCP_SERVER, SETTINGS, SLOWDOWN, STATUS, Device,
                              status_record, text_of, wait_until)


@pytest.fixture
def device(tmp_path):
    root = tmp_path / "device root"   # a blank in the root proves paths are quoted
    root.mkdir()
    dev = Device(root)
    yield dev
    dev.close()
    # A sanitizer's report fails the test even when the program carried on.
    for process in dev.processes:
        report = SANITIZER_REPORT.search(process.stderr())
        if report:
            pytest.fail(f"{process.err_path.name}: sanitizer report\n"
                        + process.stderr()[report.start():report.start() + 4000])
