"""Power-on to the installer's first question, run by hand as root on the
release build:

    bench/memory/boot-to-menu [--modes cdrom,hdd,net] [--compressions none,gzip,xz] [--rounds 5] [--memory 256]

Builds the demo packages and, for every mode and every way of packing the
initramfs, the mode's real medium (as bench/memory/smallest-memory does),
then starts a fresh machine from each in turn, round after round (each round
starting one contender later), and times from QEMU's start to two console
lines: "Loading drivers" (the boot loader has read the kernel and the
initramfs, and the kernel has unpacked it and started the installer) and
the point where the installer waits or works: the menu on the CD, "Reading: "
of the hard-disk image, "Found server at " in the network mode (its time
includes the firmware's PXE and PXELINUX's TFTP). The machine is stopped
there. Prints min/median/max seconds and the ratio to the first compression
named, taken round by round.
"""

import argparse
import contextlib
import pathlib
import sys
import tempfile
import time

from bench.format.format_benchmark import machine_load, spread
from bench.memory.smallest_memory import blank_machine, compression_name, make_medium
from demo.run_demo import MODES, build_packages
from host.build import INSTALLER
from media import initramfs
from media.kernel import debian_kernel
from vm.menu import MENU

STARTED = "Loading drivers"
READY = {"cdrom": MENU, "hdd": "Reading: ", "net": "Found server at "}


def boot(work, mode_name, medium, memory):
    """Seconds from power-on to STARTED and to the mode's READY line."""
    with contextlib.ExitStack() as stack:
        machine = blank_machine(stack, work, MODES[mode_name], medium, memory, 300, mode_name)
        with machine as vm:
            start = time.monotonic()
            vm.expect(STARTED, timeout=240)
            started = time.monotonic() - start
            vm.expect(READY[mode_name], timeout=240)
            return started, time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(prog="bench/memory/boot-to-menu", description=__doc__.split("\n\n")[0])
    parser.add_argument("--modes", default="cdrom,hdd,net")
    parser.add_argument("--compressions", default="none,gzip,xz",
                        type=lambda text: [compression_name(word) for word in text.split(",")])
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--memory", type=int, default=256, help="the machine's memory in MiB (default 256)")
    options = parser.parse_args()
    label = lambda compression: compression or "none"
    machine_load("before")
    with tempfile.TemporaryDirectory(prefix="boot-to-menu-") as name:
        work = pathlib.Path(name)
        initrd_sizes = initramfs_sizes(work, options.compressions)
        packages, defpacks = build_packages(work)
        contenders = []
        for mode_name in options.modes.split(","):
            for compression in options.compressions:
                folder = work / f"{mode_name}-{label(compression)}"
                folder.mkdir()
                contenders.append((mode_name, compression, folder,
                                   make_medium(mode_name, folder, packages, defpacks, compression)))
        times = {(mode_name, compression): [] for mode_name, compression, _, _ in contenders}
        for round in range(options.rounds):
            for i in range(len(contenders)):
                mode_name, compression, folder, medium = contenders[(round + i) % len(contenders)]
                started, ready = boot(folder, mode_name, medium, options.memory)
                times[mode_name, compression].append((started, ready))
                print(f"round {round + 1}: {mode_name:5} {label(compression):5} installer started {started:5.2f} s,"
                      f" {READY[mode_name].strip()!r} {ready:5.2f} s", flush=True)
    machine_load("after")
    print(f"\npower-on to the installer's first question, {options.rounds} rounds, {options.memory} MiB"
          " (min / median / max seconds; ratio to the first compression, round by round):")
    for mode_name in options.modes.split(","):
        anchor = times[mode_name, options.compressions[0]]
        for compression in options.compressions:
            runs = times[mode_name, compression]
            started = spread([s for s, _ in runs])
            ready = spread([r for _, r in runs])
            ratio = spread([r / a for (_, r), (_, a) in zip(runs, anchor)])
            print(f"  {mode_name:5} {label(compression):5} started {started[0]:5.2f} {started[1]:5.2f} {started[2]:5.2f}"
                  f"   ready {ready[0]:5.2f} {ready[1]:5.2f} {ready[2]:5.2f}"
                  f"   ratio {ratio[0]:.2f} {ratio[1]:.2f} {ratio[2]:.2f}")
    for medium_type, sizes in initrd_sizes.items():
        print(f"  the {medium_type} initramfs: " + ", ".join(f"{label(c)} {size / 1e6:.2f} MB" for c, size in sizes))
    sys.exit(0)


def initramfs_sizes(work, compressions):
    """{medium type: [(compression, bytes)]} of the initramfs each medium
    type carries (the CD and the hard-disk image carry the same)."""
    kernel = debian_kernel()
    sizes = {}
    for medium_type in ("cdrom", "net"):
        sizes[medium_type] = []
        for compression in compressions:
            made = initramfs.medium_initramfs(work / "sized.img", INSTALLER, kernel, medium_type, compression)
            sizes[medium_type].append((compression, made.stat().st_size))
            made.unlink()
    return sizes


if __name__ == "__main__":
    main()
