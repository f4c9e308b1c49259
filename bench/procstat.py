"""What the kernel knows of a running bridge: CPU time, context switches and
memory, summed over all its threads."""

import os
from pathlib import Path


def _tasks(pid):
    return list(Path(f"/proc/{pid}/task").iterdir())


def cpu_ns(pid, thread=None):
    """Nanoseconds on a CPU so far, all threads or those named `thread`
    (schedstat's first field): finer than the clock ticks of /proc/<pid>/stat."""
    total = 0
    for task in _tasks(pid):
        try:
            if thread is None or (task / "comm").read_text().strip() == thread:
                total += int((task / "schedstat").read_text().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total


def context_switches(pid):
    total = 0
    for task in _tasks(pid):
        try:
            for line in (task / "status").read_text().splitlines():
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    total += int(line.split()[1])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def memory_kib(pid, field):
    """A line of /proc/<pid>/status in KiB, e.g. VmRSS or VmHWM."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise KeyError(field)


def mapped_files(pid):
    """The files a process has mapped: its program and every library it loaded,
    also those opened at run time as plug-ins."""
    files = set()
    for line in Path(f"/proc/{pid}/maps").read_text().splitlines():
        fields = line.split(maxsplit=5)
        if len(fields) == 6 and fields[5].startswith("/") and os.path.isfile(fields[5]):
            files.add(os.path.realpath(fields[5]))
    return sorted(files)


class Meter:
    """CPU time and context switches of a process between start() and stop(),
    or over a with-block."""

    def __init__(self, pid):
        self.pid = pid
        self.cpu_ns = 0
        self.switches = 0
        self._cpu = self._switches = 0

    def start(self):
        self._cpu = cpu_ns(self.pid)
        self._switches = context_switches(self.pid)
        return self

    def stop(self):
        self.cpu_ns = cpu_ns(self.pid) - self._cpu
        self.switches = context_switches(self.pid) - self._switches
        return self

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        return False
