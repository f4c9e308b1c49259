"""The field phase's figures as a Markdown table, and each goal with sergate's
figure, the limit from the same run and whether it holds."""

from field_scenarios import MODBUS_GAP_MS
from report import percentile

SOCAT, SER2NET = "socat", "ser2net"


def _sergate(figures):
    """The scenario's first column: sergate with the goal's preset."""
    return next(iter(figures))


def _ms_percentiles(values_ms):
    if not values_ms:
        return None, None
    return percentile(values_ms, 50), percentile(values_ms, 99)


def _latency_ms(cell):
    return _ms_percentiles([us / 1000 for us in cell["us"]])


def _upload_cell(cell):
    arrived = [r["arrived"] for r in cell["runs"]]
    intact = all(r["intact"] for r in cell["runs"])
    return (f"{min(arrived):,} to {max(arrived):,} of {cell['runs'][0]['sent']:,} B"
            f" (runs: {len(arrived)}){'' if intact else ', not in order'}")


def _ms(value):
    return "–" if value is None else f"{value:.2f}"


# Each row: scenario key, label, how a cell reads.
ROWS = (
    ("modbus_10hz", "pymodbus RTU over TCP, 10 Hz on one connection: correct / requests",
     lambda c: f"{c['correct']}/{c['requests']}"),
    ("modbus_timeout", "pymodbus, response timeout 0.10 s, 10 Hz: correct / requests",
     lambda c: f"{c['correct']}/{c['requests']}"),
    ("mbpoll", "mbpoll -m rtu -o 0.1 (virtual serial port, 10 Hz): answers / polls",
     lambda c: f"{c['answers']}/{c['requests']}, {c['timeouts']} timeouts"),
    ("modbus_back_to_back", "pymodbus, back to back: correct answers (per s)",
     lambda c: f"{c['correct']:,} ({c['correct'] / c['seconds']:,.1f})"),
    ("latency_10b", "serial → network, 10-byte frame: p50 / p99, ms",
     lambda c: "{} / {}".format(*map(_ms, _latency_ms(c)))),
    ("gps_1hz", "gpsd tcp://, 1 Hz (6 sentences a fix): received / sent, longest silence",
     lambda c: f"{c['received']}/{c['sent']}, {c['longest_silence_s']:.1f} s"),
    ("gps_10hz", "gpsd tcp://, 10 Hz: received / sent, delay p50 / p99, ms",
     lambda c: "{}/{}, {} / {}".format(c["received"], c["sent"],
                                       *map(_ms, _ms_percentiles(c["delays_ms"])))),
    ("gps_udp", "gpsd udp://: complete runs",
     lambda c: f"{c['complete']}/{c['runs']}"),
    ("half_close", "half-closing clients (nc -N, socat -t 3, asyncio), device 1.2 s: answered",
     lambda c: f"{c['answered']}/{c['clients']}"),
    ("pollers", "half-closing pollers every 1.2 s, device 1.5 s: own / wrong answers, of pollers",
     lambda c: f"{c['own']} / {c['wrong']}, of {c['pollers']}"),
    ("reconnect", "connect, send, close, reconnect at once: per s, refused, stalls ≥ 1 s",
     lambda c: f"{c['per_s']:,.1f}, {c['refused']}, {c['stalls']} "
               f"(slowest {c['slowest_s']:.2f} s)"),
    ("upload", "job client, 200 KiB, closing at once with unread data: bytes on the line",
     _upload_cell),
    ("upload_acknowledged", "the same, closing once all is acknowledged: bytes on the line",
     _upload_cell),
)


def goals(r, plan):
    """[(goal, sergate's figure, limit, holds)], for the scenarios that ran."""
    out = []

    def goal(text, figure, limit, holds):
        out.append((text, figure, limit, bool(holds)))

    def me(key):
        return r[key][_sergate(r[key])]

    for key, label in (("modbus_10hz", "pymodbus 10 Hz on one connection"),
                       ("modbus_timeout", "pymodbus, 0.10 s response timeout")):
        if key in r:
            c = me(key)
            goal(f"{label}: every answer", f"{c['correct']}/{c['requests']}",
                 f"{c['requests']}/{c['requests']}", c["correct"] == c["requests"])
    if "mbpoll" in r:
        c = me("mbpoll")
        goal("mbpoll -o 0.1: no timeouts", f"{c['timeouts']} timeouts, {c['answers']} answers",
             "0", c["timeouts"] == 0 and c["errors"] == 0 and 0 < c["answers"] == c["requests"])
    if "modbus_back_to_back" in r:
        b2b = r["modbus_back_to_back"]

        def rate(name):
            return b2b[name]["correct"] / b2b[name]["seconds"]
        mine = rate(_sergate(b2b))
        goal("pymodbus back to back: answers per s ≥ ser2net", f"{mine:,.1f}",
             f"{rate(SER2NET):,.1f}", mine >= rate(SER2NET))
        goal("pymodbus back to back: answers per s ≥ ½ × socat", f"{mine:,.1f}",
             f"{rate(SOCAT) / 2:,.1f}", mine >= rate(SOCAT) / 2)
    if "latency_10b" in r:
        lat = r["latency_10b"]
        mine, socat = _latency_ms(lat[_sergate(lat)]), _latency_ms(lat[SOCAT])
        for i, name in enumerate(("p50", "p99")):
            limit = socat[i] + MODBUS_GAP_MS + 1.0
            goal(f"serial → network, 10-byte frame {name}, ms ≤ socat's + the "
                 f"{MODBUS_GAP_MS:g} ms gap + 1 ms", _ms(mine[i]), _ms(limit), mine[i] <= limit)
    if "gps_1hz" in r:
        c = me("gps_1hz")
        goal(f"gpsd 1 Hz for {plan['gps_s']:g} s, stream preset: every sentence",
             f"{c['received']}/{c['sent']}", f"{c['sent']}/{c['sent']}",
             c["flowing"] and c["received"] == c["sent"])
    if "gps_10hz" in r:
        c = me("gps_10hz")
        p99 = _ms_percentiles(c["delays_ms"])[1]
        goal("gpsd 10 Hz, stream preset: delay p99 < 10 ms", _ms(p99), "10.00",
             p99 is not None and p99 < 10 and c["received"] == c["sent"])
    if "gps_udp" in r:
        c = r["gps_udp"]["sergate, stream preset"]
        goal("gpsd udp://, first datagram off: complete in every run",
             f"{c['complete']}/{c['runs']}", f"{c['runs']}/{c['runs']}",
             c["complete"] == c["runs"])
    if "half_close" in r:
        c = me("half_close")
        goal("half-closing clients, 1.2 s device, 3 s grace: every answer",
             f"{c['answered']}/{c['clients']}", f"{c['clients']}/{c['clients']}",
             c["answered"] == c["clients"])
    for name, c in r.get("pollers", {}).items():
        if name.startswith("sergate"):
            goal(f"half-closing pollers, {name[len('sergate, '):]}: no answer to the wrong "
                 "client, the last one answered", f"{c['wrong']} wrong, last "
                 f"{'answered' if c['last_answered'] else 'not answered'}", "0 wrong, answered",
                 c["wrong"] == 0 and c["last_answered"])
    if "reconnect" in r:
        c, peer = me("reconnect"), r["reconnect"][SER2NET]
        goal("reconnect at once: connections per s ≥ ser2net", f"{c['per_s']:,.1f}",
             f"{peer['per_s']:,.1f}", c["per_s"] >= peer["per_s"])
        goal("reconnect at once: no 1 s stall", f"{c['stalls']} (slowest {c['slowest_s']:.2f} s)",
             "0", c["stalls"] == 0)
    if "upload" in r:
        c, socat = me("upload"), r["upload"][SOCAT]
        mine, limit = (sum(run["arrived"] for run in x["runs"]) for x in (c, socat))
        goal("job client closing at once: bytes on the line, all runs, ≥ socat's (what its "
             "kernel had taken)", f"{mine:,}", f"{limit:,}",
             mine >= limit and all(run["intact"] for run in c["runs"]))
    if "upload_acknowledged" in r:
        c = me("upload_acknowledged")
        goal("job client closing once all is acknowledged: all 200 KiB on the line, every run",
             _upload_cell(c), f"{c['runs'][0]['sent']:,} B each run",
             all(run["arrived"] == run["sent"] and run["intact"] for run in c["runs"]))
    return out


def markdown(results):
    r, m = results["scenarios"], results["machine"]
    lines = [f"Field run of {results['date']} on {m['cpu']} ({m['cores']} of {m['machine_cores']} "
             f"cores, load average {m['load_before']} before and {m['load_after']} after), Linux "
             f"{m['kernel']}; {results['versions']}; sergate {results['sergate']}; "
             f"{results['seconds']:.0f} s.", "",
             "| scenario | sergate with | sergate | socat | ser2net |", "|---|---|---|---|---|"]
    for key, label, cell in ROWS:
        figures = r.get(key)
        if not figures:
            continue
        me = _sergate(figures)
        peers = [cell(figures[name]) if name in figures else "n/a" for name in (SOCAT, SER2NET)]
        lines.append(f"| {label} | {me[len('sergate, '):]} | {cell(figures[me])} | "
                     + " | ".join(peers) + " |")
        for other in figures:
            if other.startswith("sergate") and other != me:
                lines.append(f"| | {other[len('sergate, '):]} | {cell(figures[other])} | | |")
    lines += ["", "| goal | sergate | limit from the same run | holds |", "|---|---|---|---|"]
    lines += [f"| {text} | {figure} | {limit} | {'yes' if holds else '**no**'} |"
              for text, figure, limit, holds in results["goals"]]
    return "\n".join(lines) + "\n"
