#!/usr/bin/env python3
"""sergate's data path with loads on its status socket, side by side: none,
one and four silent reconnecting status clients, and a flood of status
requests. For each: network -> serial throughput, the one-way time of a
32-byte message network -> serial (p50/p99), and a 2000 datagrams/s UDP
stream's losses. Writes a Markdown table (and JSON) to --out."""

import argparse
import json
import os
import socket
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "tests/system")]

import phases  # noqa: E402
from bridges import Sergate, open_serial_pair  # noqa: E402
from sergate_net import net_record  # noqa: E402
from sergate_serial import RS232_SWITCH, settings  # noqa: E402
from simulated_device import Device  # noqa: E402
from status_clients import LoadProcess, SilentClients, StatusFlood  # noqa: E402

MIB = 1024 * 1024
SOCKET = "run/sergate/sergate.sock"
LOADS = [("none", None, 0), ("1 silent client", SilentClients, 1),
         ("4 silent clients", SilentClients, 4), ("status flood (4 askers)", StatusFlood, 4)]
FULL = {"bulk": 16 * MIB, "bulk_runs": 3, "probes": 300, "udp_rate": 2000, "udp_seconds": 10}
QUICK = {"bulk": 1 * MIB, "bulk_runs": 1, "probes": 20, "udp_rate": 2000, "udp_seconds": 1}


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def tcp_figures(workdir, load, count, plan):
    master, slave, path = open_serial_pair()
    bridge = Sergate(workdir, path, free_port(socket.SOCK_STREAM))
    bridge.start()
    try:
        if not phases.listening(bridge.port):
            raise RuntimeError("sergate does not listen")
        client = phases.connect(bridge.port)
        serial, network = phases.serial_end(master), phases.network_end(client)
        phases.sync(serial, network)
        running = LoadProcess(load, bridge.device.path(SOCKET), count) if load else None
        time.sleep(0.5)
        data = phases.pattern(plan["bulk"], "to serial")
        runs = [phases.transfer(bridge.pid, network, serial, data)
                for _ in range(plan["bulk_runs"])]
        times = phases.latencies([(network, serial)], plan["probes"])[0]
        served = 0
        if running:
            running.stop()
            served = running.count
        client.close()
        return {"mib_s": statistics.median(r["bytes"] / r["seconds"] / MIB for r in runs),
                "intact": all(r["intact"] for r in runs),
                "p50_ms": percentile(times, 0.5) / 1000, "p99_ms": percentile(times, 0.99) / 1000,
                "load_count": served}
    finally:
        bridge.stop()
        os.close(master)
        os.close(slave)


def udp_figures(workdir, load, count, plan):
    master, slave, path = open_serial_pair()
    workdir.mkdir(parents=True, exist_ok=True)
    device = Device(workdir)
    port = free_port(socket.SOCK_DGRAM)
    device.write_settings(settings(net_record(0, 0, port)))
    device.set_port_mode(*RS232_SWITCH)
    process = device.start("sergate", "-i", path)
    try:
        process.wait_for_line(r"^\d+$", timeout=20)  # the socket's descriptor, once bound
        running = LoadProcess(load, device.path(SOCKET), count) if load else None
        time.sleep(0.5)
        received = [0]
        stop = threading.Event()

        def read_line():
            os.set_blocking(master, False)
            end = phases.serial_end(master)
            while not stop.is_set() or end.wait(False, 0.5):
                if end.wait(False, 0.1):
                    received[0] += len(phases._nonblocking(end.read, 65536) or b"")

        reader = threading.Thread(target=read_line, daemon=True)
        reader.start()
        datagram = b"%031d\n" % 0
        total = plan["udp_rate"] * plan["udp_seconds"]
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sender:
            started = time.monotonic()
            for i in range(total):
                due = started + i / plan["udp_rate"]
                pause = due - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
                sender.sendto(datagram, ("127.0.0.1", port))
        time.sleep(1.0)
        stop.set()
        reader.join(10)
        if running:
            running.stop()
        status = device.run("gateconf", "status", "--json")
        dropped = json.loads(status.stdout)["network_dropped"] if status.returncode == 0 else None
        return {"datagrams": total, "lost": total - received[0] // len(datagram),
                "network_dropped": dropped}
    finally:
        device.close()
        os.close(master)
        os.close(slave)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--out", type=Path, default=Path("build/bench"))
    parser.add_argument("--target", type=Path, default=Path("build/i686"))
    args = parser.parse_args()
    os.environ.setdefault("GATEWAY_BIN_DIR", str((args.target / "bin").resolve()))
    plan = QUICK if args.quick else FULL
    results = {}
    with tempfile.TemporaryDirectory(prefix="status-bench-") as work:
        for n, (label, load, count) in enumerate(LOADS):
            print(f"-- {label}", flush=True)
            results[label] = {**tcp_figures(Path(work) / f"tcp{n}", load, count, plan),
                              **udp_figures(Path(work) / f"udp{n}", load, count, plan)}
    rows = ["| status load | net→serial MiB/s | net→serial p50 ms | p99 ms | "
            f"UDP {plan['udp_rate']}/s lost | network_dropped | load served |",
            "|---|---|---|---|---|---|---|"]
    for label, f in results.items():
        rows.append(f"| {label} | {f['mib_s']:.1f}{'' if f['intact'] else ' (NOT INTACT)'} | "
                    f"{f['p50_ms']:.3f} | {f['p99_ms']:.3f} | {f['lost']} of {f['datagrams']} | "
                    f"{f['network_dropped']} | {f['load_count']} |")
    table = "\n".join(rows)
    print(table)
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "status_load.md").write_text(table + "\n")
    (args.out / "status_load.json").write_text(json.dumps(results, indent=1))
    return 0 if all(f["intact"] for f in results.values()) else 1


if __name__ == "__main__":
    sys.exit(main())
