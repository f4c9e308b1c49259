#!/usr/bin/env python3
"""Measures sergate beside ser2net and socat, in one run on one machine, and
writes the figures as a Markdown table and as JSON.

Each bridge in turn gets a fresh pseudo-terminal pair (the serial line) and
one TCP client on loopback, and goes through the same phases: idle cost
without a client and with one, bulk transfers each way, one-way latency each
way, a slow reader on each side, then a serial line paced as a UART at
115200 baud, both ways and each way. sergate's UDP server and UDP client
are measured idle as well, on their own. Figures are medians over repetitions; the report compares them as
ratios, since absolute times differ from machine to machine."""

import argparse
import datetime
import json
import os
import platform
import socket
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

# The bench's own modules, and the simulated device and traffic helpers it
# shares with the system tests.
HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "tests/system")]

import footprint  # noqa: E402
import phases  # noqa: E402
import report  # noqa: E402
import udp_idle  # noqa: E402
from bridges import BRIDGES, open_serial_pair  # noqa: E402
from procstat import mapped_files, memory_kib  # noqa: E402
from simulated_device import SLOWDOWN  # noqa: E402

MIB = 1024 * 1024
# Seconds a bridge is left alone after starting or after its client came,
# before its idle cost is measured.
SETTLE = 1.0

# How much each phase moves and how often it is repeated.
FULL = {"bulk": 16 * MIB, "bulk_runs": 5, "probes_to_serial": 300, "probes_to_network": 100,
        "latency_runs": 3, "idle_seconds": 10.0, "idle_runs": 3, "slow": 4 * MIB,
        "slow_runs": 3, "line_seconds": 10.0}
# A smoke run that shows the bench still works, in seconds.
QUICK = {"bulk": 1 * MIB, "bulk_runs": 2, "probes_to_serial": 10, "probes_to_network": 5,
         "latency_runs": 2, "idle_seconds": 1.0, "idle_runs": 1, "slow": 256 * 1024,
         "slow_runs": 1, "line_seconds": 1.0}


# Starts of a bridge on a port another program took meanwhile, at most; and
# the bound on the wait for it to listen (reached only when it never does).
START_ATTEMPTS = 5
READY_S = 30.0
PORT_TAKEN = "address already in use"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Link:
    """One bridge with its own serial line (a pseudo-terminal pair) and one
    TCP client on loopback."""

    def __init__(self, name, make_bridge, workdir):
        self.name = name
        self.master, self.slave, self.serial_path = open_serial_pair()
        self.make_bridge = make_bridge
        self.workdir = workdir / name.replace(" ", "-")
        self.bridge = make_bridge(self.workdir, self.serial_path, free_port())
        self.client = None
        self.serial = self.network = None

    @property
    def pid(self):
        return self.bridge.pid

    def start(self):
        """The bridge runs and its own socket listens; no client yet. The port
        was free when picked; a bridge that finds it taken by then ends with
        "Address already in use" and starts again on another, a few times."""
        for _ in range(START_ATTEMPTS):
            self.bridge.start()
            if phases.listening(self.bridge.port, self.bridge.pid, self.bridge.running,
                                timeout=READY_S * SLOWDOWN):
                return
            taken = PORT_TAKEN in self.bridge.errors().lower()
            self.bridge.stop()
            if not taken:
                break
            self.bridge = self.make_bridge(self.workdir, self.serial_path, free_port())
        raise RuntimeError(f"{self.name} does not listen on port {self.bridge.port}\n"
                           + self.bridge.errors()[-2000:])

    def connect(self):
        self.client = phases.connect(self.bridge.port)
        self.serial = phases.serial_end(self.master)
        self.network = phases.network_end(self.client)
        phases.sync(self.serial, self.network)

    def close(self):
        if self.client is not None:
            self.client.close()
        self.bridge.stop()
        os.close(self.master)
        os.close(self.slave)


def measure(links, plan):
    """Every phase on every bridge. The bridges run side by side and take
    turns within each repetition, so a change in the machine's load during the
    run falls on all of them alike. The bridges are started and listening,
    with no client yet."""
    figures = {link.name: {"config": link.bridge.config} for link in links}

    def each(label, key, run, repeat, together=False):
        """`repeat` rounds of a phase: in each, the bridges one after the
        other, or all at once for the phases whose pace the bench sets."""
        print(f"-- {label}", flush=True)
        for _ in range(repeat):
            if together:
                with ThreadPoolExecutor(len(links)) as pool:
                    values = list(pool.map(run, links))
            else:
                values = [run(link) for link in links]
            for link, value in zip(links, values):
                figures[link.name].setdefault(key, []).append(value)

    pids = [link.pid for link in links]

    def idle(key, label):
        print(f"-- idle, {label}, {plan['idle_seconds']:g} s, all bridges at once", flush=True)
        for _ in range(plan["idle_runs"]):
            for link, value in zip(links, phases.idle(pids, plan["idle_seconds"])):
                figures[link.name].setdefault(key, []).append(value)

    # Without a client sergate is in command mode, the others wait in accept.
    time.sleep(SETTLE)
    idle("idle_no_client", "no client")
    for link in links:
        link.connect()
        figures[link.name]["rss_connected_kib"] = memory_kib(link.pid, "VmRSS")
    time.sleep(SETTLE)
    idle("idle", "a client connected")
    to_serial = phases.pattern(plan["bulk"], "to serial")
    to_network = phases.pattern(plan["bulk"], "to network")
    each("network → serial, bulk", "to_serial",
         lambda l: phases.transfer(l.pid, l.network, l.serial, to_serial), plan["bulk_runs"])
    each("serial → network, bulk", "to_network",
         lambda l: phases.transfer(l.pid, l.serial, l.network, to_network), plan["bulk_runs"])
    for key, label, way, samples in (
            ("latency_to_serial_us", "network → serial", lambda l: (l.network, l.serial),
             plan["probes_to_serial"]),
            ("latency_to_network_us", "serial → network", lambda l: (l.serial, l.network),
             plan["probes_to_network"])):
        print(f"-- {label}, latency, the bridges taking turns message by message", flush=True)
        for _ in range(plan["latency_runs"]):
            for link, times in zip(links, phases.latencies([way(l) for l in links], samples)):
                figures[link.name].setdefault(key, []).append(times)
    slow = phases.pattern(plan["slow"], "slow")
    each("slow serial reader, all bridges at once", "slow_serial_reader",
         lambda l: phases.transfer(l.pid, l.network, l.serial, slow, slow=True),
         plan["slow_runs"], together=True)
    each("slow network reader, all bridges at once", "slow_network_reader",
         lambda l: slow_network_reader(l, slow), plan["slow_runs"], together=True)
    for key, label, ways in (("line_both", "both ways", lambda l: [(l.serial, l.network),
                                                                    (l.network, l.serial)]),
                             ("line_to_network", "serial → network",
                              lambda l: [(l.serial, l.network)]),
                             ("line_to_serial", "network → serial",
                              lambda l: [(l.network, l.serial)])):
        print(f"-- 115200 baud line, {label}, {plan['line_seconds']:g} s, all bridges at once",
              flush=True)
        for link, value in zip(links, phases.paced_line([(l.pid, ways(l)) for l in links],
                                                        plan["line_seconds"])):
            figures[link.name][key] = value
    for link in links:
        figures[link.name].update({
            "peak_rss_kib": memory_kib(link.pid, "VmHWM"),
            "mapped_files": mapped_files(link.pid),
            "program": os.path.realpath(f"/proc/{link.pid}/exe"),
            "alive": link.bridge.running(),
        })
    return figures


def slow_network_reader(link, data):
    """The serial side sends while the client reads slowly. The client's
    receive buffer is kept small, so the bridge meets the backpressure instead
    of the kernel soaking it up."""
    link.client.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    return phases.transfer(link.pid, link.serial, link.network, data, slow=True)


def machine():
    cpu = next((line.split(":", 1)[1].strip() for line in open("/proc/cpuinfo")
                if line.startswith("model name")), platform.processor())
    # The cores the run may use (taskset narrows them), beside the machine's.
    return {"cpu": cpu, "cores": len(os.sched_getaffinity(0)), "machine_cores": os.cpu_count(),
            "kernel": platform.release(), "python": platform.python_version()}


def version(argv):
    try:
        out = subprocess.run(argv, capture_output=True, text=True, timeout=10)
        lines = (out.stdout + out.stderr).strip().splitlines()
        return next((line for line in lines if "version" in line), lines[0])
    except (OSError, IndexError, subprocess.TimeoutExpired):
        return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="small sizes: a smoke run")
    parser.add_argument("--only", action="append", choices=list(BRIDGES),
                        help="measure this bridge only (repeatable)")
    parser.add_argument("--out", type=Path, default=Path("build/bench"))
    parser.add_argument("--target", type=Path, default=Path("build/i686"),
                        help="the 32-bit build whose stripped size is reported")
    args = parser.parse_args()
    plan = QUICK if args.quick else FULL
    args.out.mkdir(parents=True, exist_ok=True)

    results = {
        "date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC"),
        "machine": machine(),
        "versions": {"ser2net": version(["ser2net", "-v"]), "socat": version(["socat", "-V"]),
                     "sergate": version(["git", "describe", "--always", "--dirty"])},
        "plan": plan,
        "bridges": {},
    }
    with tempfile.TemporaryDirectory(prefix="bench-") as scratch:
        links = [Link(name, make, Path(scratch)) for name, make in BRIDGES.items()
                 if not args.only or name in args.only]
        try:
            for link in links:
                print(f"== {link.name}: {link.bridge.config}", flush=True)
                link.start()
            results["bridges"] = measure(links, plan)
        finally:
            for link in links:
                link.close()
        if not args.only or "sergate" in args.only:
            results["sergate_udp_idle"] = udp_idle.measure(Path(scratch), plan, SETTLE)
        # While the scratch folder, which holds the floor loop, is still there.
        results["footprint"] = footprint.measure(args.target, results["bridges"])
    results["summary"] = report.summarise(results)
    (args.out / "bench.json").write_text(json.dumps(results, indent=1) + "\n")
    table = report.markdown(results)
    (args.out / "bench.md").write_text(table)
    print(table)
    return 0 if report.all_intact(results) else 1


if __name__ == "__main__":
    sys.exit(main())
