#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Boots the installed Debian kernel in QEMU with emulated parallel ports and runs one program
of ours as the guest's test driver, as root on a fresh boot.

The initramfs is built here, at each run, in a temporary folder that goes with the run: the
program and the files named with --file, the shared libraries they need (from ldd), busybox
for the init script, and the kernel's parport, parport_pc, ppdev and lp modules (uncompressed).
The init sets Debian's link-protection settings (fs.protected_symlinks=1,
protected_hardlinks=1, protected_regular=2, protected_fifos=1), under which the driver runs
the attacker's and the victim's parts as two users. The guest has a serial console only and two ISA parallel ports on null character devices:
0x378 (the one under test) and 0x2BC (a base the port library does not serve). QEMU uses KVM
where it starts at once, else TCG.

The driver prints lines beginning with "<prefix>:" and ends with "<prefix>: done, <N> failed".
This script prints those lines, and exits with 0 when the driver finished with none failed;
otherwise it prints the whole console and exits with 1.

QEMU's trace of the parallel ports' register writes (parallel_ioport_write) is kept too, for
the driver's questions about who writes the port: the driver marks the trace by writing the
bytes 0xA5, K, 0x5A to the data register of the port at 0x2BC (which nothing else writes
while it runs; QEMU's trace gives a port's address modulo 8, so they show at 4), and prints "<prefix>: writes K EXPECTED NAME", EXPECTED being "none" or the
writes between mark K and the next mark as offset=value pairs joined by commas ("2=1c,2=1c").
This script compares each with the trace and counts a mismatch as a failure.
"""

import argparse
import gzip
import io
import lzma
import os
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time

MODULES = ["parport", "parport_pc", "ppdev", "lp"]
GUEST_PROGRAM_DIR = "/vantrel"
GUEST_MODULE_DIR = "/modules"
KVM_FIRST_OUTPUT_SECONDS = 5  # a KVM guest prints its first line well within this

INIT_SCRIPT = """#!/bin/busybox sh
/bin/busybox mount -t proc proc /proc
/bin/busybox mount -t sysfs sys /sys
/bin/busybox mount -t devtmpfs dev /dev
/bin/busybox mount -t tmpfs tmp /tmp
/bin/busybox mount -t tmpfs run /run
/bin/busybox mkdir -m 1777 /run/lock
for setting in protected_symlinks=1 protected_hardlinks=1 protected_regular=2 protected_fifos=1; do
    /bin/busybox echo "${{setting#*=}}" > /proc/sys/fs/"${{setting%=*}}"
done
{program}
/bin/busybox sync
/bin/busybox reboot -f
"""


def kernel_and_modules():
    """The newest /boot/vmlinuz-<version> whose /lib/modules/<version> exists."""
    versions = []
    for name in os.listdir("/boot"):
        if name.startswith("vmlinuz-"):
            version = name[len("vmlinuz-"):]
            if os.path.isdir(f"/lib/modules/{version}"):
                versions.append(version)
    if not versions:
        sys.exit("no kernel in /boot with its modules in /lib/modules (linux-image-amd64 is missing)")
    key = lambda v: [int(part) if part.isdigit() else part for part in re.split(r"[.-]", v)]
    version = sorted(versions, key=key)[-1]
    return f"/boot/vmlinuz-{version}", f"/lib/modules/{version}"


def module_file(modules_dir, name):
    """The path of module `name` as modules.dep lists it."""
    with open(os.path.join(modules_dir, "modules.dep")) as dep:
        for line in dep:
            path = line.split(":", 1)[0]
            base = os.path.basename(path)
            if re.fullmatch(re.escape(name) + r"\.ko(\.xz|\.gz)?", base):
                return os.path.join(modules_dir, path)
    sys.exit(f"module {name} not found in {modules_dir}")


def module_bytes(path):
    """The module's ELF image: the kernel's finit_module needs it uncompressed."""
    with open(path, "rb") as file:
        data = file.read()
    if path.endswith(".xz"):
        return lzma.decompress(data)
    if path.endswith(".gz"):
        return gzip.decompress(data)
    return data


def shared_libraries(elf):
    """The files ldd names for `elf`, the dynamic loader included."""
    output = subprocess.run(["ldd", elf], capture_output=True, text=True).stdout
    libraries = []
    for line in output.splitlines():
        match = re.search(r"(?:=>\s*)?(/\S+)\s+\(0x", line)
        if match:
            libraries.append(match.group(1))
    return libraries


class Cpio:
    """A newc archive, as the kernel unpacks an initramfs."""

    def __init__(self):
        self.out = io.BytesIO()
        self.inode = 1
        self.dirs = set()

    def _entry(self, name, mode, data=b"", rdev=(0, 0)):
        fields = [self.inode, mode, 0, 0, 1, 0, len(data), 0, 0, rdev[0], rdev[1], len(name) + 1, 0]
        self.inode += 1
        self.out.write(b"070701" + b"".join(b"%08X" % field for field in fields))
        self.out.write(name.encode() + b"\0")
        self.out.write(b"\0" * (-self.out.tell() % 4))
        self.out.write(data)
        self.out.write(b"\0" * (-self.out.tell() % 4))

    def directory(self, path):
        parts = path.strip("/").split("/")
        for i in range(1, len(parts) + 1):
            name = "/".join(parts[:i])
            if name and name not in self.dirs:
                self.dirs.add(name)
                self._entry(name, 0o040755)

    def file(self, path, data, mode=0o755):
        self.directory(os.path.dirname(path))
        self._entry(path.lstrip("/"), 0o100000 | mode, data)

    def char_device(self, path, major, minor):
        self.directory(os.path.dirname(path))
        self._entry(path.lstrip("/"), 0o020600, rdev=(major, minor))

    def finish(self):
        self._entry("TRAILER!!!", 0)
        return self.out.getvalue()


def build_initramfs(program, files, modules_dir):
    archive = Cpio()
    for directory in ["/proc", "/sys", "/dev", "/tmp", "/run", "/bin", GUEST_PROGRAM_DIR, GUEST_MODULE_DIR]:
        archive.directory(directory)
    archive.char_device("/dev/console", 5, 1)
    archive.file("/bin/busybox", open(shutil.which("busybox") or "/bin/busybox", "rb").read())

    guest_program = f"{GUEST_PROGRAM_DIR}/{os.path.basename(program)}"
    archive.file("/init", INIT_SCRIPT.format(program=guest_program).encode())
    elves = [(program, guest_program)] + [
        (source, f"{GUEST_PROGRAM_DIR}/{name}") for source, name in (item.split(":", 1) for item in files)]
    libraries = set()
    for source, destination in elves:
        archive.file(destination, open(source, "rb").read())
        libraries.update(shared_libraries(source))
    for library in sorted(libraries):
        archive.file(library, open(os.path.realpath(library), "rb").read())
    for name in MODULES:
        archive.file(f"{GUEST_MODULE_DIR}/{name}.ko", module_bytes(module_file(modules_dir, name)), 0o644)
    return archive.finish()  # uncompressed: the emulated kernel would take longer to inflate it


def qemu_command(kernel, initrd, accelerator, append, trace):
    return ["qemu-system-x86_64", "-accel", accelerator, "-trace", "parallel_ioport_write", "-D", trace, "-m", "512", "-smp", "1", "-nodefaults",
            "-display", "none", "-no-reboot", "-serial", "stdio",
            "-chardev", "null,id=lpt0", "-device", "isa-parallel,chardev=lpt0,iobase=0x378,irq=7",
            "-chardev", "null,id=lpt1", "-device", "isa-parallel,chardev=lpt1,iobase=0x2bc,irq=5",
            "-kernel", kernel, "-initrd", initrd,
            "-append", "console=ttyS0 panic=-1 quiet loglevel=3 " + append]


def start_guest(kernel, initrd, append, trace):
    """The running QEMU and the console text it printed so far: KVM when it answers at once."""
    if os.access("/dev/kvm", os.R_OK | os.W_OK):
        guest = subprocess.Popen(qemu_command(kernel, initrd, "kvm", append, trace), stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        ready, _, _ = select.select([guest.stdout], [], [], KVM_FIRST_OUTPUT_SECONDS)
        if ready:
            return guest, "kvm", os.read(guest.stdout.fileno(), 65536)
        guest.kill()
        guest.wait()
    guest = subprocess.Popen(qemu_command(kernel, initrd, "tcg", append, trace), stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    return guest, "tcg", b""


def run_guest(guest, console, timeout, done):
    """The console text until QEMU ends or `timeout` seconds pass; whether it ended in time."""
    deadline = time.monotonic() + timeout
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            guest.kill()
            guest.wait()
            return console, False
        ready, _, _ = select.select([guest.stdout], [], [], left)
        if ready:
            chunk = os.read(guest.stdout.fileno(), 65536)
            if not chunk:
                guest.wait()
                return console, done.search(console.decode(errors="replace")) is not None
            console += chunk


WRITE = re.compile(r"parallel_ioport_write .*addr 0x([0-9a-f]+) val 0x([0-9a-f]+)")
MARK = (0xA5, None, 0x5A)
MARK_ADDRESS = 0x2BC % 8


def marked_windows(trace_text):
    """The register writes between the driver's marks: {K: ["offset=value", ...]}."""
    writes = [(int(a, 16), int(v, 16)) for a, v in WRITE.findall(trace_text)]
    windows, current, i = {}, None, 0
    while i < len(writes):
        three = writes[i:i + 3]
        if len(three) == 3 and all(a == MARK_ADDRESS for a, _ in three) and three[0][1] == MARK[0] and three[2][1] == MARK[2]:
            current = three[1][1]
            windows[current] = []
            i += 3
            continue
        if current is not None:
            windows[current].append(f"{writes[i][0]:x}={writes[i][1]:02x}")
        i += 1
    return windows


def check_writes(text, trace_text, prefix):
    """The host's verdict on each "writes" question: its lines and how many failed."""
    windows = marked_windows(trace_text)
    lines, failed = [], 0
    for k, expected, name in re.findall(re.escape(prefix) + r": writes (\d+) (\S+) (.*)", text):
        got = windows.get(int(k))
        wanted = [] if expected == "none" else expected.split(",")
        if got == wanted:
            lines.append(f"{prefix}: ok {name}")
            continue
        failed += 1
        lines.append(f"  QEMU's trace: {'no mark ' + k if got is None else ','.join(got) or 'none'}, expected {expected}")
        lines.append(f"{prefix}: FAIL {name}")
    return lines, failed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", help="the guest's test driver, run as root by the guest's init")
    parser.add_argument("--file", action="append", default=[], metavar="SOURCE:NAME",
                        help=f"a file to put in {GUEST_PROGRAM_DIR}/ under NAME (its libraries come too)")
    parser.add_argument("--prefix", default="vantrel-guest", help="what the driver's lines begin with")
    parser.add_argument("--timeout", type=float, default=80, help="seconds the whole guest may take")
    args = parser.parse_args()

    kernel, modules_dir = kernel_and_modules()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="vantrel-guest-") as scratch:
        initrd = os.path.join(scratch, "initrd.cpio")
        with open(initrd, "wb") as out:
            out.write(build_initramfs(args.program, args.file, modules_dir))
        trace = os.path.join(scratch, "trace.log")
        guest, accelerator, console = start_guest(kernel, initrd, "", trace)
        done = re.compile(re.escape(args.prefix) + r": done, (\d+) failed")
        console, finished = run_guest(guest, console, args.timeout - (time.monotonic() - started), done)
        trace_text = open(trace, errors="replace").read() if os.path.exists(trace) else ""

    text = console.decode(errors="replace").replace("\r", "")
    ours = [line for line in text.splitlines() if line.startswith(args.prefix + ":") or line.startswith("  ")]
    print(f"guest: {os.path.basename(kernel)} under {accelerator}, {time.monotonic() - started:.1f} s")
    print("\n".join(ours))
    verdicts, writes_failed = check_writes(text, trace_text, args.prefix)
    print("\n".join(verdicts))
    result = done.search(text)
    if not finished or result is None or result.group(1) != "0" or writes_failed:
        print("--- the guest's console" + ("" if finished else f" (no end within {args.timeout:.0f} s)"))
        print(text)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
