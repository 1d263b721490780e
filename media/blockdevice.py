"""Writing a medium onto a block device, such as a USB stick: in place
(the device node stays what it is), never while the device or any of its
partitions is mounted or used as swap, and flushed to the device before it
counts as written. The image is made whole first, in a file of its own, so
a failed build leaves the device as it was."""

import fcntl
import os
import pathlib
import stat
import struct

from .mediafiles import MediaError

BLKGETSIZE64 = 0x80081272
BLKRRPART = 0x125F
CHUNK = 4 << 20
# A GPT keeps a copy of itself in the device's last sectors; a medium that
# does not reach them clears them, so that no tool reads the old table.
TAIL = 1 << 20


def is_block_device(path):
    try:
        return stat.S_ISBLK(os.stat(path).st_mode)
    except OSError:
        return False


def device_size(path):
    with open(path, "rb") as device:
        return struct.unpack("Q", fcntl.ioctl(device, BLKGETSIZE64, bytes(8)))[0]


def _names_and_numbers(path):
    """The device's own "major:minor" and /dev name, with those of its
    partitions, as sysfs lists them."""
    rdev = os.stat(path).st_rdev
    own = f"{os.major(rdev)}:{os.minor(rdev)}"
    numbers, names = {own}, {os.path.realpath(path)}
    folder = pathlib.Path("/sys/dev/block") / own
    if folder.is_dir():
        names.add(f"/dev/{folder.resolve().name}")
        for entry in folder.iterdir():
            if (entry / "partition").exists():
                numbers.add((entry / "dev").read_text().strip())
                names.add(f"/dev/{entry.name}")
    return numbers, names


def users(path):
    """What keeps the device or one of its partitions busy: the mount points
    and swap areas on them."""
    numbers, names = _names_and_numbers(path)
    found = []
    with open("/proc/self/mountinfo") as mounts:
        for line in mounts:
            fields = line.split()
            source = fields[fields.index("-") + 2]
            if fields[2] in numbers or os.path.realpath(source) in names:
                found.append(f"mounted on {fields[4]}")
    with open("/proc/swaps") as swaps:
        for line in list(swaps)[1:]:
            if line.split() and os.path.realpath(line.split()[0]) in names:
                found.append(f"swap {line.split()[0]}")
    return found


def check_free(device):
    """Refuses a device that is in use, naming what uses it."""
    busy = users(device)
    if busy:
        raise MediaError(f"{device}: in use ({', '.join(busy)}): unmount it first; nothing was written")


def write_image(image, device):
    """Writes the image file onto the device from its first byte, flushes
    the device and has the kernel read its partition table again; returns
    the device's size."""
    size = device_size(device)
    length = os.path.getsize(image)
    if length > size:
        raise MediaError(f"{device}: the image of {length / 1e6:.1f} MB does not fit on the device of "
                         f"{size / 1e6:.1f} MB; nothing was written")
    check_free(device)
    try:
        # Exclusive: the kernel refuses while anything holds the device.
        target = os.open(device, os.O_WRONLY | os.O_EXCL | os.O_CLOEXEC)
    except OSError as error:
        raise MediaError(f"{device}: cannot open it for writing: {error.strerror}") from None
    try:
        with open(image, "rb") as source:
            while chunk := source.read(CHUNK):
                view = memoryview(chunk)
                while view:
                    view = view[os.write(target, view):]
        if size - length >= TAIL:
            os.lseek(target, size - TAIL, os.SEEK_SET)
            os.write(target, bytes(TAIL))
        os.fsync(target)
        try:
            fcntl.ioctl(target, BLKRRPART)
        except OSError:
            pass  # a device without a partition table to read (a loop device without partitions)
    except OSError as error:
        raise MediaError(f"{device}: writing failed: {error.strerror}") from None
    finally:
        os.close(target)
    return size
