"""Disk images for the VM, and looking into them afterwards on the host.
Only image files and loop devices attached here are ever touched."""

import contextlib
import json
import os
import pathlib
import subprocess
import tempfile

SECTOR = 512


def make_sparse(path, size):
    """A sparse, zero-filled raw image of size bytes."""
    path = pathlib.Path(path)
    with open(path, "wb") as image:
        image.truncate(size)
    return path


def make_disk(path, size_mb):
    """A sparse, zero-filled raw image of size_mb MiB."""
    return make_sparse(path, size_mb * 1024 * 1024)


def data_ranges(path):
    """The byte ranges [start, end) that hold data in a sparse image file,
    as the file system reports them."""
    ranges = []
    with open(path, "rb") as f:
        fd = f.fileno()
        end = os.fstat(fd).st_size
        offset = 0
        while offset < end:
            try:
                start = os.lseek(fd, offset, os.SEEK_DATA)
            except OSError:
                break
            offset = os.lseek(fd, start, os.SEEK_HOLE)
            ranges.append((start, offset))
    return ranges


def _run(command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


class LoopDeviceError(RuntimeError):
    """No loop device could be attached (no root, or none free)."""


@contextlib.contextmanager
def loop_device(image, offset=None, size=None, read_only=False):
    """A loop device on image (or on size bytes of it from offset), detached
    afterwards. Nothing is flushed here: a detach drops what is still in the
    device's cache, so whatever writes through the device must flush it
    itself (and the tests prove that mkmedia does)."""
    command = ["losetup", "--find", "--show"]
    if read_only:
        command.append("--read-only")
    if offset is not None:
        command += ["--offset", str(offset), "--sizelimit", str(size)]
    result = _run(command + [str(image)])
    if result.returncode != 0:
        raise LoopDeviceError(f"no loop device for {image}: {result.stderr.strip()}")
    device = result.stdout.strip()
    try:
        yield device
    finally:
        _run(["losetup", "-d", device])


class DiskImage:
    """A raw disk image written by a VM."""

    def __init__(self, path):
        self.path = pathlib.Path(path)

    def partitions(self):
        """The MBR partition table as sfdisk reads it: a list of dicts with
        number (the entry's, 1 to 4), start, size (in sectors), type and
        bootable; [] without a table. A disk installed under UEFI lists its
        EFI system partition (number 3, type "ef") last, also where entry 2
        is empty."""
        result = _run(["sfdisk", "--json", str(self.path)])
        if result.returncode != 0:
            return []
        table = json.loads(result.stdout)["partitiontable"]
        return [{"number": int(p["node"][len(table["device"]):]), "start": p["start"], "size": p["size"],
                 "type": p["type"], "bootable": p.get("bootable", False)}
                for p in table["partitions"]]

    def system_partitions(self):
        """The numbers of the system's own partitions (type 0x83): 1 and 2,
        or 1 alone on a small disk."""
        return [p["number"] for p in self.partitions() if p["type"] == "83"]

    def read_sectors(self, first, count=1):
        with open(self.path, "rb") as image:
            image.seek(first * SECTOR)
            return image.read(count * SECTOR)

    @contextlib.contextmanager
    def attached(self, number, read_only=True):
        """A loop device on partition number (1-based), read-only unless
        asked otherwise, detached afterwards."""
        part = next(p for p in self.partitions() if p["number"] == number)
        with loop_device(self.path, part["start"] * SECTOR, part["size"] * SECTOR, read_only=read_only) as device:
            yield device

    def fsck(self, number):
        """e2fsck -fn on a partition: (exit code, output). 0 means clean."""
        with self.attached(number) as device:
            result = _run(["e2fsck", "-fn", device])
        return result.returncode, result.stdout + result.stderr

    def run_mounted(self, number, script, fstype="ext2"):
        """Mounts a partition read-only in a private mount namespace and runs
        a shell script there with the mount point as $1; returns its output.
        The mount vanishes with the namespace."""
        with self.attached(number) as device, tempfile.TemporaryDirectory() as mount_point:
            result = _run(["unshare", "--mount", "--propagation", "private", "sh", "-ec",
                           f'mount -t {fstype} -o ro "$2" "$1"; shift 0; {script}', "sh", mount_point, device])
        if result.returncode != 0:
            raise RuntimeError(f"in the mounted partition {number}: {result.stderr}")
        return result.stdout

    def read_file(self, number, path, fstype="ext2"):
        """The bytes of one file inside a partition."""
        with self.attached(number) as device, tempfile.TemporaryDirectory() as mount_point:
            result = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-ec",
                                     'mount -t "$3" -o ro "$2" "$1"; cat "$1/$4"', "sh", mount_point, device,
                                     fstype, path.lstrip("/")], capture_output=True)
        if result.returncode != 0:
            raise FileNotFoundError(f"{path} in partition {number}: {result.stderr.decode(errors='replace')}")
        return result.stdout

    def fsck_fat(self, number):
        """fsck.fat -n on a FAT partition (an EFI system partition): (exit
        code, output). 0 means clean."""
        with self.attached(number) as device:
            result = _run(["fsck.fat", "-n", device])
        return result.returncode, result.stdout + result.stderr

    def fat_files(self, number):
        """Every file of a FAT partition: {path in it: bytes}."""
        with self.attached(number) as device, tempfile.TemporaryDirectory() as out:
            # A loop device has no geometry for mtools to compare.
            result = _run(["mcopy", "-s", "-n", "-i", device, "::/*", out], env={**os.environ, "MTOOLS_SKIP_CHECK": "1"})
            root = pathlib.Path(out)
            files = {str(path.relative_to(root)): path.read_bytes() for path in root.rglob("*") if path.is_file()}
        # An empty file system has nothing for the wildcard to match.
        if result.returncode != 0 and '"::/*" not found' not in result.stderr:
            raise RuntimeError(f"in the FAT partition {number}: {result.stderr}")
        return files
