"""FAT file system images written from a set of files: the hard-disk
medium, and the EFI image of the CD that UEFI firmware boots. The same
inputs give the same bytes: mkfs's time-based fields are constants and its
serial a digest of the files; mtools (behind mcopy, mmd and syslinux) dates
every entry at the build time."""

import hashlib
import math
import pathlib

from .mediafiles import MediaError, run_tool, tool_environment

MB = 1 << 20
# Room beyond the files for the file allocation tables, the directories and
# the rounding of every file to whole clusters.
OVERHEAD_SHARE = 0.10
OVERHEAD_MB = 2


def needed_mb(files):
    """The size in MB an image of files ({path in it: source}) needs."""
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


def format_fat(image, size_mb, label, files, epoch, what):
    """Makes image an empty FAT file system of size_mb for files."""
    run_tool(["mkfs.vfat", "--invariant", "-i", _volume_id(files, size_mb, epoch), "-C", "-n", label,
              str(image), str(size_mb * 1024)], what, env=tool_environment(epoch))


def copy_files(image, files, size_mb, epoch, what):
    """Copies files ({path in the image: source}) into the FAT image,
    making their folders first."""
    env = tool_environment(epoch)
    folders = sorted({str(parent) for name in files for parent in pathlib.PurePosixPath(name).parents
                      if str(parent) != "."}, key=lambda folder: (folder.count("/"), folder))
    for folder in folders:
        run_tool(["mmd", "-i", str(image), f"::/{folder}"], f"{what}: {folder}", env=env)
    for name, source in files.items():
        try:
            run_tool(["mcopy", "-o", "-i", str(image), str(source), f"::/{name}"], f"{what}: {source}", env=env)
        except MediaError as error:
            if "Disk full" in str(error):
                raise MediaError(f"{what}: {size_mb} MB is too small: {name} did not fit") from None
            raise
