"""The network boot folder: what a blank machine fetches by TFTP when its
firmware boots from the network card. For a BIOS, PXELINUX with its
configuration starts the kernel with the network medium's initramfs; for
UEFI firmware, shim (bootx64.efi) starts GRUB (grubx64.efi), whose menu
starts the same kernel and initramfs with the same command line.
install-server --pxe serves this folder as its TFTP root (and makes it by
running mkmedia netboot, answering each client with the boot file of its
firmware), so the boot menus are written here alone.

    pxelinux.0  ldlinux.c32  pxelinux.cfg/default  vmlinuz  initrd.img
    bootx64.efi  grubx64.efi  mmx64.efi  grub/grub.cfg

Everything in it is readable by all: the TFTP server reads it as an
unprivileged user."""

import os
import pathlib
import shutil
import sys

from . import bootloader
from .efiloader import efi_loaders
from .initramfs import medium_initramfs
from .mediafiles import MediaError, partial_path, publish


def make_netboot(output, kernel, initrd=None, installer=None, console="serial", words=None, log=sys.stderr):
    """Writes the folder output. kernel is a media.kernel.Kernel, or the path
    of a bzImage when initrd (an initramfs file) is given; without initrd the
    net initramfs is made from the kernel's modules and installer. words,
    when given, are the kernel command line after the initramfs. Returns
    output as a path."""
    output = pathlib.Path(output)
    bootloader.require_pxelinux()
    bzimage = pathlib.Path(kernel) if isinstance(kernel, (str, os.PathLike)) else kernel.bzimage
    if initrd is None and isinstance(kernel, (str, os.PathLike)):
        raise MediaError(f"{output}: a kernel given as a file needs its initramfs (--initrd)")
    for given in (bzimage, initrd):
        if given is not None and not pathlib.Path(given).is_file():
            raise MediaError(f"{given}: no such file")
    if output.exists() and not (output.is_dir() and not any(output.iterdir())):
        raise MediaError(f"{output}: already exists (the folder is written new, or into an empty one)")
    partial = partial_path(output)
    shutil.rmtree(partial, ignore_errors=True)
    try:
        os.mkdir(partial)
        os.mkdir(partial / "pxelinux.cfg")
        os.makedirs(partial / pathlib.Path(bootloader.NET_GRUB_MENU).parent)
        if initrd is None:
            print(f"Writing the net initramfs with the installer {installer} and kernel {kernel.release} modules",
                  file=log, flush=True)
            medium_initramfs(partial / bootloader.INITRD_NAME, installer, kernel, "net")
        else:
            shutil.copyfile(initrd, partial / bootloader.INITRD_NAME)
        shutil.copyfile(bzimage, partial / bootloader.KERNEL_NAME)
        shutil.copyfile(bootloader.PXELINUX, partial / "pxelinux.0")
        shutil.copyfile(bootloader.LDLINUX_C32, partial / "ldlinux.c32")
        (partial / "pxelinux.cfg" / "default").write_text(bootloader.config(console, words=words))
        for name, source in bootloader.net_efi_files(efi_loaders()).items():
            shutil.copyfile(source, partial / name)
        (partial / bootloader.NET_GRUB_MENU).write_text(bootloader.grub_config(console=console, words=words,
                                                                               whole_medium=False))
        for folder, _, names in os.walk(partial):
            os.chmod(folder, 0o755)
            for name in names:
                os.chmod(os.path.join(folder, name), 0o644)
    except OSError as error:
        shutil.rmtree(partial, ignore_errors=True)
        raise MediaError(f"{output}: {error.filename}: {error.strerror}") from None
    except BaseException:
        shutil.rmtree(partial, ignore_errors=True)
        raise
    publish(partial, output)
    return output
