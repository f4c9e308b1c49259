#!/usr/bin/env python3
"""The field phase of the bench: real clients from Debian (pymodbus, mbpoll,
gpsd and gpspipe, nc, socat, asyncio) against sergate, with the presets of
its "[Link]" section, side by side with socat and ser2net, each on its own
pseudo-terminal with a device on the line. Prints each goal with sergate's
figure, the limit from the same run and whether it holds; writes the table
to field.md and the figures to field.json."""

import argparse
import datetime
import json
import os
import signal
import sys
import tempfile
import threading
import time
import traceback
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "tests/system")]

import field_report  # noqa: E402
import field_scenarios  # noqa: E402
from run import machine, version  # noqa: E402

# Seconds (or counts) of each scenario; the gpsd stream's length is an option.
FULL = {"modbus_s": 60, "timeout_polls": 150, "mbpoll_s": 20, "b2b_s": 60,
        "latency_samples": 300, "half_close_rounds": 6, "pollers": 20, "uploads": 5,
        "reconnect_s": 60, "gps_s": 400, "gps_10hz_s": 30, "udp_runs": 20, "udp_default_runs": 5}
QUICK = {"modbus_s": 2, "timeout_polls": 10, "mbpoll_s": 2, "b2b_s": 2, "latency_samples": 10,
         "half_close_rounds": 1, "pollers": 3, "uploads": 1, "reconnect_s": 2, "gps_s": 4,
         "gps_10hz_s": 2, "udp_runs": 1, "udp_default_runs": 0}

# Scenarios that share no line run in lanes at once: the long gpsd stream
# beside the rest. The latency comes first in its lane, while the other
# lanes are light; the 10 Hz gpsd delay last in its, after the heavy ones.
LANES = ((field_scenarios.gps_tcp,),
         (field_scenarios.latency, field_scenarios.modbus),
         (field_scenarios.half_close, field_scenarios.reconnect_and_upload,
          field_scenarios.gps_udp))


def run_lanes(workdir, plan):
    scenarios, failures = {}, []

    def lane(steps):
        for step in steps:
            try:
                scenarios.update(step(workdir, plan))
            except Exception as error:  # a lane's failure is reported, the others go on
                failures.append(f"{step.__name__}: {error!r}\n{traceback.format_exc()}")
                return

    threads = [threading.Thread(target=lane, args=(steps,), daemon=True) for steps in LANES]
    for thread in threads:
        thread.start()
    # Each scenario bounds its own waits; this is the bound on the whole.
    deadline = time.monotonic() + plan["gps_s"] + 3600
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()))
        if thread.is_alive():
            failures.append("a lane did not finish within its bound")
    return scenarios, failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="seconds of each: a smoke run")
    parser.add_argument("--gps-seconds", type=float,
                        help=f"length of the 1 Hz gpsd stream (default {FULL['gps_s']} s, "
                             f"{QUICK['gps_s']} s with --quick)")
    parser.add_argument("--out", type=Path, default=Path("build/bench"))
    args = parser.parse_args()
    plan = dict(QUICK if args.quick else FULL)
    if args.gps_seconds:
        plan["gps_s"] = args.gps_seconds
    args.out.mkdir(parents=True, exist_ok=True)

    started = time.monotonic()
    results = {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "machine": {**machine(), "load_before": "%.1f" % os.getloadavg()[0]},
        "versions": ", ".join([version(["ser2net", "-v"]), version(["socat", "-V"]),
                               version(["gpsd", "-V"]),
                               "mbpoll " + version(["dpkg-query", "-W", "-f=${Version}", "mbpoll"]),
                               "pymodbus " + version(["dpkg-query", "-W", "-f=${Version}",
                                                    "python3-pymodbus"])]),
        "sergate": version(["git", "describe", "--always", "--dirty"]),
        "plan": plan,
    }
    # A SIGTERM ends the run as Ctrl-C does: whatever still runs is stopped.
    signal.signal(signal.SIGTERM, signal.default_int_handler)
    with tempfile.TemporaryDirectory(prefix="bench-field-") as scratch:
        try:
            scenarios, failures = run_lanes(Path(scratch), plan)
        finally:
            field_scenarios.stop_everything()
    results.update(scenarios=scenarios, failures=failures, seconds=time.monotonic() - started)
    results["machine"]["load_after"] = "%.1f" % os.getloadavg()[0]
    results["goals"] = field_report.goals(scenarios, plan)
    (args.out / "field.json").write_text(json.dumps(results, indent=1) + "\n")
    table = field_report.markdown(results)
    (args.out / "field.md").write_text(table)
    print(table)
    if failures:
        print("field phase failed (the table has what ran):\n" + "\n".join(failures),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
