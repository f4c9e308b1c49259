#!/usr/bin/python3
"""Builds the emulated device's boot files from Debian packages and the i686
build of the programs.

    device/build_image.py <i686 build dir> <output dir>

Writes <output dir>/vmlinuz, <output dir>/initramfs.cpio and
<output dir>/settings.factory.img (the settings partition as the device
leaves the factory: ext4 holding the factory nvram.ini) and prints the image's
identity (a hash of the first two). The kernel, the i386 packages and the GPIO
module built from the kernel's own source are cached under <output dir>/cache
per kernel release and rebuilt when the archive's current 686 kernel changes;
the initramfs is laid out afresh on every run (it takes a second).

The programs come from the build's install tree (`cmake --install --strip`
into <output dir>/install), with only the shared libraries they name (ELF
NEEDED entries, followed through the libraries): what a device image ships.

Everything comes from Debian's i386 archive (the machine's package config
needs the i386 architecture; `./dev device` adds it): the 686 kernel and its
e1000 driver, busybox-static, the kernel headers and i386 kbuild to build
gpio-mockup out of tree from linux-source. The C library is the 32-bit glibc
the programs were linked against (libc6-i386, in /lib32 on the build machine).

No 32-bit program is ever executed natively: many build machines' kernels
cannot run one. The kbuild tools (fixdep, modpost, genksyms, ...) exist only
as i386 programs, so each is moved aside and replaced by a script that runs
it through qemu-i386 (host_tools.py); the build checks the architecture of
every program in the kbuild tree before make runs, and names them.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

from cpio import CpioWriter
from host_tools import BuildError, run_foreign_tools_under_qemu
from status_record import default_status_record

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent
# What the device's C library is: the multilib glibc the i686 preset links
# against. Its name service (files, DNS) lives inside libc.so.6 since glibc
# 2.34, so nothing is loaded that NEEDED entries do not name.
GLIBC_DIR = Path("/lib32")
LOADER = "ld-linux.so.2"
# The programs and their own libraries under /usr as the install tree lays
# them out, so that the programs' RUNPATH ($ORIGIN/../...) finds the libraries.
PROGRAMS = ("sbin/sergate", "sbin/pinwarden", "sbin/gateconf", "lib/cgi-bin/tunnelform",
            "lib/cgi-bin/gatewayform")
PRIVATE_LIBDIR = "lib/router-gateway"
# The settings partition: ext4 on a virtio disk, and the kernel modules that
# reach it, loaded in this order by init. ext4 and jbd2 ask for "crc32c",
# which the Pentium III machine gets from the generic module.
DISK_MODULES = ("crc32c_generic", "virtio_blk", "virtio_pci", "ext4")
SETTINGS_IMAGE_SIZE = "16M"


class DownloadError(BuildError):
    """The archive did not give a package: the package lists may be stale."""


def run(*argv, cwd=None, capture=False):
    result = subprocess.run(argv, cwd=cwd, text=True,
                            stdout=subprocess.PIPE if capture else None,
                            stderr=subprocess.PIPE if capture else None)
    if result.returncode != 0:
        detail = (result.stderr or "").strip()
        raise BuildError(f"{' '.join(argv)} failed ({result.returncode}){': ' + detail if detail else ''}")
    return result.stdout if capture else ""


def current_kernel_package():
    """The 686 kernel package the archive's linux-image-686 depends on now."""
    try:
        out = run("apt-cache", "depends", "linux-image-686:i386", capture=True)
    except BuildError as error:
        raise DownloadError(str(error)) from error
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("Depends: linux-image-") and line.endswith(":i386"):
            return line.split()[1].removesuffix(":i386")
    raise DownloadError("the archive has no linux-image-686:i386 (is the i386 architecture added "
                        "and apt-get update run?)\n" + out)


def download(packages, into: Path):
    into.mkdir(parents=True, exist_ok=True)
    # apt's sandbox user cannot write into a root-owned build tree.
    os.chmod(into, 0o777)
    missing = [p for p in packages if not list(into.glob(p.split(":")[0] + "_*.deb"))]
    if missing:
        print(f"== downloading {' '.join(missing)}", flush=True)
        try:
            run("apt-get", "download", "-q", *missing, cwd=into)
        except BuildError as error:
            raise DownloadError(str(error)) from error


def extract(deb_dir: Path, name: str, into: Path):
    debs = sorted(deb_dir.glob(name + "_*.deb"))
    if not debs:
        raise BuildError(f"no package {name} in {deb_dir}")
    run("dpkg-deb", "-x", str(debs[-1]), str(into))


def kbuild_tree(debs: Path, release: str, tree: Path):
    """The 686 kernel's headers and kbuild unpacked into the tree, their
    foreign programs set to run through qemu-i386. Returns the headers'
    folder, where make builds an out-of-tree module."""
    shutil.rmtree(tree, ignore_errors=True)
    for name in (f"linux-headers-{release}", f"linux-headers-{release.rsplit('-', 1)[0]}-common",
                 "linux-kbuild-6.1"):
        extract(debs, name, tree)
    headers = tree / f"usr/src/linux-headers-{release}"
    # Its Makefile names the common headers by their installed, absolute path.
    makefile = headers / "Makefile"
    makefile.write_text(makefile.read_text().replace("/usr/src/", f"{tree}/usr/src/"))
    for line in run_foreign_tools_under_qemu(tree):
        print(f"== {line}", flush=True)
    return headers


def build_gpio_mockup(cache: Path, release: str, debs: Path):
    """gpio-mockup.ko from linux-source, its interrupt simulation cut out (the
    686 kernel has no irq_sim), built against the 686 headers with the i386
    kbuild (the amd64 kbuild's modpost refuses an i386 kernel's symbols), its
    programs run through qemu-i386 where this machine is not i386."""
    module = cache / "gpio-mockup.ko"
    if module.exists():
        return module
    headers = kbuild_tree(debs, release, cache / "headers")

    source = cache / "gpio-mockup"
    shutil.rmtree(source, ignore_errors=True)
    source.mkdir()
    sources = sorted(debs.glob("linux-source-6.1_*.deb"))
    wanted = ("linux-source-6.1/drivers/gpio/gpio-mockup.c", "linux-source-6.1/drivers/gpio/gpiolib.h")
    print("== unpacking gpio-mockup.c from linux-source", flush=True)
    fsys = subprocess.Popen(["dpkg-deb", "--fsys-tarfile", str(sources[-1])], stdout=subprocess.PIPE)
    tarball = subprocess.Popen(["tar", "-xO", "./usr/src/linux-source-6.1.tar.xz"],
                               stdin=fsys.stdout, stdout=subprocess.PIPE)
    subprocess.run(["tar", "-xJ", "-C", str(source), *wanted], stdin=tarball.stdout, check=True)
    if tarball.wait() or fsys.wait():
        raise BuildError("cannot unpack gpio-mockup.c from linux-source-6.1")
    for path in wanted:
        shutil.move(source / path, source / Path(path).name)
    run("patch", "-s", "-p3", "-d", str(source), "-i", str(HERE / "gpio-mockup-no-irq.patch"))
    (source / "Kbuild").write_text("obj-m := gpio-mockup.o\n")
    print("== building gpio-mockup.ko (host compiler: "
          f"{shutil.which('gcc')}, -m32 for the 686 kernel)", flush=True)
    run("make", "-s", "-C", str(headers), f"M={source}", "modules", capture=True)
    shutil.copy(source / "gpio-mockup.ko", module)
    return module


def kernel_files(cache_root: Path):
    """vmlinuz, e1000.ko, gpio-mockup.ko and busybox of the archive's current
    686 kernel, downloaded and built once per kernel release."""
    package = current_kernel_package()
    release = package.removeprefix("linux-image-")
    cache = cache_root / release
    # What an older kernel left is of no use any more.
    if cache_root.exists():
        for old in cache_root.iterdir():
            if old.name != release:
                shutil.rmtree(old, ignore_errors=True)
    debs = cache / "debs"
    download([f"{package}:i386", "busybox-static:i386", f"linux-headers-{release}:i386",
              f"linux-headers-{release.rsplit('-', 1)[0]}-common", "linux-kbuild-6.1:i386",
              "linux-source-6.1"], debs)
    unpacked = cache / "kernel"
    if not (unpacked / "boot").exists():
        extract(debs, package, unpacked)
        extract(debs, "busybox-static", unpacked)
    module = build_gpio_mockup(cache, release, debs)
    return {
        "release": release,
        "modules": unpacked / f"lib/modules/{release}",
        "vmlinuz": unpacked / f"boot/vmlinuz-{release}",
        "e1000": unpacked / f"lib/modules/{release}/kernel/drivers/net/ethernet/intel/e1000/e1000.ko",
        "gpio-mockup": module,
        "busybox": unpacked / "bin/busybox",
    }


def install_tree(build_dir: Path, into: Path):
    """The build's install tree, stripped: what a package would ship."""
    shutil.rmtree(into, ignore_errors=True)
    run("cmake", "--install", str(build_dir), "--prefix", str(into), "--strip", capture=True)
    return into


def needed(elf: Path):
    """The shared libraries an ELF file names (its NEEDED entries)."""
    out = run("readelf", "-d", str(elf), capture=True)
    return [line.split("[", 1)[1].split("]", 1)[0] for line in out.splitlines() if "(NEEDED)" in line]


def libraries_for(programs, search):
    """Every library the programs need, followed through the libraries
    themselves: name -> path, found in the first folder of `search` that has it."""
    found, pending = {}, [lib for program in programs for lib in needed(program)]
    while pending:
        name = pending.pop()
        if name in found:
            continue
        path = next((d / name for d in search if (d / name).exists()), None)
        if path is None:
            raise BuildError(f"no {name} in {', '.join(map(str, search))}")
        found[name] = path
        pending += needed(path)
    return found


def module_info(ko: Path, field: str):
    """A field of a kernel module's .modinfo section ("depends": a list)."""
    found = re.search(rb"\0" + field.encode() + rb"=([^\0]*)", ko.read_bytes())
    return [name for name in found.group(1).decode().split(",") if name] if found else []


def module_load_order(modules_dir: Path, wanted):
    """The modules that `wanted` needs, each after the ones it depends on."""
    index = {ko.stem.replace("-", "_"): ko for ko in modules_dir.rglob("*.ko")}
    order = []

    def add(name):
        if name in order:
            return
        if name not in index:
            raise BuildError(f"kernel module {name} is not in {modules_dir}")
        for dependency in module_info(index[name], "depends"):
            add(dependency.replace("-", "_"))
        order.append(name)

    for name in wanted:
        add(name)
    return [(name, index[name]) for name in order]


def write_settings_image(path: Path):
    """The settings partition as it leaves the factory: ext4 holding the
    factory nvram.ini, made without mounting anything (mkfs.ext4 -d)."""
    with tempfile.TemporaryDirectory() as content:
        factory = Path(content) / "nvram.ini"
        shutil.copy(HERE / "nvram.factory", factory)
        factory.chmod(0o600)   # it will hold the tunnel's pre-shared key
        path.unlink(missing_ok=True)
        # 4 KiB blocks, one a page, as on a flash device's partition.
        run("mkfs.ext4", "-q", "-F", "-b", "4096", "-L", "settings", "-E", "root_owner=0:0",
            "-d", content, str(path), SETTINGS_IMAGE_SIZE, capture=True)


def write_initramfs(path: Path, kernel, installed: Path):
    """The device's root file system. Directories the init fills at boot
    (/proc, /sys, /dev, /var) start empty; busybox links itself at boot."""
    programs = {installed / source: f"usr/{source}" for source in PROGRAMS}
    private = installed / PRIVATE_LIBDIR
    libraries = {name: (path, f"usr/{PRIVATE_LIBDIR}/{name}" if path.parent == private else f"lib/{name}")
                 for name, path in libraries_for(programs, (private, GLIBC_DIR)).items()}
    disk_modules = module_load_order(kernel["modules"], DISK_MODULES)
    print(f"== device image: {', '.join(Path(t).name for t in programs.values())} (stripped), "
          f"libraries {', '.join(sorted(libraries))}, modules {', '.join(n for n, _ in disk_modules)}",
          flush=True)
    with CpioWriter(path) as cpio:
        for d in ("bin", "sbin", "usr", "usr/bin", "usr/sbin", "usr/lib", "usr/lib/cgi-bin",
                  f"usr/{PRIVATE_LIBDIR}", "lib", "lib/modules", "etc", "dev",
                  "proc", "sys", "tmp", "var", "media", "media/realroot", "www", "www/cgi-bin",
                  "root"):
            cpio.directory(d)
        cpio.device("dev/console", 0o600, 5, 1)
        cpio.file("init", (HERE / "init").read_bytes(), 0o755)
        cpio.file("bin/busybox", kernel["busybox"].read_bytes(), 0o755)
        cpio.symlink("bin/sh", "busybox")
        cpio.file(f"lib/{LOADER}", (GLIBC_DIR / LOADER).read_bytes(), 0o755)
        for source, target in sorted(libraries.values()):
            cpio.file(target, source.read_bytes(), 0o755)
        for source, target in programs.items():
            cpio.file(target, source.read_bytes(), 0o755)
        cpio.file("lib/modules/e1000.ko", kernel["e1000"].read_bytes(), 0o644)
        cpio.file("lib/modules/gpio-mockup.ko", kernel["gpio-mockup"].read_bytes(), 0o644)
        for name, ko in disk_modules:
            cpio.file(f"lib/modules/{name}.ko", ko.read_bytes(), 0o644)
        cpio.file("lib/modules/disk.order", "".join(f"{name}\n" for name, _ in disk_modules).encode())
        # The web interface as the project ships it (www/: the status, Serial
        # and IPsec pages and the page parts), with its CGI programs.
        www = ROOT / "www"
        for path in sorted(www.rglob("*")):
            relative = path.relative_to(www)
            if path.is_dir():
                cpio.directory(f"www/{relative}")
            elif path.name != "CMakeLists.txt":
                cpio.file(f"www/{relative}", path.read_bytes(), 0o644)
        for cgi in ("tunnelform", "gatewayform"):
            cpio.symlink(f"www/cgi-bin/{cgi}", f"/usr/lib/cgi-bin/{cgi}")
        cpio.file("etc/nvram.factory", (HERE / "nvram.factory").read_bytes(), 0o644)
        cpio.file("usr/sbin/button", (HERE / "button").read_bytes(), 0o755)
        cpio.file("etc/httpd.conf", b".shtml:text/html\n", 0o644)
        cpio.file("etc/ipsec.sh", (HERE / "ipsec.sh").read_bytes(), 0o755)
        cpio.file("etc/olps0.default", default_status_record(), 0o644)
        cpio.file("etc/hosts", b"127.0.0.1 localhost\n10.0.2.2 buildhost\n", 0o644)
        cpio.file("etc/nsswitch.conf", b"hosts: files dns\n", 0o644)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build_dir, out = Path(sys.argv[1]).resolve(), Path(sys.argv[2]).resolve()
    out.mkdir(parents=True, exist_ok=True)
    try:
        try:
            kernel = kernel_files(out / "cache")
        except DownloadError as error:
            # Package lists older than the archive name a kernel it has
            # dropped; only a failed download is worth a refresh and retry.
            print(f"== {error}\n== a download failed: refreshing apt's package lists "
                  "(apt-get update) and trying once more", flush=True)
            run("apt-get", "update", "-q")
            kernel = kernel_files(out / "cache")
        shutil.copy(kernel["vmlinuz"], out / "vmlinuz")
        installed = install_tree(build_dir, out / "install")
        write_initramfs(out / "initramfs.cpio.tmp", kernel, installed)
        os.replace(out / "initramfs.cpio.tmp", out / "initramfs.cpio")
        write_settings_image(out / "settings.factory.img.tmp")
        os.replace(out / "settings.factory.img.tmp", out / "settings.factory.img")
    except (BuildError, OSError, subprocess.CalledProcessError) as error:
        sys.exit(f"device image: cannot build it: {error}")
    identity = hashlib.sha256()
    for name in ("vmlinuz", "initramfs.cpio"):
        identity.update((out / name).read_bytes())
    (out / "identity").write_text(identity.hexdigest()[:16] + "\n")
    (out / "kernel-release").write_text(kernel["release"] + "\n")
    print(f"== device image {identity.hexdigest()[:16]}: kernel {kernel['release']}, {out}")


if __name__ == "__main__":
    main()
