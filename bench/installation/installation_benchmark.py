"""Installation benchmark, run by hand as root on the release build:

    bench/installation/installation-benchmark [--rounds 5] [--disk-mb 256] [--build build/release]

Times every phase of a whole CD-ROM installation of the demo packages in a
virtual machine, from power-on to "Software installed.", and sets the same
work done by its parts beside it. Three contenders, in turn round after
round (each round starting one later), every one on a fresh blank disk:

  flow   the bootable ISO (`mkmedia cd`) started by the machine's firmware;
         the menu is driven with keys ("a", "i", "n", "y": every package,
         the old configuration not kept), and the phases are cut at the
         console lines the installer prints, timed as they arrive;
  guest  the parts one by one in a machine with the same kernel, disk, CD,
         memory and emulation: the installer's module loader, `mkmedia
         partition`, `mkmedia format` of both partitions, the installer's
         mount of the target, `tpk install --target` of every package on the
         CD and the installer's finishing step (guest_parts, which times
         each part inside the machine); the fair comparison, since the
         emulated machine runs far slower than the host;
  host   the same host tools on this machine, on an image of the same size:
         `mkmedia partition`, `mkmedia format` of each partition on a loop
         device, `tpk install` into them mounted in a private mount
         namespace, and mke2fs on the same partitions as the formatter's
         anchor (as in bench/format/format-benchmark).

The overhead ratio is taken round by round: the flow's time from "Loading
drivers" to "Software installed.", less the waits it is built to make (the
drive discovery's passes and the user's answers in the menu), over the sum
of the guest's parts. Starting the host tools from the initramfs costs the
guest time the installer does not spend (dynamic loading under emulation);
that cost is measured and the ratio also given without it.
"""

import argparse
import io
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

from bench.format.format_benchmark import machine_load, mke2fs, spread
from demo.run_demo import answer_menu
from host.build import SOURCE
from media import cdimage
from media.initramfs import build_initramfs
from media.kernel import debian_kernel
from vm import Machine
from vm.disks import SECTOR, DiskImage, loop_device, make_disk
from vm.menu import MENU

LIMIT = 600
# The line the package child prints once a package is committed.
INSTALLED = re.compile(r"(?:^|\r|\x1b\[\?25h)installed (?:\(disabled\) )?([\w.+-]+)\r*\n", re.M)
GUEST_PART = re.compile(r"part ([\w-]+) ([\d.]+)( failed)?\r*\n")
GUEST_WAIT = re.compile(r"wait ([\w-]+) ([\d.]+)\r*\n")


class TimedMachine(Machine):
    """A Machine whose console output is kept with the time each piece
    arrived, counted from the moment QEMU starts (power-on)."""

    def start(self):
        self.console = TimedConsole()
        super().start()
        self.console.tee(self._child)
        return self


class TimedConsole:
    def __init__(self):
        self.start = time.monotonic()
        self.text = ""
        self._ends = []  # (offset just past a piece, seconds it arrived)

    def tee(self, child):
        self._log = child.logfile_read
        child.logfile_read = self

    def write(self, piece):
        self.text += piece
        self._ends.append((len(self.text), time.monotonic() - self.start))
        self._log.write(piece)

    def flush(self):
        self._log.flush()

    def at(self, offset):
        """When the character just before offset arrived."""
        for end, seconds in self._ends:
            if end >= offset:
                return seconds
        raise ValueError("offset past the console output")

    def after(self, text, start=0):
        """The offset just past the first text from start on."""
        found = self.text.find(text, start)
        if found < 0:
            raise LookupError(f"{text!r} is not on the console")
        return found + len(text)

    def line_end(self, offset):
        return self.text.index("\n", offset) + 1


def packages_from(console, start):
    """[(name, offset past its "installed" line)] from start on."""
    return [(m.group(1), m.end()) for m in INSTALLED.finditer(console.text, start)]


def flow_round(work, iso, disk_mb):
    disk = make_disk(work / "flow.img", disk_mb)
    with TimedMachine(None, None, disks=[disk], cdrom=iso, boot="d", limit=LIMIT, log_dir=work, name="flow") as m:
        answer_menu(m, timeout=LIMIT)
        m.expect("Software installed.", timeout=LIMIT)
        m.expect("Press ENTER to reboot", timeout=60)
        m.send("\n")
        m.wait_exit()
        c = m.console
    if "FATAL ERROR" in c.text or "ERROR:" in c.text:
        raise RuntimeError(f"the installation reported an error:\n{c.text[-2000:]}")
    marks = {}
    marks["drivers"] = c.after("Loading drivers")
    marks["discovery"] = c.after("Looking for harddrives...")
    marks["medium"] = c.line_end(c.after("Found harddrive as"))
    marks["answers"] = c.after(MENU)
    marks["prepare"] = c.line_end(c.after("Continue? [y/n]:"))
    marks["partition"] = c.after("Creating partition...")
    marks["format-data"] = c.after("Formatting data partition")
    marks["format-boot"] = c.after("Formatting boot partition")
    # The empty line printed once the target is mounted ends the formatting.
    last_format = c.text.rindex("Formatting boot partition")
    marks["packages"] = c.line_end(c.line_end(last_format))
    installed = packages_from(c, marks["packages"])
    done = c.after("Software installed.")

    t = {name: c.at(offset) for name, offset in marks.items()}
    phases = {
        "boot": t["drivers"],  # firmware, ISOLINUX, kernel: power-on to the installer's first line
        "drivers": t["discovery"] - t["drivers"],
        "discovery": t["medium"] - t["discovery"],
        "medium": t["answers"] - t["medium"],  # the CD found and its packages read, the menu drawn
        "answers": t["prepare"] - t["answers"],  # the keys sent by this script
        "prepare": t["partition"] - t["prepare"],  # boot program, the old system looked for
        "partition": t["format-data"] - t["partition"],
        "format-data": t["format-boot"] - t["format-data"],
        "format-boot+mount": t["packages"] - t["format-boot"],
    }
    packages = per_package(c, t["packages"], installed)
    phases.update(packages)
    phases["packages"] = sum(packages.values())
    phases["finish"] = c.at(done) - c.at(installed[-1][1])
    phases["power-on to Software installed."] = c.at(done)
    phases["flow"] = c.at(done) - t["drivers"] - phases["discovery"] - phases["answers"]
    if phases["medium"] >= 1:
        print(f"note: the CD took {phases['medium']:.2f} s to mount and read: a pass that found no CD sleeps "
              "a second, which this round counts as the flow's own time", file=sys.stderr)
    return phases


def per_package(console, start_time, installed):
    times = {}
    previous = start_time
    for name, offset in installed:
        now = console.at(offset)
        times["package " + name] = now - previous
        previous = now
    return times


def guest_round(work, kernel, initrd, iso, disk_mb):
    disk = make_disk(work / "guest.img", disk_mb)
    with TimedMachine(kernel, initrd, disks=[disk], cdrom=iso, limit=LIMIT, log_dir=work, name="guest") as m:
        m.expect("parts: done", timeout=LIMIT)
        m.wait_exit()
        c = m.console
    parts = {}
    for match in GUEST_PART.finditer(c.text):
        if match.group(3):
            raise RuntimeError(f"the part {match.group(1)} failed:\n{c.text[-3000:]}")
        parts[match.group(1)] = float(match.group(2))
    for match in GUEST_WAIT.finditer(c.text):
        parts["wait " + match.group(1)] = float(match.group(2))
    begin = c.after("part packages begin")
    installed = packages_from(c, begin)
    if "part finish" not in c.text or not installed:
        raise RuntimeError(f"the parts did not all run:\n{c.text[-3000:]}")
    parts.update(per_package(c, c.at(begin), installed))
    parts["format-boot+mount"] = parts.pop("format-boot") + parts.pop("mount")
    parts["sum"] = sum(parts[name] for name in ("drivers", "partition", "format-data", "format-boot+mount",
                                                "packages", "finish"))
    parts["launches"] = 3 * parts["launch-mkmedia"] + parts["launch-tpk"]
    return parts


def timed(command):
    start = time.monotonic()
    subprocess.run([str(word) for word in command], check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def timed_install(tpk, data, boot, packages):
    """tpk install into the two partitions mounted in a private mount
    namespace; the seconds of the whole and of each package."""
    script = ('mount -t ext3 "$1" "$3" && mkdir -p "$3/boot" && mount -t ext2 "$2" "$3/boot" && '
              'shift 3 && exec "$@"')
    with tempfile.TemporaryDirectory() as target:
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-ec", script, "sh", data, boot, target,
                   str(tpk), "install", "--target", target] + [str(p) for p in packages]
        start = time.monotonic()
        process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
        times, previous = {}, start
        for line in process.stdout:
            match = INSTALLED.search(line if line.endswith("\n") else line + "\n")
            if match:
                now = time.monotonic()
                times["package " + match.group(1)] = now - previous
                previous = now
        if process.wait() != 0:
            raise RuntimeError("tpk install failed on the host")
        times["packages"] = time.monotonic() - start
    return times


def host_round(work, build, packages, disk_mb):
    mkmedia = build / "tools" / "mkmedia" / "mkmedia"
    image = make_disk(work / "host.img", disk_mb)
    parts = {"partition": timed([mkmedia, "partition", image])}
    boot_part, data_part = DiskImage(image).partitions()
    extent = lambda part: (part["start"] * SECTOR, part["size"] * SECTOR)
    with loop_device(image, *extent(data_part)) as data, loop_device(image, *extent(boot_part)) as boot:
        parts["format-data"] = timed([mkmedia, "format", data, "--label", "Formatting data partition"])
        # The host's mount is in its packages figure.
        parts["format-boot+mount"] = timed([mkmedia, "format", boot, "--label", "Formatting boot partition"])
        parts.update(timed_install(build / "tools" / "tpk" / "tpk", data, boot, medium_order(packages)))
        for name, device, part in (("data", data, data_part), ("boot", boot, boot_part)):
            start = time.monotonic()
            mke2fs(part["size"] * SECTOR, False)(device)
            parts[f"mke2fs-{name} (anchor)"] = time.monotonic() - start
    image.unlink()
    return parts


def shared_libraries(program):
    """{path: bytes} of what a dynamic program loads, as ldd finds it here."""
    files = {}
    for line in subprocess.run(["ldd", str(program)], check=True, capture_output=True, text=True).stdout.splitlines():
        words = line.split()
        path = words[2] if len(words) > 2 and words[1] == "=>" else words[0]
        if path.startswith("/"):
            files[path] = pathlib.Path(path).read_bytes()
    return files


def guest_initramfs(out, build, kernel):
    files = {}
    for name, program in (("mkmedia", build / "tools" / "mkmedia" / "mkmedia"), ("tpk", build / "tools" / "tpk" / "tpk")):
        files[f"bench/{name}"] = program.read_bytes()
        files.update(shared_libraries(program))
    return build_initramfs(out, build / "bench" / "installation" / "guest_parts", kernel, files=files)


# The installer's list of a medium's packages puts these first, and so its
# install order differs from that of the same packages in name order.
FIRST_ON_MEDIUM = ["system", "ppp", "dhcp"]


def medium_order(packages):
    """The package files in the order the installer lists them (the demo
    packages' files are named after the packages)."""
    place = lambda p: FIRST_ON_MEDIUM.index(p.stem) if p.stem in FIRST_ON_MEDIUM else len(FIRST_ON_MEDIUM)
    return sorted(packages, key=lambda p: (place(p), p.stem))


def media(work, build):
    packages_dir = work / "packages"
    subprocess.run([str(SOURCE / "demo" / "build-packages"), "--build", str(build), str(packages_dir)], check=True,
                   stdout=subprocess.DEVNULL)
    packages = sorted(packages_dir.glob("*.tpk"))
    defpacks = (packages_dir / "defpacks").read_text().split()
    kernel = debian_kernel()
    iso = cdimage.make_cd(work / "cd.iso", packages, defpacks=defpacks, kernel=kernel,
                          installer=build / "startup" / "installer", log=io.StringIO())
    return packages, kernel, iso, guest_initramfs(work / "guest-initrd.img", build, kernel)


def show(title, runs):
    print(f"\n{title} (seconds: min median max)")
    names = list(runs[0])
    for name in names:
        low, mid, high = spread([r[name] for r in runs])
        print(f"  {name:<34} {low:8.3f} {mid:8.3f} {high:8.3f}")


# The flow's phases beside the parts that do the same work. The formatter
# prints its label only after its first step, so the cut between
# partitioning and formatting falls inside the formatting: the two go
# together.
COMPARED = [
    ("drivers", ["drivers"]),
    ("partition+format-data", ["partition", "format-data"]),
    ("format-boot+mount", ["format-boot+mount"]),
    ("packages", ["packages"]),
    ("finish", ["finish"]),
]
# Work of the flow's own that the parts do inside `tpk install` (reading the
# packages' headers, which guest_parts also times with the installer's own
# reader, outside the sum) or not at all (the boot program, the old system
# looked for), and the waits it is built to make.
FLOW_ONLY = ["medium", "prepare"]
PRESCRIBED_WAITS = ["discovery", "answers"]


def total(run, names):
    return sum(run[name] for name in names) if all(name in run for name in names) else float("nan")


def show_ratios(flows, guests, hosts):
    median = lambda runs, names: statistics.median(total(r, names) for r in runs)
    print("\nphase beside the same work (seconds at the median; flow/guest round by round: min median max)")
    print(f"  {'phase':<28} {'flow':>8} {'guest':>8} {'host':>8}   flow/guest")
    packages = [name for name in flows[0] if name.startswith("package ")]
    for phase, names in COMPARED + [(name, [name]) for name in packages]:
        ratios = spread([total(f, names) / total(g, names) for f, g in zip(flows, guests)])
        print(f"  {phase:<28} {median(flows, names):8.3f} {median(guests, names):8.3f} {median(hosts, names):8.3f}   "
              + " ".join(f"{r:.2f}" for r in ratios))
    for phase in FLOW_ONLY + PRESCRIBED_WAITS:
        kind = "prescribed wait" if phase in PRESCRIBED_WAITS else "the flow's own"
        guest = f"{median(guests, [phase]):8.3f}" if phase in guests[0] else ""
        print(f"  {phase:<28} {median(flows, [phase]):8.3f} {guest:>8} {'':>8}   ({kind}, not in the sum of parts)")
    overhead = spread([f["flow"] / g["sum"] for f, g in zip(flows, guests)])
    net = spread([f["flow"] / (g["sum"] - g["launches"]) for f, g in zip(flows, guests)])
    print("\nflow from \"Loading drivers\" to \"Software installed.\" less its prescribed waits, "
          f"{median(flows, ['flow']):.3f} s,\nover the sum of the guest's parts, {median(guests, ['sum']):.3f} s: "
          f"{overhead[0]:.3f} {overhead[1]:.3f} {overhead[2]:.3f} (target <= 1.10)")
    print(f"over the parts less the tools' start-up in the guest ({median(guests, ['launches']):.3f} s): "
          f"{net[0]:.3f} {net[1]:.3f} {net[2]:.3f}")
    whole = spread([f["power-on to Software installed."] for f in flows])
    print(f"power-on to \"Software installed.\": {whole[0]:.2f} {whole[1]:.2f} {whole[2]:.2f} s")


def main():
    parser = argparse.ArgumentParser(prog="bench/installation/installation-benchmark",
                                     description=__doc__.split("\n\n")[1],
                                     formatter_class=argparse.RawTextHelpFormatter)
    parser.add_argument("--build", type=pathlib.Path, default=SOURCE / "build" / "release")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--disk-mb", type=int, default=256, help="the blank disk of every contender (default 256)")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the host contender attaches loop devices and mounts in a private namespace")
    build = args.build.resolve()
    machine_load("before")
    with tempfile.TemporaryDirectory(prefix="installation-bench-", dir="/var/tmp") as name:
        work = pathlib.Path(name)
        packages, kernel, iso, initrd = media(work, build)
        megabytes = sum(p.stat().st_size for p in packages) / 1e6
        contenders = {
            "flow": lambda: flow_round(work, iso, args.disk_mb),
            "guest": lambda: guest_round(work, kernel, initrd, iso, args.disk_mb),
            "host": lambda: host_round(work, build, packages, args.disk_mb),
        }
        names = list(contenders)
        runs = {name: [] for name in names}
        for round_number in range(max(args.rounds, 1)):
            for i in range(len(names)):
                name = names[(round_number + i) % len(names)]
                runs[name].append(contenders[name]())
            print(f"round {round_number + 1}: power-on to \"Software installed.\" "
                  f"{runs['flow'][-1]['power-on to Software installed.']:.2f} s", flush=True)
    print(f"\n{len(packages)} demo packages ({megabytes:.1f} MB), "
          f"a {args.disk_mb} MiB disk, {os.environ.get('VM_ACCEL', 'tcg')} emulation")
    show("flow: the installation's phases", runs["flow"])
    show("guest: its parts in the same machine", runs["guest"])
    show("host: the host tools on this machine", runs["host"])
    show_ratios(runs["flow"], runs["guest"], runs["host"])
    machine_load("after")


if __name__ == "__main__":
    main()
