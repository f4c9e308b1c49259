#!/usr/bin/python3
"""The demo's system log: listens on the simulated device's /dev/log, where
pinwarden writes its button decisions, and prints each line as it comes.
    demo_syslog.py SOCKET_PATH
"""

import os
import re
import socket
import sys

# "<PRI>Mmm dd hh:mm:ss ident[pid]: text"
LINE = re.compile(r"^<(\d+)>(\w{3} [ \d]\d \d\d:\d\d:\d\d) (.*)$", re.S)


def main():
    path = sys.argv[1]
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    listener.bind(path)
    while True:
        text = listener.recv(4096).decode(errors="replace").rstrip("\n")
        match = LINE.match(text)
        if match:
            text = f"{match.group(2)} {match.group(3)}"
        print(f"[syslog] {text}", flush=True)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
