"""./dev demo's simulated device comes up, prints its endpoints, and leaves
nothing behind when stopped."""

import os
import re
import signal
import subprocess
from pathlib import Path

import pytest

from conftest import BIN_DIR, RUNNER, wait_until

DEMO = Path(__file__).resolve().parents[1] / "demo.sh"


def processes_under(root):
    """Processes whose command line names the demo's device root."""
    found = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                if root in (entry / "cmdline").read_bytes().decode(errors="replace"):
                    found.append(int(entry.name))
            except OSError:
                pass
    return found


@pytest.mark.parametrize("stop_signal", [signal.SIGINT, signal.SIGTERM])
def test_demo_starts_prints_endpoints_and_cleans_up(tmp_path, stop_signal):
    out_path = tmp_path / "demo.out"
    env = dict(os.environ, GATEWAY_RUNNER=" ".join(RUNNER))
    with open(out_path, "wb") as out:
        demo = subprocess.Popen(["bash", str(DEMO), str(BIN_DIR.parent)], stdout=out,
                                stderr=subprocess.STDOUT, env=env, start_new_session=True)
    try:
        text = wait_until(lambda: (t := out_path.read_text()) and "Ctrl-C" in t and t, 20,
                          what="the demo's endpoints")
        root = re.search(r"running under (\S+)", text).group(1)
        assert "nc 127.0.0.1 60000" in text
        assert re.search(r"/dev/ttyUSER", text)
        log = Path(root) / "sergate.log"
        wait_until(lambda: log.exists() and "Serial iptions" in log.read_text(), 20,
                   what="sergate started on the demo device")
        os.kill(demo.pid, stop_signal)
        demo.wait(timeout=20)
        assert not Path(root).exists()
        wait_until(lambda: not processes_under(root), 10, what="demo processes gone")
    finally:
        if demo.poll() is None:
            os.killpg(demo.pid, signal.SIGKILL)
            demo.wait(timeout=10)
