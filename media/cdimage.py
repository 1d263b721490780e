"""The CD-ROM medium: an ISO 9660 image with Rock Ridge (the installer
matches "defpacks" and ".tpk" names as written, which plain ISO 9660 would
turn to lower case) holding the packages in its root and, unless it is a
packages-only disc, ISOLINUX with the kernel and the cdrom initramfs. The
image is hybrid: its isohybrid MBR lets the same file boot from a USB stick
or as a hard disk.

For UEFI firmware the disc also carries an EFI image, a small FAT file
system with the signed loaders and GRUB's menu: El Torito names it as the
EFI boot image of a CD, and the hybrid table appends it as partition 2
(type 0xEF) for a stick. GRUB there reads its menu from the device it was
started from (the CD, or that partition) and starts the kernel and
initramfs of the ISO 9660 file system with the same command line."""

import pathlib
import sys
import tempfile
import time

from . import bootloader
from .efiloader import efi_loaders
from .fatimage import copy_files, format_fat, needed_mb
from .initramfs import MEDIUM_COMPRESSION, medium_initramfs
from .mediafiles import build_time, check_packages, require_tools, run_tool, tool_environment, writing_image

VOLUME_ID = "ROUTER_INSTALL"
EFI_IMAGE_LABEL = "ROUTER_EFI"


def _graft(target, source):
    """A graft point of xorriso: target in the image, source on the host."""
    escape = lambda text: str(text).replace("\\", "\\\\").replace("=", "\\=")
    return f"{escape(target)}={escape(source)}"


def _efi_image(work, console, epoch):
    """The EFI image and the GRUB menu the ISO carries beside it."""
    menu = work / "grub.cfg"
    menu.write_text(bootloader.grub_config("/isolinux", console=console))
    files = {**bootloader.efi_files(efi_loaders()), bootloader.GRUB_MENU: menu}
    image = work / "efi.img"
    size_mb = needed_mb(files)
    format_fat(image, size_mb, EFI_IMAGE_LABEL, files, epoch, "the EFI image")
    copy_files(image, files, size_mb, epoch, "the EFI image")
    return image, menu


def make_cd(output, packages, defpacks=(), kernel=None, installer=None, console="serial", log=sys.stderr,
            compression=MEDIUM_COMPRESSION):
    """Writes the ISO image to output. kernel and installer are needed unless
    the disc is packages-only (both None); compression packs the initramfs
    (media.initramfs.COMPRESSIONS). Returns output as a path."""
    output = pathlib.Path(output)
    packages = check_packages(packages)
    require_tools(("xorriso", "xorriso"))
    bootable = kernel is not None
    if bootable:
        bootloader.require_isolinux()
    epoch = build_time()
    with writing_image(output, devices=True) as partial, tempfile.TemporaryDirectory(prefix="mkmedia-cd-") as work:
        work = pathlib.Path(work)
        grafts = [_graft(p.name, p.resolve()) for p in packages]
        if defpacks:
            (work / "defpacks").write_text("".join(f"{name}\n" for name in defpacks))
            grafts.append(_graft("defpacks", work / "defpacks"))
        boot_options = []
        if bootable:
            print(f"Writing the cdrom initramfs with the installer {installer} and kernel {kernel.release} modules",
                  file=log, flush=True)
            initrd = medium_initramfs(work / bootloader.INITRD_NAME, installer, kernel, "cdrom", compression)
            (work / "isolinux.cfg").write_text(bootloader.config(console))
            for name, source in (("isolinux.bin", bootloader.ISOLINUX), ("ldlinux.c32", bootloader.LDLINUX_C32),
                                 ("isolinux.cfg", work / "isolinux.cfg"), (bootloader.KERNEL_NAME, kernel.bzimage),
                                 (bootloader.INITRD_NAME, initrd)):
                grafts.append(_graft(f"isolinux/{name}", source))
            efi_image, menu = _efi_image(work, console, epoch)
            grafts.append(_graft(bootloader.GRUB_MENU, menu))
            boot_options = ["-b", "isolinux/isolinux.bin", "-c", "isolinux/boot.cat", "-no-emul-boot",
                            "-boot-load-size", "4", "-boot-info-table", "-isohybrid-mbr", bootloader.ISOHYBRID_MBR,
                            "-append_partition", "2", "0xef", str(efi_image),
                            "-eltorito-alt-boot", "-e", "--interval:appended_partition_2:all::", "-no-emul-boot"]
        if not grafts:
            (work / "empty").mkdir()
            grafts.append(_graft("/", work / "empty"))
        total = sum(p.stat().st_size for p in packages)
        print(f"Writing {output}: {len(packages)} packages ({total / 1e6:.1f} MB)"
              + (", bootable" if bootable else ", packages only"), file=log, flush=True)
        # The same inputs give the same bytes: every date is the build time
        # (the volume's UUID and the hybrid table's ids derive from it), and
        # Rock Ridge records owner 0:0 and modes readable by all rather than
        # whatever the host's files carry. The image sorts its names itself.
        stamp = time.strftime("%Y%m%d%H%M%S00", time.gmtime(epoch))
        command = ["xorriso", "-as", "mkisofs", "-quiet", "-r", "-J", "-V", VOLUME_ID, "-o", str(partial),
                   f"--modification-date={stamp}", "--set_all_file_dates", f"={epoch}",
                   *boot_options, "-graft-points", *grafts]
        run_tool(command, output, partial, env=tool_environment(epoch))
    return output
