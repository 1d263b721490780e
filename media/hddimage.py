"""The hard-disk medium of the self installation: the whole device is one
FAT file system (no partition table) holding "autorun.scr", the optional
"CHOOSE" and "VM" markers, the prepared boot sector "mbr" and the packages.
Unless it is packages-only, SYSLINUX is installed into that file system and
starts the kernel with the installer and "-hdd-install", so a machine
started from this disk alone installs the system onto it."""

import hashlib
import math
import pathlib
import sys
import tempfile

from . import bootloader
from .initramfs import medium_initramfs
from .mediafiles import MediaError, build_time, check_packages, require_tools, run_tool, tool_environment, writing_image

MB = 1 << 20
VOLUME_LABEL = "ROUTER_HDD"
# Room beyond the files for the file allocation tables, the directories and
# the rounding of every file to whole clusters.
OVERHEAD_SHARE = 0.10
OVERHEAD_MB = 2


def _needed_mb(files):
    total = sum(pathlib.Path(source).stat().st_size for source in files.values())
    return math.ceil(total * (1 + OVERHEAD_SHARE) / MB) + OVERHEAD_MB


def _volume_id(files, size_mb, epoch):
    """The FAT serial, which mkfs would draw at random: eight hex digits of a
    digest of everything the image holds, so the same inputs give the same
    image and different ones almost surely differ."""
    digest = hashlib.sha256(f"{size_mb} {epoch}\n".encode())
    for name, source in files.items():
        digest.update(f"{name}\n".encode())
        with open(source, "rb") as f:
            while chunk := f.read(1 << 20):
                digest.update(chunk)
    return digest.hexdigest()[:8]


def make_hdd(output, packages, mbr, size_mb=None, choose=False, vm_marker=False, autorun=None, kernel=None,
             installer=None, console="serial", log=sys.stderr):
    """Writes the FAT image to output. mbr is the 512-byte sector file put
    on it as "mbr"; autorun the script file (None: an empty script). kernel
    and installer are needed unless the image is packages-only (both None).
    size_mb None sizes the image to its files. Returns output as a path."""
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
            files[bootloader.INITRD_NAME] = medium_initramfs(work / bootloader.INITRD_NAME, installer, kernel, "cdrom")
            files[bootloader.KERNEL_NAME] = kernel.bzimage
            (work / "syslinux.cfg").write_text(bootloader.config(console, ["-hdd-install"]))
            files["syslinux.cfg"] = work / "syslinux.cfg"
        needed = _needed_mb(files)
        if size_mb is None:
            size_mb = needed
        elif size_mb < needed:
            raise MediaError(f"{output}: --size {size_mb} MB is too small: its files need about {needed} MB")
        print(f"Writing {output}: {size_mb} MB FAT, {len(packages)} packages"
              + (", bootable" if bootable else ", packages only"), file=log, flush=True)
        # The same inputs give the same bytes: mkfs's time-based fields
        # are constants and its serial a digest of the files; mtools
        # (behind mcopy and syslinux) dates every entry at the build time.
        epoch = build_time()
        env = tool_environment(epoch)
        run_tool(["mkfs.vfat", "--invariant", "-i", _volume_id(files, size_mb, epoch), "-C", "-n", VOLUME_LABEL,
                  str(partial), str(size_mb * 1024)], str(output), env=env)
        if bootable:
            run_tool(["syslinux", "--install", str(partial)], str(output), env=env)
        for name, source in files.items():
            try:
                run_tool(["mcopy", "-o", "-i", str(partial), str(source), f"::/{name}"], f"{output}: {source}",
                         env=env)
            except MediaError as error:
                if "Disk full" in str(error):
                    raise MediaError(f"{output}: {size_mb} MB is too small: {name} did not fit") from None
                raise
    return output
