"""Turns the raw figures of a run into medians, goals and a Markdown report."""

import math
import statistics

MIB = 1024 * 1024
SERGATE = "sergate"


def percentile(values, q):
    """Nearest-rank percentile."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(q / 100 * len(ordered)) - 1)]


def bulk(runs):
    return {
        "mib_per_s": statistics.median(r["bytes"] / MIB / r["seconds"] for r in runs),
        "cpu_ms_per_mib": statistics.median(r["cpu_ns"] / 1e6 / (r["bytes"] / MIB) for r in runs),
        "intact": all(r["intact"] for r in runs),
    }


def latency(runs):
    return {"p50_us": statistics.median(percentile(r, 50) for r in runs),
            "p99_us": statistics.median(percentile(r, 99) for r in runs)}


def slow_reader(runs):
    """Every lost or duplicated byte of every run; the median of the rest."""
    return {"lost": sum(r["lost"] for r in runs),
            "duplicated": sum(r["duplicated"] for r in runs),
            "rss_growth_kib": statistics.median(r["rss_growth_kib"] for r in runs),
            "seconds": statistics.median(r["seconds"] for r in runs)}


def line(run):
    """A paced line: CPU ms and wake-ups (context switches) per second of line."""
    return {"cpu_ms_per_s": run["cpu_ns"] / 1e6 / run["seconds"],
            "wakeups_per_s": run["switches"] / run["seconds"],
            "intact": run["intact"]}


def idle(runs):
    return {"cpu_ms_per_s": statistics.median(r["cpu_ns"] / 1e6 / r["seconds"] for r in runs),
            "wakeups_per_s": statistics.median(r["switches"] / r["seconds"] for r in runs),
            "wan_cpu_ms_per_s": statistics.median(r["wan_cpu_ns"] / 1e6 / r["seconds"]
                                                  for r in runs)}


LINES = ("line_both", "line_to_network", "line_to_serial")


def summarise(results):
    summary = {}
    for name, f in results["bridges"].items():
        slow = f["slow_serial_reader"] + f["slow_network_reader"]
        summary[name] = {
            "to_serial": bulk(f["to_serial"]),
            "to_network": bulk(f["to_network"]),
            "latency_to_serial": latency(f["latency_to_serial_us"]),
            "latency_to_network": latency(f["latency_to_network_us"]),
            "peak_rss_kib": f["peak_rss_kib"],
            "idle_connected": idle(f["idle"]),
            "idle_no_client": idle(f["idle_no_client"]),
            **{key: line(f[key]) for key in LINES},
            "slow_serial_reader": slow_reader(f["slow_serial_reader"]),
            "slow_network_reader": slow_reader(f["slow_network_reader"]),
            "intact": (all(r["intact"] for r in f["to_serial"] + f["to_network"] + slow)
                       and all(f[key]["intact"] for key in LINES) and f["alive"]),
        }
    udp = {key: idle(runs) for key, runs in results.get("sergate_udp_idle", {}).items()}
    if udp:
        summary["sergate_udp_idle"] = udp
    summary["goals"] = goals(summary, results["footprint"]) if SERGATE in summary else []
    return summary


def goals(s, footprint):
    """Each goal: what is compared, sergate's figure, the limit from the peers
    measured in the same run, and whether it holds."""
    out = []

    def goal(text, value, limit):
        if limit is not None and value is not None:
            out.append({"goal": text, "sergate": value, "limit": limit, "holds": value <= limit})

    def peer(name, *keys):
        value = s.get(name)
        for key in keys:
            value = None if value is None else value[key]
        return value

    def scaled(value, factor):
        return None if value is None else value * factor

    out.append({"goal": "nothing lost or duplicated, any bridge, any phase",
                "sergate": s[SERGATE]["intact"], "limit": True,
                "holds": all(v["intact"] for k, v in s.items()
                             if k not in ("goals", "sergate_udp_idle"))})
    me = s[SERGATE]
    goal("network → serial: CPU ms per MiB ≤ socat", me["to_serial"]["cpu_ms_per_mib"],
         peer("socat", "to_serial", "cpu_ms_per_mib"))
    goal("network → serial: latency p50, µs ≤ socat", me["latency_to_serial"]["p50_us"],
         peer("socat", "latency_to_serial", "p50_us"))
    goal("serial → network: CPU ms per MiB ≤ 1.5 × socat", me["to_network"]["cpu_ms_per_mib"],
         scaled(peer("socat", "to_network", "cpu_ms_per_mib"), 1.5))
    goal("serial → network: CPU ms per MiB ≤ floor loop (255-byte reads)",
         me["to_network"]["cpu_ms_per_mib"], peer("floor loop", "to_network", "cpu_ms_per_mib"))
    goal("serial → network: CPU ms per MiB ≤ ½ × ser2net tuned", me["to_network"]["cpu_ms_per_mib"],
         scaled(peer("ser2net tuned", "to_network", "cpu_ms_per_mib"), 0.5))
    for key, label in (("idle_connected", "a client connected"),
                       ("idle_no_client", "no client (command mode)")):
        goal(f"idle, {label}: wake-ups per s ≤ 1", me[key]["wakeups_per_s"], 1.0)
        goal(f"idle, {label}: CPU ms per s ≤ ser2net", me[key]["cpu_ms_per_s"],
             peer("ser2net", key, "cpu_ms_per_s"))
        goal(f"idle, {label}: CPU ms per s apart from the WAN check every 10 s ≤ ser2net",
             me[key]["cpu_ms_per_s"] - me[key]["wan_cpu_ms_per_s"],
             peer("ser2net", key, "cpu_ms_per_s"))
    for key, label in (("udp_server", "UDP server"), ("udp_client", "UDP client")):
        if key in s.get("sergate_udp_idle", {}):
            goal(f"idle, {label} with its peer: wake-ups per s ≤ 1",
                 s["sergate_udp_idle"][key]["wakeups_per_s"], 1.0)
    for key, label in (("line_both", "both ways"), ("line_to_network", "serial → network"),
                       ("line_to_serial", "network → serial")):
        goal(f"115200 baud line, {label}: CPU ms per s ≤ socat", me[key]["cpu_ms_per_s"],
             peer("socat", key, "cpu_ms_per_s"))
    for name in ("socat", "ser2net", "ser2net tuned"):
        goal(f"peak resident memory, KiB ≤ ½ × {name}", me["peak_rss_kib"],
             scaled(peer(name, "peak_rss_kib"), 0.5))
    ser2net_disk = footprint["running"].get("ser2net", {}).get("with_libraries")
    goal("sergate + liborlune.so.1 (i686, stripped), bytes ≤ ¼ × ser2net with its libraries",
         footprint.get("sergate_with_orlune"), scaled(ser2net_disk, 0.25))
    return out


def all_intact(results):
    return all(v["intact"] for k, v in results["summary"].items()
               if k not in ("goals", "sergate_udp_idle"))


def _num(value, digits=1):
    if value is None:
        return "–"
    if isinstance(value, bool):
        return "yes" if value else "**no**"
    if isinstance(value, int) or abs(value) >= 100:
        return f"{value:,.0f}"
    return f"{value:.{digits}f}"


def _kib(size):
    return "–" if size is None else f"{size / 1024:,.0f} KiB"


def markdown(results):
    s, plan, fp = results["summary"], results["plan"], results["footprint"]
    names = list(results["bridges"])
    m = results["machine"]
    lines = [
        f"Run of {results['date']} on {m['cpu']} ({m['cores']} of {m['machine_cores']} cores), "
        f"Linux {m['kernel']}; "
        f"{results['versions']['ser2net']}, {results['versions']['socat']}, "
        f"sergate {results['versions']['sergate']}.",
        "",
        "| | " + " | ".join(names) + " |",
        "|---|" + "---|" * len(names),
    ]

    def row(label, cell):
        lines.append(f"| {label} | " + " | ".join(cell(n) for n in names) + " |")

    bulk_mib = plan["bulk"] // MIB
    for key, label in (("to_serial", "network → serial"), ("to_network", "serial → network")):
        row(f"{label}: MiB/s ({bulk_mib} MiB, median of {plan['bulk_runs']})",
            lambda n, key=key: _num(s[n][key]["mib_per_s"]))
        row(f"{label}: CPU ms per MiB", lambda n, key=key: _num(s[n][key]["cpu_ms_per_mib"], 2))
    for key, label, probes in (("latency_to_serial", "network → serial", "probes_to_serial"),
                               ("latency_to_network", "serial → network", "probes_to_network")):
        row(f"{label}: latency p50 / p99, µs ({plan[probes]} × 32 B, median of "
            f"{plan['latency_runs']})",
            lambda n, key=key: f"{_num(s[n][key]['p50_us'], 0)} / {_num(s[n][key]['p99_us'], 0)}")
    row("peak resident memory (VmHWM), KiB", lambda n: _num(s[n]["peak_rss_kib"]))
    for key, label in (("idle_no_client", "no client"), ("idle_connected", "a client connected")):
        row(f"idle, {label}: CPU ms / wake-ups, per s ({plan['idle_seconds']:g} s, median of "
            f"{plan['idle_runs']})",
            lambda n, key=key: f"{_num(s[n][key]['cpu_ms_per_s'], 3)} / "
                               f"{_num(s[n][key]['wakeups_per_s'], 1)}")
        row(f"idle, {label}: of it, sergate's WAN check every 10 s, CPU ms per s",
            lambda n, key=key: _num(s[n][key]["wan_cpu_ms_per_s"], 3) if n == SERGATE else "–")
    slow_mib = plan["slow"] / MIB
    for key, label in (("slow_serial_reader", "slow serial reader"),
                       ("slow_network_reader", "slow network reader")):
        row(f"{label} ({slow_mib:g} MiB × {plan['slow_runs']}): lost / duplicated (all runs) / "
            "RSS growth KiB / s (medians)",
            lambda n, key=key: "{} / {} / {} / {}".format(
                *(_num(s[n][key][k]) for k in ("lost", "duplicated", "rss_growth_kib", "seconds"))))
    for key, label in (("line_both", "both ways"), ("line_to_network", "serial → network"),
                       ("line_to_serial", "network → serial")):
        row(f"115200 baud line, {label}: CPU ms / wake-ups, per s ({plan['line_seconds']:g} s)",
            lambda n, key=key: f"{_num(s[n][key]['cpu_ms_per_s'], 2)} / "
                               f"{_num(s[n][key]['wakeups_per_s'], 0)}")
    row("every transfer intact (count and SHA-256)", lambda n: _num(s[n]["intact"]))
    row("stripped size: program / with every library it loaded (x86-64)",
        lambda n: f"{_kib(fp['running'][n]['program'])} / {_kib(fp['running'][n]['with_libraries'])}")

    udp = s.get("sergate_udp_idle", {})
    if udp:
        lines += ["", f"sergate's UDP modes, idle with their peer ({plan['idle_seconds']:g} s, "
                  f"median of {plan['idle_runs']}): "
                  + "; ".join(f"{label} {_num(udp[key]['cpu_ms_per_s'], 3)} CPU ms / "
                              f"{_num(udp[key]['wakeups_per_s'], 1)} wake-ups per s"
                              for key, label in (("udp_server", "UDP server"),
                                                 ("udp_client", "UDP client"))
                              if key in udp) + "."]
    if s.get("goals"):
        lines += ["", "| goal | sergate | limit from the same run | holds |", "|---|---|---|---|"]
        for g in s["goals"]:
            lines.append(f"| {g['goal']} | {_num(g['sergate'], 2)} | {_num(g['limit'], 2)} | "
                         f"{'yes' if g['holds'] else '**no**'} |")

    target = fp["target"]
    lines += ["", "Stripped size on the 32-bit target: "
              + ", ".join(f"{name} {_kib(size)}" for name, size in target.items()) + "."]
    lines += ["", "Configurations:"]
    lines += [f"- {n}: {results['bridges'][n]['config']}" for n in names]
    return "\n".join(lines) + "\n"
