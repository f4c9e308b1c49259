"""A writer of the "newc" cpio archives the kernel unpacks as its initramfs,
so the image needs no cpio program and no root rights to hold a device node."""

import os


class CpioWriter:
    def __init__(self, path):
        self._out = open(path, "wb")
        self._inode = 1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._entry("TRAILER!!!", 0, b"")
        self._out.close()

    def _entry(self, name, mode, data, rdev=(0, 0)):
        name_bytes = name.encode() + b"\0"
        fields = (self._inode, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1],
                  len(name_bytes), 0)
        self._inode += 1
        header = b"070701" + b"".join(b"%08X" % f for f in fields)
        self._out.write(header + name_bytes)
        self._pad()
        self._out.write(data)
        self._pad()

    def _pad(self):
        self._out.write(b"\0" * (-self._out.tell() % 4))

    def directory(self, name, mode=0o755):
        self._entry(name, 0o040000 | mode, b"")

    def file(self, name, data, mode=0o644):
        self._entry(name, 0o100000 | mode, data)

    def symlink(self, name, target):
        self._entry(name, 0o120777, os.fsencode(target))

    def device(self, name, mode, major, minor):
        self._entry(name, 0o020000 | mode, b"", (major, minor))
