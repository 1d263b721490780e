"""The media commands of mkmedia (kernel, initramfs, cd, hdd, netboot,
drivers), run by the mkmedia binary as `python3 -m media COMMAND ARGS...`.
The logic lives in the modules of this package; this is only their command
line, and argparse here owns their usage. mkmedia sets MKMEDIA (itself, for
the default boot sector), MKMEDIA_INSTALLER (its build's installer) and
MKMEDIA_TPK (its build's package tool)."""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile

from media import bootloader, kernel as kernels
from media.cdimage import make_cd
from media.driverpackage import make_drivers
from media.hddimage import make_hdd
from media.initramfs import MEDIUM_LISTS, medium_initramfs
from media.mediafiles import MediaError, partial_path, publish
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


def run_kernel(options):
    kernel = kernels.debian_kernel(options.release)
    print(f"{kernel.release}: {kernel.bzimage} and the modules in {kernel.modules_dir}")


def run_initramfs(options):
    kernel = kernels.chosen_kernel(options.kernel)
    output = pathlib.Path(options.out)
    partial = partial_path(output)
    medium_initramfs(partial, options.installer, kernel, options.type)
    publish(partial, output)
    print(f"{output}: the {options.type} initramfs with kernel {kernel.release} modules")


def run_cd(options):
    # NAME words of --defpacks run up to the package files.
    defpacks = [word for word in options.defpacks or [] if not word.endswith(".tpk")]
    packages = [word for word in options.defpacks or [] if word.endswith(".tpk")] + options.packages
    kernel = None if options.no_boot else kernels.chosen_kernel(options.kernel)
    make_cd(options.out, packages, defpacks=defpacks, kernel=kernel,
            installer=None if options.no_boot else options.installer, console=options.console)
    print(f"{options.out}: written")


def run_hdd(options):
    kernel = None if options.no_boot else kernels.chosen_kernel(options.kernel)
    with tempfile.TemporaryDirectory(prefix="mkmedia-mbr-") as work:
        mbr = options.mbr
        if mbr is None:
            mbr = pathlib.Path(work) / "mbr"
            made = subprocess.run([os.environ["MKMEDIA"], "mbr", "--out", str(mbr)])
            if made.returncode != 0:
                raise MediaError("the default boot sector could not be written")
        make_hdd(options.out, options.packages, mbr, size_mb=options.size, choose=options.choose,
                 vm_marker=options.vm, autorun=options.autorun, kernel=kernel,
                 installer=None if options.no_boot else options.installer, console=options.console)
    print(f"{options.out}: written")


def run_netboot(options):
    if options.kernel and pathlib.Path(options.kernel).is_file():
        kernel = options.kernel
    else:
        kernel = kernels.chosen_kernel(options.kernel)
    make_netboot(options.out, kernel, initrd=options.initrd, installer=options.installer, console=options.console,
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
        parser.add_argument("--out", required=True, metavar="FILE")
        parser.add_argument("--defpacks", nargs="+", metavar="NAME",
                            help='package names preselected in the menu (written as "defpacks")')
        parser.add_argument("--no-boot", action="store_true", help="a packages-only disc, without a boot loader")
        boot_options(parser)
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
        parser.add_argument("--out", required=True, metavar="FILE")
        parser.add_argument("--size", type=int, metavar="MB", help="the image size (default: what the files need)")
        parser.add_argument("--choose", action="store_true", help='put the "CHOOSE" marker: the menu appears')
        parser.add_argument("--vm", action="store_true", help='put the "VM" marker: the virtual-machine variant')
        parser.add_argument("--mbr", metavar="FILE",
                            help='the 512-byte boot sector stored as "mbr" (default: the installer\'s boot '
                                 "program with an empty table, from mkmedia mbr)")
        parser.add_argument("--autorun", metavar="FILE", help='the configuration script (default: an empty one)')
        parser.add_argument("--no-boot", action="store_true", help="a packages-only image, without SYSLINUX")
        boot_options(parser)
        parser.add_argument("packages", nargs="*", metavar="PACKAGE.tpk")
        parser.set_defaults(run=run_hdd)
    return parser


def main(argv):
    command = argv[0]
    options = parser_for(command).parse_args(argv[1:])
    try:
        options.run(options)
    except (MediaError, RuntimeError, ValueError, KeyError, OSError) as error:
        print(f"mkmedia {command}: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print(f"mkmedia {command}: interrupted", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
