"""Boots the installer of the release build as init of Debian's kernel in a
virtual machine, with its serial console on this terminal.

Examples:
    vm/run-installer --type cdrom --disk disk.img --cdrom cd.iso
    vm/run-installer --boot cd --disk disk.img --cdrom cd.iso    (the ISO's own boot loader)
    vm/run-installer --boot disk --disk hdd.img                  (the hard-disk image's)
    vm/run-installer --hdd-install --disk prepared.img
    vm/run-installer --type net --nic e1000 --limit 600
    vm/run-installer --boot net --disk blank.img --serve system.tpk dhcp.tpk lab01.scr   (as root)
    vm/run-installer --boot net --netns lab --tap tap1 --disk blank.img                  (a server already in "lab")

--boot net starts a blank machine from the network: its e1000 card sits on
a tap device inside a network namespace, never on this host's network.
With --serve the namespace is the harness's own (tap0, 10.208.0.1/24):
install-server --pxe runs there with the network medium (Debian's kernel
and a net initramfs of the release build's installer), a driver package for
that kernel and the files given, and the namespace is deleted afterwards;
the server's log is printed when the machine has ended. With --netns the
namespace is one of yours where an installation server already serves: the
card uses --tap there (made, and removed afterwards, when it does not exist;
with --bridge joined to that bridge).

--netdev gives a card QEMU's backend text as it is (a tap of your own, for
example); the card (--nic, default e1000) is joined to it.

The kernel is fetched once into $VM_CACHE_DIR (default
~/.cache/router-installer-vm). Software emulation is used unless --kvm is
given (or VM_ACCEL=kvm is set). The VM ends when the installer restarts the
machine, or when the time limit passes."""

import argparse
import os
import pathlib
import re
import signal
import sys
import tempfile

from host.build import INSTALLER, TPK
from media.driverpackage import make_drivers
from media.initramfs import build_initramfs, medium_initramfs
from media.kernel import debian_kernel
from media.mediafiles import MediaError
from vm import Machine, bootnetwork
from vm.machine import FIRMWARES


def options_parser():
    parser = argparse.ArgumentParser(prog="vm/run-installer", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--boot", choices=("cd", "disk", "net"),
                        help="start from a medium's own boot loader through the firmware, as a bare PC does "
                             "(cd: the --cdrom image, disk: the first --disk, net: an installation server by PXE), "
                             "instead of -kernel with a fresh initramfs")
    parser.add_argument("--type", help='first line of "/TYPE" on the medium (cdrom or net); none by default')
    parser.add_argument("--hdd-install", action="store_true", help='pass "-hdd-install" to the installer')
    parser.add_argument("--disk", action="append", default=[], help="a raw disk image (repeatable; the first is /dev/sda)")
    parser.add_argument("--virtio-disk", action="append", default=[], help="a raw disk image on virtio (/dev/vda, ...)")
    parser.add_argument("--cdrom", help="an ISO image in the CD drive")
    parser.add_argument("--nic", help='a network card for QEMU\'s -device, e.g. "e1000" (no link unless --netdev)')
    parser.add_argument("--netdev", help="QEMU -netdev text for the card, e.g. tap,ifname=tap0,script=no,downscript=no "
                                         "(the card, e1000 unless --nic names one, is joined to it)")
    parser.add_argument("--mac", help="the card's hardware address, e.g. 52:54:00:03:00:01")
    parser.add_argument("--serve", nargs="+", metavar="FILE",
                        help="--boot net: packages and scripts for the harness's own install-server, in this order")
    parser.add_argument("--server-option", action="append", default=[], metavar="OPTION",
                        help="--boot net: a further install-server option, e.g. --server-option=--keep (repeatable)")
    parser.add_argument("--server-log", type=pathlib.Path, help="--boot net: keep the server's log in this file")
    parser.add_argument("--key", help="--boot net: sign the driver package with this private key (default: tpk's)")
    parser.add_argument("--netns", help="--boot net: an existing network namespace where a server already serves")
    parser.add_argument("--tap", default=bootnetwork.TAP, help="--boot net --netns: the card's tap device there (default tap0)")
    parser.add_argument("--bridge", help="--boot net --netns: join a tap device made there to this bridge")
    parser.add_argument("--installer", default=str(INSTALLER), help="the static installer (default: the release build)")
    parser.add_argument("--arg", action="append", default=[], help="a further kernel command-line word (repeatable)")
    parser.add_argument("--verbose-kernel", action="store_true", help="show the kernel's messages")
    parser.add_argument("--limit", type=int, default=900, help="seconds before the VM is stopped (default 900)")
    parser.add_argument("--kvm", action="store_true", help="use KVM instead of software emulation")
    parser.add_argument("--firmware", choices=list(FIRMWARES), default="bios",
                        help="the PC's firmware: SeaBIOS (default), OVMF for UEFI, or OVMF with Secure Boot on (q35)")
    return parser


def check_options(parser, options):
    """Refuses, before anything starts, what could only end in a wait."""
    if options.boot == "cd" and not options.cdrom:
        parser.error("--boot cd needs --cdrom ISO: the firmware would find nothing to start")
    if options.boot == "disk" and not options.disk:
        parser.error("--boot disk needs --disk IMAGE: the firmware would find nothing to start")
    for path in [options.cdrom, *options.disk, *options.virtio_disk, *(options.serve or [])]:
        if path and not os.path.isfile(path):
            parser.error(f"{path}: no such file")
    if options.boot == "net":
        if bool(options.serve) == bool(options.netns):
            parser.error("--boot net needs either --serve FILE... (a server of the harness's own) "
                         "or --netns NAME (a server already serving in that namespace)")
        if options.netdev or options.nic:
            parser.error("--boot net makes its own card on its tap device; leave out --nic and --netdev")
        if os.geteuid() != 0:
            parser.error("--boot net needs root: it works in a network namespace")
    elif options.serve or options.netns or options.server_option or options.server_log or options.bridge:
        parser.error("--serve, --netns, --server-option, --server-log and --bridge are for --boot net")
    if options.bridge and not options.netns:
        parser.error("--bridge is for --netns")


def run_network_boot(options, work, disks):
    """The machine boots from the network inside a namespace; 0 when it
    ended with a restart (and, with the harness's own server, that server
    saw it finish)."""
    kernel_words = " ".join((["quiet"] if not options.verbose_kernel else []) + options.arg)
    with bootnetwork.BootNetwork(options.netns, options.tap, options.bridge) as network:
        if options.serve:
            kernel = debian_kernel()
            initrd = medium_initramfs(work / "net-initrd.img", options.installer, kernel, "net")
            drivers = work / "drivers"
            drivers.mkdir()
            # The server finds a kernel's driver package by its release.
            make_drivers(drivers / f"{kernel.release}.tpk", kernel, TPK, key=options.key)
            log = options.server_log or work / "server.log"
            network.serve([os.path.abspath(f) for f in options.serve], drivers, log, kernel=kernel.bzimage, initrd=initrd,
                          append=f"{bootnetwork.PXE_APPEND} {kernel_words}".strip(), options=options.server_option)
            print(f"install-server serves in namespace {network.namespace} on {network.tap}; its log: {log}", flush=True)
        # UEFI firmware ignores -boot: the card must come first by its index,
        # and it boots through the firmware's own network stack (a virtio
        # card without QEMU's iPXE ROM, which cannot start shim).
        model = "e1000" if options.firmware == "bios" else "virtio-net-pci,bootindex=1,romfile="
        machine = network.machine(None, None, model=model, mac=options.mac, disks=disks, cdrom=options.cdrom,
                                  limit=options.limit, log_dir=work, boot="n", firmware=options.firmware)
        code = machine.run_attached()
        server_log = network.server_log(timeout=30 if code == 0 else 0)
    if server_log is None:
        return 0 if code == 0 else 1
    print("\n[install-server]\n" + "".join(f"  {line}\n" for line in server_log.splitlines()[-12:]), end="")
    # The server's own line for a machine that took every file.
    finished = re.search(r" finished \d+ files ", server_log) is not None
    if code == 0 and not finished:
        print("run-installer: the machine restarted, but install-server did not see it finish")
    return 0 if code == 0 and finished else 1


def main():
    parser = options_parser()
    options = parser.parse_args()
    check_options(parser, options)

    if options.kvm:
        os.environ["VM_ACCEL"] = "kvm"
    args = (["-hdd-install"] if options.hdd_install else []) + options.arg
    disks = list(options.disk) + [(path, "virtio") for path in options.virtio_disk]
    with tempfile.TemporaryDirectory(prefix="run-installer-") as work:
        if options.boot == "net":
            return run_network_boot(options, pathlib.Path(work), disks)
        if options.boot:
            kernel = initrd = None
        else:
            kernel = debian_kernel()
            initrd = build_initramfs(pathlib.Path(work) / "initrd.img", options.installer, kernel,
                                     type_text=None if options.type is None else options.type + "\n")
        nic = options.nic + (f",mac={options.mac}" if options.mac else "") if options.nic else None
        machine = Machine(kernel, initrd, disks=disks, cdrom=options.cdrom, args=args,
                          quiet=not options.verbose_kernel, nic=nic, netdev=options.netdev,
                          limit=options.limit, log_dir=work, boot="d" if options.boot == "cd" else "c",
                          firmware=options.firmware)
        code = machine.run_attached()
    return 0 if code == 0 else 1


def stop_on_signal(number, _frame):
    # Ending through the exception unwinds every block: QEMU, the server
    # and the namespace go as after a normal end.
    raise SystemExit(128 + number)


if __name__ == "__main__":
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop_on_signal)
    try:
        sys.exit(main())
    except (bootnetwork.NetworkBootError, MediaError) as error:
        sys.exit(f"run-installer: {error}")
