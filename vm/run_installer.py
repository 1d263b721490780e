"""Boots the installer of the release build as init of Debian's kernel in a
virtual machine, with its serial console on this terminal.

Examples:
    vm/run-installer --type cdrom --disk disk.img --cdrom cd.iso
    vm/run-installer --boot cd --disk disk.img --cdrom cd.iso    (the ISO's own boot loader)
    vm/run-installer --boot disk --disk hdd.img                  (the hard-disk image's)
    vm/run-installer --hdd-install --disk prepared.img
    vm/run-installer --type net --nic e1000 --limit 600

The kernel is fetched once into $VM_CACHE_DIR (default
~/.cache/router-installer-vm). Software emulation is used unless --kvm is
given (or VM_ACCEL=kvm is set). The VM ends when the installer restarts the
machine, or when the time limit passes."""

import argparse
import os
import pathlib
import sys
import tempfile

from host.build import INSTALLER
from media.initramfs import build_initramfs
from media.kernel import debian_kernel
from vm import Machine


def main():
    parser = argparse.ArgumentParser(prog="vm/run-installer", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--boot", choices=("cd", "disk"),
                        help="start from the medium's own boot loader through the firmware, as a bare PC does "
                             "(cd: the --cdrom image, disk: the first --disk), instead of -kernel with a fresh initramfs")
    parser.add_argument("--type", help='first line of "/TYPE" on the medium (cdrom or net); none by default')
    parser.add_argument("--hdd-install", action="store_true", help='pass "-hdd-install" to the installer')
    parser.add_argument("--disk", action="append", default=[], help="a raw disk image (repeatable; the first is /dev/sda)")
    parser.add_argument("--virtio-disk", action="append", default=[], help="a raw disk image on virtio (/dev/vda, ...)")
    parser.add_argument("--cdrom", help="an ISO image in the CD drive")
    parser.add_argument("--nic", help='a network card for QEMU\'s -device, e.g. "e1000" (no link unless --netdev)')
    parser.add_argument("--netdev", help="QEMU -netdev text for the card, e.g. tap,id=n0,ifname=tap0,script=no,downscript=no")
    parser.add_argument("--installer", default=str(INSTALLER), help="the static installer (default: the release build)")
    parser.add_argument("--arg", action="append", default=[], help="a further kernel command-line word (repeatable)")
    parser.add_argument("--verbose-kernel", action="store_true", help="show the kernel's messages")
    parser.add_argument("--limit", type=int, default=900, help="seconds before the VM is stopped (default 900)")
    parser.add_argument("--kvm", action="store_true", help="use KVM instead of software emulation")
    options = parser.parse_args()

    if options.kvm:
        os.environ["VM_ACCEL"] = "kvm"
    args = (["-hdd-install"] if options.hdd_install else []) + options.arg
    disks = list(options.disk) + [(path, "virtio") for path in options.virtio_disk]
    with tempfile.TemporaryDirectory(prefix="run-installer-") as work:
        if options.boot:
            kernel = initrd = None
        else:
            kernel = debian_kernel()
            initrd = build_initramfs(pathlib.Path(work) / "initrd.img", options.installer, kernel,
                                     type_text=None if options.type is None else options.type + "\n")
        machine = Machine(kernel, initrd, disks=disks, cdrom=options.cdrom, args=args,
                          quiet=not options.verbose_kernel, nic=options.nic, netdev=options.netdev,
                          limit=options.limit, log_dir=work, boot="d" if options.boot == "cd" else "c")
        code = machine.run_attached()
    return 0 if code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
