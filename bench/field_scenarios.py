"""The field scenarios: each starts fresh bridges side by side (sergate with
a preset of its "[Link]" section, socat and ser2net, each on its own
pseudo-terminal), puts a device on each line and runs real clients against
each bridge at once. Every process is stopped on the way out, failure
included."""

import contextlib
import os
import subprocess
import threading
import time
from concurrent.futures import ThreadPoolExecutor

import field_clients
import field_gps
import phases
from bridges import Ser2net, Sergate, Socat, link_section, open_serial_pair
from field_devices import Answerer, Drain, ModbusMeter, NmeaFeeder, nmea
from run import Link
from sergate_net import LO_WAN, net_record
from sergate_serial import RS232_SWITCH, settings
from simulated_device import Device

# The presets of docs/settings.md.
MODBUS = {"packet_end_ms": "auto", "half_close_grace_ms": "3000"}
STREAM = {"packet_end_ms": "5", "idle_counts_sent": "1", "udp_first_datagram": "0"}
TERMINAL = {"packet_end_ms": "100", "idle_timeout_s": "0"}
PRESETS = {"Modbus": MODBUS, "stream": STREAM, "terminal": TERMINAL}
# The gap `auto` gives at 115200 8N1: 3.5 characters are 0.3 ms, the floor 2 ms.
MODBUS_GAP_MS = 2.0

PEERS = {"socat": lambda *args: Socat(*args, fork=True),
         "ser2net": lambda *args: Ser2net(*args, tuned=False)}


def with_preset(name):
    """sergate with one preset, and the two peers."""
    return {f"sergate, {name} preset": lambda *args: Sergate(*args, link=PRESETS[name]),
            **PEERS}


# What runs now (bridges, gpsd, senders), each with the call that stops it:
# a scenario stops its own on the way out, and stop_everything() stops what
# is left when the run is cut short.
_RUNNING = {}
_RUNNING_LOCK = threading.Lock()


@contextlib.contextmanager
def running(thing, stop):
    """`thing` stopped by `stop` on the way out, or by stop_everything(),
    whichever comes first."""
    with _RUNNING_LOCK:
        _RUNNING[id(thing)] = stop
    try:
        yield thing
    finally:
        with _RUNNING_LOCK:
            stop = _RUNNING.pop(id(thing), None)
        if stop is not None:
            stop()


def stop_everything():
    with _RUNNING_LOCK:
        stops = list(_RUNNING.values())
        _RUNNING.clear()
    for stop in stops:
        try:
            stop()
        except (OSError, subprocess.SubprocessError):
            pass


def side_by_side(workdir, bridges, scenario, together=False):
    """Runs `scenario` on fresh bridges: on each line at once in threads, or,
    `together`, once with every line (for phases that take turns)."""
    with contextlib.ExitStack() as stack:
        links = []
        for name, make in bridges.items():
            link = Link(name, make, workdir)
            links.append(stack.enter_context(running(link, link.close)))
            link.start()
        if together:
            return dict(zip(bridges, scenario(links)))
        with ThreadPoolExecutor(len(links)) as pool:
            return dict(zip(bridges, pool.map(scenario, links)))


def modbus(workdir, plan):
    out = {}
    for key, run in (
            ("modbus_10hz", lambda port: field_clients.modbus_polls(
                port, requests=plan["modbus_s"] * 10, interval=0.1)),
            ("modbus_timeout", lambda port: field_clients.modbus_polls(
                port, requests=plan["timeout_polls"], interval=0.1, timeout=0.1)),
            ("mbpoll", lambda port: field_clients.mbpoll(
                port, workdir / f"mbpoll-{port}", plan["mbpoll_s"])),
            ("modbus_back_to_back", lambda port: field_clients.modbus_polls(
                port, seconds=plan["b2b_s"]))):
        print(f"-- {key}", flush=True)

        def scenario(link, run=run):
            with ModbusMeter(link.master):
                return run(link.bridge.port)
        out[key] = side_by_side(workdir / key, with_preset("Modbus"), scenario)
    return out


def latency(workdir, plan):
    """Serial -> network, 10-byte frames, the bridges taking turns."""
    print("-- latency of a 10-byte frame, serial -> network", flush=True)

    def scenario(links):
        for link in links:
            link.connect()
        times = phases.latencies([(l.serial, l.network) for l in links],
                                 plan["latency_samples"], size=10)
        return [{"us": t} for t in times]
    return {"latency_10b": side_by_side(workdir / "latency", with_preset("Modbus"), scenario,
                                        together=True)}


def half_close(workdir, plan):
    out = {}
    print("-- half-closing clients, a device answering after 1.2 s", flush=True)

    def answered(link):
        with Answerer(link.master, 1.2):
            return field_clients.half_closers(link.bridge.port, plan["half_close_rounds"])
    out["half_close"] = side_by_side(workdir / "half-close", with_preset("Modbus"), answered)
    print("-- half-closing pollers every 1.2 s, a device answering after 1.5 s", flush=True)

    def polled(link):
        with Answerer(link.master, 1.5):
            return field_clients.pollers(link.bridge.port, plan["pollers"], 1.2)
    bridges = {f"sergate, {name} preset": (lambda *a, link=link: Sergate(*a, link=link))
               for name, link in PRESETS.items()}
    bridges.update({"sergate, defaults": Sergate, **PEERS})
    out["pollers"] = side_by_side(workdir / "pollers", bridges, polled)
    return out


def reconnect_and_upload(workdir, plan):
    out = {}
    print("-- a job client: 200 KiB, closed with unread data", flush=True)

    for key, acknowledged in (("upload", False), ("upload_acknowledged", True)):
        def uploads(link, acknowledged=acknowledged):
            with Drain(link.master) as drain:
                runs = [field_clients.upload(link.bridge.port, link.master, drain, acknowledged)
                        for _ in range(plan["uploads"])]
            return {"runs": runs}
        out[key] = side_by_side(workdir / key, with_preset("Modbus"), uploads)
    print(f"-- connect, send, close, reconnect at once, {plan['reconnect_s']} s", flush=True)

    def reconnects(link):
        with Drain(link.master):
            return field_clients.reconnects(link.bridge.port, plan["reconnect_s"])
    out["reconnect"] = side_by_side(workdir / "reconnect", with_preset("Modbus"), reconnects)
    return out


# A sentence sent until the reader shows the stream flows; never counted.
WARM_UP = nmea("GPGGA,235959.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,")
WARM_UP_S = 30.0


def _flowing(master, pipe, bound=WARM_UP_S):
    """Sends the warm-up sentence every 0.2 s until gpspipe prints it: the
    bridge has its client and gpsd reads (sergate takes serial bytes as AT
    commands until it has a client)."""
    deadline = time.monotonic() + bound
    while time.monotonic() < deadline:
        os.write(master, WARM_UP)
        time.sleep(0.2)
        if any(line == WARM_UP for _, line in pipe.lines):
            time.sleep(0.3)
            return True
    return False


@contextlib.contextmanager
def _gpsd_and_pipe(workdir, source):
    """gpsd on `source`, and gpspipe -r on it."""
    gpsd = field_gps.Gpsd(workdir, source)
    with running(gpsd, gpsd.stop):
        gpsd.start()
        pipe = field_gps.Pipe(gpsd.port)
        with running(pipe, pipe.stop):
            pipe.start()
            yield gpsd, pipe


def _gps_stream(workdir, master, source, seconds, per_second):
    with _gpsd_and_pipe(workdir, source) as (_, pipe):
        if not _flowing(master, pipe):
            return {"sent": 0, "received": 0, "delays_ms": [], "longest_silence_s": 0.0,
                    "flowing": False}
        pipe.lines.clear()
        feeder = NmeaFeeder(master, seconds, per_second)
        feeder.start()
        feeder.join(seconds + field_gps.READY_S)
        feeder.stopping.set()
        pipe.wait_for(len(feeder.sent), bound=5.0)
        return {**field_gps.receipt(feeder.sent, list(pipe.lines)), "flowing": True}


def gps_tcp(workdir, plan):
    """gpsd tcp:// on each bridge with the stream preset: 1 Hz for the
    given seconds, then 10 Hz."""
    out = {}
    for key, seconds, per_second in (("gps_1hz", plan["gps_s"], 1),
                                     ("gps_10hz", plan["gps_10hz_s"], 10)):
        print(f"-- gpsd tcp://, {per_second} Hz for {seconds} s", flush=True)

        def scenario(link, key=key, seconds=seconds, per_second=per_second):
            return _gps_stream(link.workdir / key, link.master,
                               f"tcp://127.0.0.1:{link.bridge.port}", seconds, per_second)
        out[key] = side_by_side(workdir / key, with_preset("stream"), scenario)
    return out


def _udp_sender(workdir, serial_path, kind, link, gpsd):
    """sergate's UDP client mode towards gpsd, or socat doing the same; with
    the call that stops it."""
    if kind == "socat":
        sender = subprocess.Popen(["socat", f"FILE:{serial_path},raw,echo=0",
                                   f"UDP-SENDTO:127.0.0.1:{gpsd.udp_port}"],
                                  stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        return sender, lambda: (sender.kill(), sender.wait(field_gps.STOP_S))
    device = Device(workdir / "device root")
    record = net_record(1, 0, gpsd.udp_port, host="127.0.0.1", src_port=0)
    device.write_settings(settings(record) + "[WAN]\nmode=0\n" + link_section(link))
    device.path("var/volatile/wwan.info").write_text(LO_WAN)
    device.set_port_mode(*RS232_SWITCH)
    device.start("sergate", "-i", serial_path)
    return device, device.close


def _udp_run(workdir, kind, link):
    """One run: gpsd on udp://, then the sender; complete when the warm-up
    and ten counted sentences reach gpspipe."""
    master, slave, serial_path = open_serial_pair()
    try:
        with _gpsd_and_pipe(workdir, "udp://127.0.0.1:{udp}") as (gpsd, pipe):
            time.sleep(0.3)  # gpspipe has asked gpsd to watch
            with running(*_udp_sender(workdir, serial_path, kind, link, gpsd)):
                if not _flowing(master, pipe):
                    return False
                feeder = NmeaFeeder(master, 1.0, 10, first=100)
                feeder.start()
                feeder.join(field_gps.READY_S)
                pipe.wait_for(len(feeder.sent) + 1, bound=5.0)
                return field_gps.receipt(feeder.sent, list(pipe.lines))["received"] == 10
    finally:
        os.close(master)
        os.close(slave)


def gps_udp(workdir, plan):
    """gpsd udp:// fed by sergate's UDP client with the stream preset (no
    first datagram), by sergate with the defaults, and by socat: runs of a
    fresh gpsd and sender each, the three at once."""
    print(f"-- gpsd udp://, {plan['udp_runs']} runs", flush=True)
    senders = {"sergate, stream preset": ("sergate", STREAM, plan["udp_runs"]),
               "sergate, defaults": ("sergate", {}, plan["udp_default_runs"]),
               "socat": ("socat", None, plan["udp_runs"])}
    senders = {name: sender for name, sender in senders.items() if sender[2]}
    complete = {name: [] for name in senders}
    for n in range(plan["udp_runs"]):
        runs = [(name, kind, link) for name, (kind, link, count) in senders.items() if n < count]
        with ThreadPoolExecutor(len(runs)) as pool:
            done = pool.map(lambda run: _udp_run(workdir / f"udp {n} {run[0]}", *run[1:]), runs)
            for (name, _, _), ok in zip(runs, done):
                complete[name].append(ok)
    return {"gps_udp": {name: {"complete": sum(runs), "runs": len(runs)}
                        for name, runs in complete.items()}}
