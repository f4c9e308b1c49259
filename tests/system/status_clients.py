"""Loads on sergate's status socket, for the system tests and the bench:
silent clients that connect, send nothing and connect again as soon as they
are closed (a hung monitoring script), and a flood of status requests asked
back to back. Each runs in threads until stop(); every wait is bounded."""

import socket
import threading
import time


class _Load:
    def __init__(self, path, count):
        self.path = str(path)
        self.stopping = threading.Event()
        self.count = 0  # closes seen (silent) or answers read (flood)
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self._run, daemon=True) for _ in range(count)]
        for thread in self.threads:
            thread.start()

    def _counted(self):
        with self.lock:
            self.count += 1

    def stop(self):
        self.stopping.set()
        for thread in self.threads:
            thread.join(5)


class SilentClients(_Load):
    def _run(self):
        while not self.stopping.is_set():
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
                sock.settimeout(0.5)
                try:
                    sock.connect(self.path)
                    while not self.stopping.is_set():
                        try:
                            if sock.recv(16) == b"":
                                self._counted()
                                break
                        except socket.timeout:
                            continue
                except OSError:
                    time.sleep(0.01)


class StatusFlood(_Load):
    def _run(self):
        while not self.stopping.is_set():
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
                sock.settimeout(2.0)
                try:
                    sock.connect(self.path)
                    sock.sendall(b"status\n")
                    while sock.recv(4096):
                        pass
                    self._counted()
                except OSError:
                    time.sleep(0.01)


class LoadProcess:
    """A load in a process of its own, so that its threads never compete with
    the measuring process for Python's lock: started with the socket's path,
    stopped with stop(), which returns its count."""

    def __init__(self, kind, path, count):
        import subprocess
        import sys
        self.process = subprocess.Popen(
            [sys.executable, __file__, kind.__name__, str(count), str(path)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.count = 0

    def stop(self):
        out, _ = self.process.communicate(b"", timeout=15)
        self.count = int(out or b"0")
        return self.count


if __name__ == "__main__":
    import sys
    kind = {"SilentClients": SilentClients, "StatusFlood": StatusFlood}[sys.argv[1]]
    load = kind(sys.argv[3], int(sys.argv[2]))
    sys.stdin.read()  # until the bench closes it
    load.stop()
    print(load.count)
