"""The hard-disk medium of the self installation: the whole device is one
FAT file system (no partition table) holding "autorun.scr", the optional
"CHOOSE" and "VM" markers, the prepared boot sector "mbr" and the packages.
Unless it is packages-only, SYSLINUX is installed into that file system and
starts the kernel with the installer and "-hdd-install", so a machine
started from this disk alone installs the system onto it; for UEFI firmware
the same file system carries \\EFI\\BOOT\\BOOTX64.EFI and GRUB's menu, which
start the same kernel with the same command line."""

import pathlib
import sys
import tempfile

from . import bootloader
from .initramfs import MEDIUM_COMPRESSION, medium_initramfs
from .efiloader import efi_loaders
from .fatimage import copy_files, format_fat, needed_mb
from .mediafiles import MediaError, build_time, check_packages, require_tools, run_tool, tool_environment, writing_image

VOLUME_LABEL = "ROUTER_HDD"


def make_hdd(output, packages, mbr, size_mb=None, choose=False, vm_marker=False, autorun=None, kernel=None,
             installer=None, console="serial", log=sys.stderr, compression=MEDIUM_COMPRESSION):
    """Writes the FAT image to output. mbr is the 512-byte sector file put
    on it as "mbr"; autorun the script file (None: an empty script). kernel
    and installer are needed unless the image is packages-only (both None).
    size_mb None sizes the image to its files; compression packs the
    initramfs (media.initramfs.COMPRESSIONS). Returns output as a path."""
    output = pathlib.Path(output)
    packages = check_packages(packages)
    require_tools(("mkfs.vfat", "dosfstools"), ("mcopy", "mtools"))
    bootable = kernel is not None
    if bootable:
        require_tools(("syslinux", "syslinux"))
    mbr = pathlib.Path(mbr)
    if not mbr.is_file() or mbr.stat().st_size != 512:
        raise MediaError(f"{mbr}: the boot sector file must be a file of exactly 512 bytes")
    if autorun is not None and not pathlib.Path(autorun).is_file():
        raise MediaError(f"{autorun}: no such script file")
    with writing_image(output, devices=True) as partial, tempfile.TemporaryDirectory(prefix="mkmedia-hdd-") as work:
        work = pathlib.Path(work)
        files = {"autorun.scr": autorun or work / "autorun.scr", "mbr": mbr}
        if autorun is None:
            (work / "autorun.scr").write_bytes(b"")
        for name, wanted in (("CHOOSE", choose), ("VM", vm_marker)):
            if wanted:
                (work / name).write_bytes(b"")
                files[name] = work / name
        for package in packages:
            files[package.name] = package
        if bootable:
            print(f"Writing the initramfs with the installer {installer} and kernel {kernel.release} modules",
                  file=log, flush=True)
            files[bootloader.INITRD_NAME] = medium_initramfs(work / bootloader.INITRD_NAME, installer, kernel, "cdrom",
                                                             compression)
            files[bootloader.KERNEL_NAME] = kernel.bzimage
            (work / "syslinux.cfg").write_text(bootloader.config(console, ["-hdd-install"]))
            files["syslinux.cfg"] = work / "syslinux.cfg"
            # UEFI firmware starts the same kernel and initramfs, with the
            # same command line, through the loaders in \EFI\BOOT.
            files.update(bootloader.efi_files(efi_loaders()))
            (work / "grub.cfg").write_text(bootloader.grub_config(console=console, installer_args=["-hdd-install"]))
            files[bootloader.GRUB_MENU] = work / "grub.cfg"
        needed = needed_mb(files)
        if size_mb is None:
            size_mb = needed
        elif size_mb < needed:
            raise MediaError(f"{output}: --size {size_mb} MB is too small: its files need about {needed} MB")
        print(f"Writing {output}: {size_mb} MB FAT, {len(packages)} packages"
              + (", bootable" if bootable else ", packages only"), file=log, flush=True)
        epoch = build_time()
        format_fat(partial, size_mb, VOLUME_LABEL, files, epoch, str(output))
        if bootable:
            run_tool(["syslinux", "--install", str(partial)], str(output), env=tool_environment(epoch))
        copy_files(partial, files, size_mb, epoch, str(output))
    return output
