"""Installs the demo router system the way a user does, in a virtual
machine under software emulation:

1. builds and signs the demo packages of demo/packages/ (demo/build-packages);
2. makes a bootable installation CD of them with `mkmedia cd` (or, with
   --mode hdd, a bootable hard-disk image with `mkmedia hdd`; with --mode
   net, the network medium with `mkmedia initramfs --type net` and the
   kernel's driver package with `mkmedia drivers`);
3. starts a blank PC from that medium alone (the firmware boots it, no
   -kernel), drives the package menu and the two questions with scripted
   keys, and waits for "Software installed."; with --mode net the PC has no
   medium at all: its network card sits on a tap device inside a network
   namespace of this run's own, where `install-server --pxe` boots it from
   the network and sends it the drivers, the packages and a configuration
   script, and the server's TERM ends the run;
4. reads the installed disk on the host (partition table, e2fsck of every
   file system, the package database, the marker files) and starts the
   machine from the installed disk alone, which reports what it found;
5. prints a summary with the time of every phase.

    demo/run-demo [--mode cdrom|hdd|net] [--live] [--keep DIR]

--live shows the VM's console (and the server's log) on this terminal while
the script drives it; --keep DIR keeps the packages, the medium, the disk and
the logs in DIR. Needs root (loop devices, mount and network namespaces).
Nothing outside the images it makes is touched: the network namespace has no
link to this machine's own network and goes when the run ends, also on a
failure or Ctrl-C."""

import argparse
import contextlib
import dataclasses
import json
import pathlib
import re
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time
from typing import Callable

from host.build import BUILD, MKMEDIA, SOURCE, TPK
from media.kernel import debian_kernel
from vm import Machine, menu
from vm.bootnetwork import BootNetwork
from vm.disks import DiskImage, make_disk

DISK_MB = 256
MARKERS = ("rw/REBOOT", "rw/autorun.scr", "rw/RESET", "rw/ENABLE_X86_64")
# The package child's line for one package, "installing NAME-VERSION" or
# "installed NAME-VERSION", with "(disabled)" before the name when it goes in
# disabled.
PACKAGE_LINE = re.compile(r"(installing|installed)\s+(?:\(disabled\)\s+)?(\S+-\d\S*)")
# The configuration script the server sends after the packages; the
# installer writes it into the root of the new system.
SCRIPT_NAME = "lab01.scr"
SCRIPT = b"/system identity set name=lab01\n"


def step(text):
    print(f"\n== {text}", flush=True)


def run(*command, **kwargs):
    print("$ " + " ".join(str(word) for word in command), flush=True)
    return subprocess.run([str(word) for word in command], check=True, **kwargs)


class ConsoleClock(threading.Thread):
    """Follows a VM's console log as it grows: notes when each piece of text
    arrived, so that phases can be timed afterwards, and with live shows it
    on this terminal."""

    def __init__(self, log_path, live):
        super().__init__(daemon=True)
        self.log_path, self.live = log_path, live
        self.arrivals = []  # (seconds since start, length of the log by then)
        self.started = time.monotonic()
        self.finished = threading.Event()

    def run(self):
        seen = 0
        while True:
            done = self.finished.is_set()
            try:
                data = self.log_path.read_bytes()
            except FileNotFoundError:
                data = b""
            if len(data) > seen:
                self.arrivals.append((time.monotonic() - self.started, len(data)))
                if self.live:
                    sys.stdout.write(data[seen:].decode(errors="replace"))
                    sys.stdout.flush()
                seen = len(data)
            if done:
                return
            time.sleep(0.05)

    def stop(self):
        self.finished.set()
        self.join()

    def time_of(self, log, text, after=0):
        """Seconds from power-on until text (found after offset after) had
        arrived, with the offset where it ends; None when it never came."""
        at = log.find(text, after)
        if at < 0:
            return None, after
        end = at + len(text)
        for seconds, length in self.arrivals:
            if length >= end:
                return seconds, end
        return self.arrivals[-1][0], end


def build_packages(work):
    step("building and signing the demo packages")
    out = work / "packages"
    run(SOURCE / "demo" / "build-packages", "--build", BUILD, out)
    return sorted(out.glob("*.tpk")), (out / "defpacks").read_text().split()


def install_order(packages):
    """The package files in an order in which the installer can take them
    one by one as they arrive: each after the packages it depends on, in
    name order otherwise (so that of the conflicting pair, as on the CD,
    the first one stays enabled)."""
    needs, provider = {}, {}
    for package in packages:
        listing = subprocess.run([str(TPK), "inspect", "--json", str(package)], check=True, capture_output=True,
                                 text=True).stdout
        contained = json.loads(listing)["packages"]
        names = {record["name"] for record in contained}
        needs[package] = {need["name"] for record in contained for need in record["dependencies"]} - names
        provider.update((name, package) for name in names)
    ordered, placed = [], set()

    def place(package):
        if package in placed:
            return
        placed.add(package)
        for name in sorted(needs[package]):
            if name in provider:
                place(provider[name])
        ordered.append(package)

    for package in sorted(packages):
        place(package)
    return ordered


def network_medium(work, packages, defpacks):
    """What the server serves: the medium a blank machine boots from the
    network (Debian's kernel and the net initramfs, which carries no disk
    drivers), the driver package for that kernel, and the files to
    install: the packages, then the configuration script."""
    step("making the network medium with mkmedia initramfs --type net and its driver package with mkmedia drivers")
    kernel = debian_kernel()
    initrd = work / "net-initrd.img"
    run(MKMEDIA, "initramfs", "--type", "net", "--kernel", kernel.release, "--out", initrd)
    drivers = work / "drivers"
    drivers.mkdir(exist_ok=True)
    # The server finds a kernel's driver package by its release.
    run(MKMEDIA, "drivers", "--kernel", kernel.release, "--out", drivers / f"{kernel.release}.tpk")
    script = work / SCRIPT_NAME
    script.write_bytes(SCRIPT)
    return dict(kernel=kernel.bzimage, initrd=initrd, drivers=drivers, files=install_order(packages) + [script])


def cd_medium(work, packages, defpacks):
    step("making a bootable installation CD with mkmedia cd")
    cd = work / "cd.iso"
    run(MKMEDIA, "cd", "--out", cd, "--defpacks", *defpacks, *packages)
    return cd


def hdd_medium(work, packages, defpacks):
    step("making a bootable hard-disk image with mkmedia hdd")
    image = work / "disk.img"
    run(MKMEDIA, "hdd", "--out", image, "--size", DISK_MB, *packages)
    return image


def show_server_line(line):
    sys.stdout.write("[server] " + line)
    sys.stdout.flush()


def install(work, mode, medium, live):
    """Runs the installation in a VM started from the medium; returns the
    installed disk, the console log, its clock and the server's log (None
    without a server)."""
    step(f"installing from {mode.medium} in a virtual machine (software emulation, under a minute)")
    with contextlib.ExitStack() as stack:
        network = stack.enter_context(BootNetwork(tag="demo")) if mode.served else None
        if network:
            command = network.serve(medium["files"], medium["drivers"], work / "server.log", kernel=medium["kernel"],
                                    initrd=medium["initrd"], echo=show_server_line if live else None)
            print("$ " + shlex.join(command), flush=True)
        disk = medium if mode.boots_from_disk else make_disk(work / "disk.img", DISK_MB)
        options = mode.machine(medium, disk)
        machine = (network.machine if network else Machine)(None, None, limit=600, log_dir=work, name="install", **options)
        log, clock = drive(machine, mode, live)
        server_log = network.server_log(must_end=True) if network else None
    (work / "install-console.log").write_text(log)
    return disk, log, clock, server_log


def answer_menu(machine, timeout=180):
    """Chooses every package rather than the menu's minimum, so the
    conflicting pair and the bundle show what they do; keeps no old
    configuration and goes on."""
    menu.answer_menu(machine, "ai", menu_timeout=timeout)


def drive(machine, mode, live):
    """Runs the machine through the installation; the console log and its
    clock."""
    with machine:
        clock = ConsoleClock(machine.log_path, live)
        clock.start()
        try:
            if mode.menu:
                answer_menu(machine)
            machine.expect("Software installed.", timeout=480)
            if mode.menu:
                machine.expect("Press ENTER to reboot", timeout=30)
                machine.send("\n")
            # Without a menu no key is pressed: the hard-disk flow restarts
            # by itself, and over the network the server's TERM restarts.
            machine.expect("Rebooting...", timeout=30)
            log = machine.wait_exit()
        finally:
            clock.stop()
    return log, clock


def phases(log, clock, mode):
    """(phase, seconds) in the order they ran, from the console's texts."""
    marks = list(mode.marks) + [("partition", "Formatting"), ("format", "installing ")]
    times, offset = [("power-on", 0.0)], 0
    for name, text in marks:
        seconds, offset = clock.time_of(log, text, offset)
        if seconds is not None:
            times.append((name, seconds))
    # One phase per package, ended by its "installed" line (its progress
    # line redraws "installing" several times before), then the finishing step.
    while (started := PACKAGE_LINE.search(log, offset)) and started.group(1) == "installing":
        name = started.group(2)
        done = re.compile(r"installed\s+(?:\(disabled\)\s+)?" + re.escape(name)).search(log, started.end())
        if not done:
            break
        seconds, offset = clock.time_of(log, done.group(0), done.start())
        times.append((f"package {name}", seconds))
    # The finishing step; over the network the configuration script before it.
    total, offset = clock.time_of(log, "Software installed.", offset)
    times.append(("finish", total))
    if mode.served:
        seconds, _ = clock.time_of(log, "Rebooting...", offset)
        times.append(("restart on server's TERM", seconds))
    return [(name, end - start) for (_, start), (name, end) in zip(times, times[1:])], total


@dataclasses.dataclass
class Findings:
    """What the host read on the installed disk."""
    partitions: list
    checks: list        # (label, clean) for each file system
    database: list      # the package records of `tpk list --json`
    present: list       # the markers found
    script: bytes | None  # the configuration script in the new system's root


def check_disk(disk, served):
    """The partition table, every file system checked, the database and the
    markers, read on the host; after a network installation, the
    configuration script the server sent."""
    step("reading the installed disk on the host")
    image = DiskImage(disk)
    run("sfdisk", "--dump", disk)
    partitions = image.partitions()
    names = ["boot partition", "data partition"] if len(partitions) == 2 else ["the only partition"]
    checks = []
    for number, name in enumerate(names, 1):
        code, report = image.fsck(number)
        label = f"partition {number} ({name})"
        print(f"-- e2fsck -fn on {label}:")
        print("   " + report.strip().replace("\n", "\n   "))
        checks.append((label, code == 0))
    data = len(partitions)
    output = image.run_mounted(data, f'"{TPK}" list --json --target "$1"; echo "-- markers"; '
                                     f'for m in {" ".join(MARKERS)}; do [ -e "$1/$m" ] && echo "$m"; done; true')
    listing, _, present = output.partition("-- markers\n")
    script = None
    if served:
        with contextlib.suppress(FileNotFoundError):
            script = image.read_file(data, SCRIPT_NAME)
    return Findings(partitions, checks, json.loads(listing), present.split(), script)


def first_start(work, disk, live):
    step("starting the machine from the installed disk alone")
    with Machine(None, None, disks=[disk], boot="c", limit=120, log_dir=work, name="first-start") as machine:
        clock = ConsoleClock(machine.log_path, live)
        clock.start()
        try:
            machine.expect("router system: powering off", timeout=110)
            log = machine.wait_exit()
        finally:
            clock.stop()
    (work / "first-start-console.log").write_text(log)
    lines = [line.strip() for line in log.splitlines()]
    report = lines[lines.index("router system started"):lines.index("router system: powering off") + 1]
    print("\n".join(report))
    return report


def summary(mode, found, times, total, report, server_log):
    print("\n== summary")
    print(f"installation from {mode.medium}, power-on to \"Software installed.\" in {total:.1f} s")
    if server_log is not None:
        # The server's final line for the machine (after the time and the
        # hardware address: label, files, bytes, time, rate) and its CPU time.
        finished = re.search(r"^\S+ \S+ (\S+ finished \d+ files.*)$", server_log, re.MULTILINE)
        cpu = re.search(r"server CPU time .*", server_log)
        print("install-server: " + (finished.group(1) if finished else "the machine did NOT finish")
              + (f"; {cpu.group(0)}" if cpu else ""))
    print("partitions:")
    for number, part in enumerate(found.partitions, 1):
        print(f"  {number}: start {part['start']}, {part['size'] * 512 / (1 << 20):.1f} MiB, type {part['type']}"
              + (", bootable" if part["bootable"] else ""))
    print("file systems:")
    for label, clean in found.checks:
        print(f"  {label}: {'clean' if clean else 'NOT CLEAN'}")
    print("installed packages:")
    for record in sorted(found.database, key=lambda r: r["name"]):
        state = "disabled" if record["disabled"] else "enabled"
        by = " by the user" if record["userForced"] else ""
        print(f"  {record['name']:10} {record['version']:8} {state}{by}")
    print("markers: " + ", ".join(f"{m} {'written' if m in found.present else 'absent'}" for m in MARKERS))
    script_arrived = not mode.served or found.script == SCRIPT
    if mode.served:
        print(f"configuration script {SCRIPT_NAME}: "
              + ("in the new system as sent" if script_arrived else "NOT in the new system as sent"))
    print("time per phase:")
    for name, seconds in times:
        print(f"  {name:24} {seconds:6.1f} s")
    started = "started and reported its packages" if report else "did not start"
    print(f"the installed disk {started}")
    return all(clean for _, clean in found.checks) and bool(report) and script_arrived


@dataclasses.dataclass(frozen=True)
class Mode:
    """One way the demo installs: where from, the medium and how it is
    made, how the blank machine starts, and the console texts that end the
    phases up to the partitioning."""
    medium: str                         # what the summary says it installed from
    make: Callable                      # (work, packages, defpacks) -> the medium
    machine: Callable                   # (medium, disk) -> the Machine's options
    marks: tuple                        # (phase, the text that ends it), in order
    menu: bool = False                  # the menu and the two questions are answered
    boots_from_disk: bool = False       # the medium is the disk it installs onto
    served: bool = False                # install-server boots and serves the machine


MODES = {
    "cdrom": Mode("the CD", cd_medium, lambda cd, disk: dict(cdrom=cd, disks=[disk], boot="d"),
                  (("boot", "Loading drivers"), ("discovery", "Found harddrive as"),
                   ("menu and questions", "Continue? [y/n]:y")), menu=True),
    "hdd": Mode("the hard-disk image", hdd_medium, lambda image, disk: dict(disks=[disk], boot="c"),
                (("boot", "Loading drivers"), ("discovery", "Reading: "),
                 ("reading the packages", "Creating partition")), boots_from_disk=True),
    # No medium: the firmware boots from the network card. The marks: the
    # firmware's DHCP and PXELINUX's banner; PXELINUX fetching the kernel
    # and the initramfs and the kernel starting the installer; the driver
    # package over the protocol, installed and loaded.
    "net": Mode("the installation server", network_medium, lambda served, disk: dict(disks=[disk], boot="n"),
                (("PXE boot", "PXELINUX"), ("kernel over TFTP", "mac-address: "),
                 ("drivers from the server", "Looking for harddrives..."), ("discovery", "disk label: "),
                 ("server found", "Found server at ")), served=True),
}


def stop_on_signal(number, _frame):
    # Ending through the exception unwinds every block, so the namespace,
    # the server and the virtual machine go as they do after Ctrl-C.
    raise SystemExit(128 + number)


def main():
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop_on_signal)
    parser = argparse.ArgumentParser(prog="demo/run-demo", description=__doc__.split("\n\n")[0])
    parser.add_argument("--mode", choices=tuple(MODES), default="cdrom",
                        help="install from a bootable CD (default), let a hard-disk image install itself, or "
                             "boot a blank machine from an installation server on the network")
    parser.add_argument("--live", action="store_true",
                        help="show the VM's console (and the server's log) while it is driven")
    parser.add_argument("--keep", metavar="DIR", type=pathlib.Path,
                        help="keep the packages, the medium, the disk and the console logs in DIR")
    options = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="installer-demo-") as name:
        work = options.keep or pathlib.Path(name)
        work.mkdir(parents=True, exist_ok=True)
        mode = MODES[options.mode]
        packages, defpacks = build_packages(work)
        medium = mode.make(work, packages, defpacks)
        disk, log, clock, server_log = install(work, mode, medium, options.live)
        times, total = phases(log, clock, mode)
        found = check_disk(disk, mode.served)
        report = first_start(work, disk, options.live)
        ok = summary(mode, found, times, total, report, server_log)
        if options.keep:
            print(f"images, packages and console logs kept in {work}")
    if not options.keep:
        print(f"work folder {name} removed (--keep DIR keeps the images and logs)")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
