"""The smallest memory each installation mode installs in, run by hand as
root on the release build:

    bench/memory/smallest-memory [--modes cdrom,hdd,net] [--low 64] [--high 256] [--step 4] [--repeat 2]
                                 [--compression gzip]

Builds the demo packages and each mode's real medium as the demo does (the
bootable CD of `mkmedia cd`, the bootable image of `mkmedia hdd`, the
network medium that install-server boots by PXE inside a network namespace
of its own), with the initramfs packed as --compression ("none" for the
bare archive the media carried before), then bisects the machine's memory (QEMU's -m, in MiB) between
--low and --high: a size counts as installing only when every one of
--repeat runs reaches "Software installed." and the restart, each on a
fresh disk (a fresh copy of the image in the hard-disk mode). A run that
dies (a panic, the out-of-memory killer, a machine deadlocked on memory)
or ends in a fatal line counts as failed, and the first line that says why
is printed. The installer's early memory check must refuse no size that
installs here.
"""

import argparse
import contextlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

from demo.run_demo import DISK_MB, MKMEDIA, MODES, answer_menu, build_packages, network_medium
from host.build import INSTALLER
from media import initramfs
from media.cdimage import make_cd
from media.hddimage import make_hdd
from media.kernel import debian_kernel
from vm import Machine
from vm.bootnetwork import BootNetwork
from vm.disks import make_disk
from vm.machine import VmError

# Lines that tell why a run did not install.
CAUSES = ("ERROR", "Out of memory", "oom-kill", "deadlocked on memory", "Kernel panic", "not installed")


def compression_name(text):
    """--compression's word as a name of initramfs.COMPRESSIONS."""
    name = None if text == "none" else text
    if name not in initramfs.COMPRESSIONS:
        raise argparse.ArgumentTypeError(f"{text}: not one of none, "
                                         + ", ".join(n for n in initramfs.COMPRESSIONS if n))
    return name


def make_medium(mode_name, folder, packages, defpacks, compression):
    """The mode's medium as the demo makes it (what MODES[mode_name].make
    returns), its initramfs packed as compression. Made here rather than by
    mkmedia, which packs it one way only."""
    kernel = debian_kernel()
    with open(os.devnull, "w") as quiet:
        if mode_name == "cdrom":
            return make_cd(folder / "cd.iso", packages, defpacks=defpacks, kernel=kernel, installer=INSTALLER,
                           log=quiet, compression=compression)
        if mode_name == "hdd":
            mbr = folder / "mbr"
            subprocess.run([MKMEDIA, "mbr", "--out", mbr], check=True, stdout=subprocess.DEVNULL)
            return make_hdd(folder / "disk.img", packages, mbr, size_mb=DISK_MB, kernel=kernel, installer=INSTALLER,
                            log=quiet, compression=compression)
        medium = network_medium(folder, packages, defpacks)
        initramfs.medium_initramfs(medium["initrd"], INSTALLER, kernel, "net", compression)
        return medium


def blank_machine(stack, work, mode, medium, memory, limit, name):
    """The machine (not started) that the mode's medium starts, with that
    much memory, on a fresh disk (a fresh copy of the image in the
    hard-disk mode) that goes when the stack closes, and inside a network
    namespace with the installation server when the mode is served."""
    if mode.boots_from_disk:
        disk = work / "disk-run.img"
        shutil.copyfile(medium, disk)
    else:
        disk = make_disk(work / "disk-run.img", DISK_MB)
    stack.callback(disk.unlink, missing_ok=True)
    network = stack.enter_context(BootNetwork(tag="mem")) if mode.served else None
    if network:
        network.serve(medium["files"], medium["drivers"], work / "server.log", kernel=medium["kernel"],
                      initrd=medium["initrd"])
    return (network.machine if network else Machine)(None, None, memory=memory, limit=limit, log_dir=work, name=name,
                                                     **mode.machine(medium, disk))


def attempt(work, mode, medium, memory):
    """One installation in a machine of that much memory; None when it
    installed, else why not."""
    with contextlib.ExitStack() as stack:
        machine = blank_machine(stack, work, mode, medium, memory, 420, f"m{memory}")
        try:
            with machine as vm:
                if mode.menu:
                    answer_menu(vm, timeout=240)
                if vm.expect_any(["Software installed.", *CAUSES], timeout=360) != 0:
                    raise VmError("ended without installing")
                if mode.menu:
                    vm.expect("Press ENTER to reboot", timeout=60)
                    vm.send("\n")
                vm.expect("Rebooting...", timeout=60)
                vm.wait_exit()
            return None
        except VmError as error:
            log = pathlib.Path(machine.log_path).read_text(errors="replace") if pathlib.Path(machine.log_path).exists() else str(error)
            lines = [line.strip() for line in log.replace("\r", "").splitlines()]
            return next((line for line in lines if any(cause in line for cause in CAUSES)), lines[-1] if lines else str(error))


def installs(work, mode, medium, memory, repeat):
    for run in range(repeat):
        cause = attempt(work, mode, medium, memory)
        print(f"  {memory} MiB, run {run + 1}: {'installed' if cause is None else 'failed: ' + cause}", flush=True)
        if cause is not None:
            return False
    return True


def smallest(work, mode, medium, low, high, step, repeat):
    """The smallest size in [low, high] that installs, to step MiB, or None."""
    if not installs(work, mode, medium, high, repeat):
        return None
    if installs(work, mode, medium, low, repeat):
        return low
    # low fails, high installs.
    while high - low > step:
        middle = (low + high) // 2 // step * step
        if middle <= low:
            middle = low + step
        if installs(work, mode, medium, middle, repeat):
            high = middle
        else:
            low = middle
    return high


def main():
    parser = argparse.ArgumentParser(prog="bench/memory/smallest-memory", description=__doc__.split("\n\n")[0])
    parser.add_argument("--modes", default="cdrom,hdd,net")
    parser.add_argument("--low", type=int, default=64)
    parser.add_argument("--high", type=int, default=256)
    parser.add_argument("--step", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=2)
    parser.add_argument("--compression", type=compression_name, default=initramfs.MEDIUM_COMPRESSION,
                        help="how the initramfs is packed: none, gzip or xz (default: the media's, %(default)s)")
    options = parser.parse_args()
    found = {}
    with tempfile.TemporaryDirectory(prefix="smallest-memory-") as name:
        work = pathlib.Path(name)
        packages, defpacks = build_packages(work)
        total = sum(package.stat().st_size for package in packages)
        print(f"demo packages: {len(packages)} files, {total / 2**20:.1f} MiB", flush=True)
        for mode_name in options.modes.split(","):
            mode = MODES[mode_name]
            folder = work / mode_name
            folder.mkdir()
            medium = make_medium(mode_name, folder, packages, defpacks, options.compression)
            print(f"{mode_name}: bisecting from {options.low} to {options.high} MiB", flush=True)
            found[mode_name] = smallest(folder, mode, medium, options.low, options.high, options.step, options.repeat)
    print(f"smallest memory that installed, every run of it (initramfs {options.compression or 'uncompressed'}):")
    for mode_name, memory in found.items():
        print(f"  {mode_name:6} {'none up to the high end' if memory is None else f'{memory} MiB'}")
    sys.exit(0 if all(memory is not None for memory in found.values()) else 1)


if __name__ == "__main__":
    main()
