"""The benchmark keeps working: a quick pass of sergate and socat through
every phase, every transfer checked byte for byte, and the report written.
No figure is judged here; timing belongs to the benchmark itself."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import BIN_DIR, RUNNER

BENCH = Path(__file__).resolve().parents[2] / "bench/run.py"


@pytest.mark.skipif(bool(RUNNER), reason="the benchmark measures programs of the build machine")
@pytest.mark.skipif(shutil.which("socat") is None, reason="socat is not installed")
def test_quick_run_goes_through_every_phase(tmp_path):
    run = subprocess.run(
        [sys.executable, str(BENCH), "--quick", "--only", "sergate", "--only", "socat",
         "--out", str(tmp_path), "--target", str(BIN_DIR.parent)],
        capture_output=True, text=True, timeout=300,
        env={**os.environ, "GATEWAY_BIN_DIR": str(BIN_DIR)})
    assert run.returncode == 0, run.stdout[-3000:] + run.stderr[-3000:]

    results = json.loads((tmp_path / "bench.json").read_text())
    assert list(results["bridges"]) == ["sergate", "socat"]
    for name, figures in results["bridges"].items():
        assert figures["alive"], name
        for phase in ("to_serial", "to_network"):
            assert all(r["intact"] and r["cpu_ns"] > 0 for r in figures[phase]), (name, phase)
        for phase in ("slow_serial_reader", "slow_network_reader"):
            assert all(r["intact"] for r in figures[phase]), (name, phase)
        for phase in ("line_both", "line_to_network", "line_to_serial"):
            assert figures[phase]["intact"] and figures[phase]["cpu_ns"] > 0, (name, phase)
        assert figures["peak_rss_kib"] > 0
    # The 100 ms of silence before serial data leaves shows in its latency.
    assert min(min(r) for r in results["bridges"]["sergate"]["latency_to_network_us"]) >= 100000
    goals = {g["goal"]: g for g in results["summary"]["goals"]}
    assert goals["nothing lost or duplicated, any bridge, any phase"]["holds"]
    assert "| sergate | socat |" in (tmp_path / "bench.md").read_text()
