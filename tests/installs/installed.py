"""What a finished installation left on a disk image, read on the host:
the partition table, clean file systems, the package database and the
files and markers in the data partition."""

import subprocess
import tempfile

from vm import DiskImage

# Disks of at least 128 MiB get a boot partition and a data partition.
LARGE_DISK_MB = 160
SMALL_DISK_MB = 64


class Installed:
    def __init__(self, path):
        self.disk = DiskImage(path)
        self.partitions = self.disk.partitions()
        # The system tree is on the data partition, the last of the
        # system's own (an EFI system partition may follow it).
        self.system = self.disk.system_partitions()
        self.data = self.system[-1]

    def check_clean(self):
        for number in self.system:
            code, report = self.disk.fsck(number)
            assert code == 0, f"partition {number}: {report}"
        for number in self.efi_partitions():
            code, report = self.disk.fsck_fat(number)
            assert code == 0, f"partition {number}: {report}"

    def efi_partitions(self):
        return [p["number"] for p in self.partitions if p["type"] == "ef"]

    def check_efi_loader(self):
        """A UEFI installation: the EFI system partition in entry 3 at the
        disk's end, holding the loader that kiln put there."""
        assert self.efi_partitions() == [3], self.partitions
        efi = self.partitions[-1]
        assert efi["size"] == 32768 and efi["start"] % 2048 == 0 and efi["start"] > self.partitions[-2]["start"]
        files = self.disk.fat_files(3)
        assert {"EFI/BOOT/BOOTX64.EFI", "EFI/BOOT/grubx64.efi", "boot/grub/grub.cfg"} <= set(files), sorted(files)
        assert b"installed the EFI loader into" in self.read("/var/log/kiln")

    def packages(self):
        """Name -> the state files beside its record ("disabled" ...)."""
        listing = self.disk.run_mounted(self.data, 'cd "$1/var/pdb" && for d in */; do echo "${d%/} $(ls "$d" | tr "\\n" " ")"; done')
        result = {}
        for line in listing.splitlines():
            name, _, files = line.partition(" ")
            result[name] = set(files.split())
        return result

    def exists(self, path):
        return self.disk.run_mounted(self.data, f'test -e "$1/{path.lstrip("/")}" && echo yes || echo no').strip() == "yes"

    def read(self, path):
        return self.disk.read_file(self.data, path)

    def edit(self, script):
        """Runs a shell script with the data partition mounted writable at $1,
        in a private mount namespace, as an old installation's user would
        have changed it."""
        with self.disk.attached(self.data, read_only=False) as device, tempfile.TemporaryDirectory() as mount_point:
            subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-ec",
                            f'mount -t ext2 "$2" "$1"; {script}; umount "$1"', "sh", mount_point, device],
                           check=True, capture_output=True)
