"""The media commands of mkmedia (kernel, initramfs, cd, hdd, netboot,
drivers), run by the mkmedia binary as `python3 -m media COMMAND ARGS...`.
The logic lives in the modules of this package; this is only their command
line, and argparse here owns their usage. mkmedia sets MKMEDIA (itself, for
the default boot sector), MKMEDIA_INSTALLER (its build's installer) and
MKMEDIA_TPK (its build's package tool)."""

import argparse
import os
import pathlib
import signal
import subprocess
import sys
import tempfile

from media import bootloader, kernel as kernels
from media.blockdevice import device_size, is_block_device
from media.cdimage import make_cd
from media.driverpackage import make_drivers
from media.hddimage import make_hdd
from media.initramfs import MEDIUM_LISTS, medium_initramfs
from media.mediafiles import MediaError, check_packages, verify_packages, writing_image
from media.netboot import make_netboot

KERNEL_HELP = ("Debian's kernel release to fetch (such as 6.1.0-59-amd64), or a folder holding an unpacked "
               "kernel package (boot/vmlinuz-RELEASE and lib/modules/RELEASE); default: the current release "
               "behind linux-image-amd64")


def installer_option(parser):
    parser.add_argument("--installer", default=os.environ.get("MKMEDIA_INSTALLER"),
                        help="the static installer to put on the medium (default: this build's)")


def console_option(parser):
    parser.add_argument("--console", choices=sorted(bootloader.CONSOLES), default="serial",
                        help="where the installer talks: the serial line (default) or the screen")


def boot_options(parser):
    parser.add_argument("--kernel", metavar="RELEASE|DIR", help=KERNEL_HELP)
    console_option(parser)
    installer_option(parser)


def pubkey_option(parser):
    parser.add_argument("--pubkey", metavar="PUB",
                        help="check the packages with this public key (default: the key of this build, which "
                             "its installer trusts)")


def installer_file(options):
    """The installer to put on a medium, checked before any work."""
    if not options.installer:
        raise MediaError("no installer to put on the medium: give --installer FILE")
    if not pathlib.Path(options.installer).is_file():
        raise MediaError(f"{options.installer}: no such installer file")
    return options.installer


def verified(options, packages):
    """The package files, each verified as the router will: a bad one is
    named here rather than on the router."""
    packages = check_packages(packages)
    if packages:
        verify_packages(os.environ["MKMEDIA_TPK"], packages, options.pubkey)
    return packages


def written(output):
    """The last line of a command that wrote output: on a block device with
    the device's size, since the image fills only its start."""
    if is_block_device(output):
        size = device_size(output)
        shown = f"{size / 1e9:.1f} GB" if size >= 1e9 else f"{size / 1e6:.1f} MB"
        return f"{output}: written and flushed to the device ({shown})"
    return f"{output}: written"


def run_kernel(options):
    kernel = kernels.debian_kernel(options.release)
    # The last line is the bzImage's path alone, the file for
    # install-server --pxe-kernel.
    print(f"{kernel.release}: the modules are in {kernel.modules_dir}, the kernel is")
    print(kernel.bzimage)


def run_initramfs(options):
    installer = installer_file(options)
    kernel = kernels.chosen_kernel(options.kernel)
    with writing_image(options.out) as partial:
        medium_initramfs(partial, installer, kernel, options.type)
    print(f"{options.out}: the {options.type} initramfs with kernel {kernel.release} modules")


def run_cd(options):
    # NAME words of --defpacks run up to the package files.
    defpacks = [word for word in options.defpacks or [] if not word.endswith(".tpk")]
    packages = [word for word in options.defpacks or [] if word.endswith(".tpk")] + options.packages
    installer = None if options.no_boot else installer_file(options)
    packages = verified(options, packages)
    kernel = None if options.no_boot else kernels.chosen_kernel(options.kernel)
    make_cd(options.out, packages, defpacks=defpacks, kernel=kernel, installer=installer, console=options.console)
    print(written(options.out))


def run_hdd(options):
    installer = None if options.no_boot else installer_file(options)
    packages = verified(options, options.packages)
    kernel = None if options.no_boot else kernels.chosen_kernel(options.kernel)
    with tempfile.TemporaryDirectory(prefix="mkmedia-mbr-") as work:
        mbr = options.mbr
        if mbr is None:
            mbr = pathlib.Path(work) / "mbr"
            made = subprocess.run([os.environ["MKMEDIA"], "mbr", "--out", str(mbr)])
            if made.returncode != 0:
                raise MediaError("the default boot sector could not be written")
        make_hdd(options.out, packages, mbr, size_mb=options.size, choose=options.choose,
                 vm_marker=options.vm, autorun=options.autorun, kernel=kernel, installer=installer,
                 console=options.console)
    print(written(options.out))


def run_netboot(options):
    if options.kernel and pathlib.Path(options.kernel).is_file():
        kernel = options.kernel
    else:
        kernel = kernels.chosen_kernel(options.kernel)
    installer = installer_file(options) if options.initrd is None else None
    make_netboot(options.out, kernel, initrd=options.initrd, installer=installer, console=options.console,
                 words=None if options.append is None else options.append.split())
    print(f"{options.out}: written")


def run_drivers(options):
    kernel = kernels.chosen_kernel(options.kernel)
    make_drivers(options.out, kernel, os.environ["MKMEDIA_TPK"], name=options.name, version=options.version,
                 key=options.key)
    print(f"{options.out}: written")


def parser_for(command):
    parsers = {
        "kernel": ("fetch and unpack Debian's kernel package into the media cache "
                   f"({kernels.cache_dir()}; $VM_CACHE_DIR sets it); nothing is installed into /boot"),
        "initramfs": "write the installer's initramfs: /init, /TYPE, the mount points and the modules",
        "cd": "write a CD-ROM image (ISO 9660 with Rock Ridge) with the packages, bootable with ISOLINUX "
              "and hybrid, so that it also boots as a USB stick or a hard disk",
        "drivers": "write the driver package of the network installation: the kernel's disk, USB and "
                   "file-system modules at the installer's module paths, signed like any package",
        "netboot": "write the network boot folder that install-server --pxe serves by TFTP: PXELINUX, its "
                   "configuration, the kernel and the net initramfs",
        "hdd": "write a hard-disk image for the self installation: one FAT file system over the whole "
               "device with autorun.scr, the markers, mbr and the packages, bootable with SYSLINUX",
    }
    parser = argparse.ArgumentParser(prog=f"mkmedia {command}", description=parsers[command])
    if command == "kernel":
        parser.add_argument("--release", help="the release to fetch (default: the current one)")
        parser.set_defaults(run=run_kernel)
    elif command == "initramfs":
        parser.add_argument("--out", required=True, metavar="FILE")
        parser.add_argument("--type", required=True, choices=sorted(MEDIUM_LISTS),
                            help="the installation mode the medium starts (net leaves out the disk modules, "
                                 "which the server sends)")
        parser.add_argument("--kernel", metavar="RELEASE|DIR", help=KERNEL_HELP)
        installer_option(parser)
        parser.set_defaults(run=run_initramfs)
    elif command == "cd":
        parser.add_argument("--out", required=True, metavar="FILE|DEVICE",
                            help="the image file, or a block device to write it onto")
        parser.add_argument("--defpacks", nargs="+", metavar="NAME",
                            help='package names written as "defpacks" (the installer reads it; its menu '
                                 'still opens with only "system" selected)')
        parser.add_argument("--no-boot", action="store_true", help="a packages-only disc, without a boot loader")
        boot_options(parser)
        pubkey_option(parser)
        parser.add_argument("packages", nargs="*", metavar="PACKAGE.tpk")
        parser.set_defaults(run=run_cd)
    elif command == "netboot":
        parser.add_argument("--out", required=True, metavar="DIR", help="the folder to write (new, or empty)")
        parser.add_argument("--kernel", metavar="RELEASE|DIR|BZIMAGE",
                            help=KERNEL_HELP + "; or a bzImage file, together with --initrd")
        parser.add_argument("--initrd", metavar="FILE",
                            help="the initramfs to serve (default: the net initramfs, made as mkmedia initramfs "
                                 "--type net makes it)")
        parser.add_argument("--append", metavar="TEXT",
                            help="the kernel command line after the initramfs (default: the console's, "
                                 "quiet panic=-1)")
        console_option(parser)
        installer_option(parser)
        parser.set_defaults(run=run_netboot)
    elif command == "drivers":
        parser.add_argument("--out", required=True, metavar="FILE.tpk")
        parser.add_argument("--kernel", metavar="RELEASE|DIR", help=KERNEL_HELP)
        parser.add_argument("--name", default="drivers", help="the package name (default: drivers)")
        parser.add_argument("--version", help="the package version (default: the release's numbers, e.g. 6.1.0)")
        parser.add_argument("--key", help="the private key to sign with (default: tpk's, this build's development key)")
        parser.set_defaults(run=run_drivers)
    else:
        parser.add_argument("--out", required=True, metavar="FILE|DEVICE",
                            help="the image file, or a block device to write it onto")
        parser.add_argument("--size", type=int, metavar="MB", help="the image size (default: what the files need)")
        parser.add_argument("--choose", action="store_true", help='put the "CHOOSE" marker: the menu appears')
        parser.add_argument("--vm", action="store_true", help='put the "VM" marker: the virtual-machine variant')
        parser.add_argument("--mbr", metavar="FILE",
                            help='the 512-byte boot sector stored as "mbr" (default: the installer\'s boot '
                                 "program with an empty table, from mkmedia mbr)")
        parser.add_argument("--autorun", metavar="FILE", help='the configuration script (default: an empty one)')
        parser.add_argument("--no-boot", action="store_true", help="a packages-only image, without SYSLINUX")
        boot_options(parser)
        pubkey_option(parser)
        parser.add_argument("packages", nargs="*", metavar="PACKAGE.tpk")
        parser.set_defaults(run=run_hdd)
    return parser


def describe(error):
    """One line naming the file and the cause, in place of Python's own
    words for the error."""
    if isinstance(error, OSError):
        return f"{error.filename}: {error.strerror}" if error.filename else (error.strerror or str(error))
    if isinstance(error, subprocess.CalledProcessError):
        return f"{pathlib.Path(str(error.cmd[0])).name} failed (exit status {error.returncode})"
    if isinstance(error, KeyError):
        return str(error.args[0])
    return str(error)


def stop(number, _frame):
    # An exception unwinds every with block: the partial image goes, and a
    # program still writing it is killed by subprocess.
    raise KeyboardInterrupt


def main(argv):
    command = argv[0]
    options = parser_for(command).parse_args(argv[1:])
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop)
    try:
        options.run(options)
    except KeyboardInterrupt:
        print(f"mkmedia {command}: interrupted", file=sys.stderr)
        return 1
    except Exception as error:  # noqa: BLE001 - every failure ends in one line per cause
        unexpected = not isinstance(error, (MediaError, OSError, RuntimeError, ValueError, KeyError,
                                            subprocess.CalledProcessError))
        text = describe(error)
        if unexpected:
            text = f"internal error: {type(error).__name__}: {text}"
        for line in text.splitlines() or [""]:
            print(f"mkmedia {command}: {line}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
