"""The installed disk starts on its own.

Disks are prepared on the host as the installer leaves them before its
finishing step (target_disk.py), with the table of a BIOS installation or,
for the UEFI cases, with an empty EFI system partition too. A test machine
then runs the installer's own finishing step on each of them
(probe/FinishProbe.cpp), which runs "/bin/kiln kiln" in the new root; kiln
installs EXTLINUX, and the EFI loader where there is an EFI system
partition, or, when it cannot, says so and leaves the disk as it was.
Finally each finished disk alone starts a machine through its firmware (no
kernel given): a BIOS runs the installer's boot program and EXTLINUX, UEFI
firmware shim and GRUB from the EFI system partition; then Debian's kernel
and the installed system's first program, whose report must match the disk
as the host reads it."""

import dataclasses
import os

import pytest

from host.build import BUILD
from tests.demo.target_disk import build_packages, check_first_start, expected_start_report, in_target, prepare_disk
from media import bootloader
from media.efiloader import efi_loaders
from media.initramfs import build_initramfs
from media.modules import MEDIUM_LISTS
from media.kernel import debian_kernel
from vm import DiskImage, Machine

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="loop devices and mount namespaces need root")

PROBE = BUILD / "tests" / "demo" / "finish_probe"
FAILING_LOADER = BUILD / "tests" / "demo" / "failing_loader"

KILN_RECORD = "var/log/kiln"
# What a successful finish adds to the tree: the installer's reboot marker,
# kiln's record and the files of the boot loader, nothing else.
FINISHED_FILES = {"rw/REBOOT", "var/log", KILN_RECORD, "boot/ldlinux.sys", "boot/ldlinux.c32"}
NO_EFI = "no EFI system partition: the disk starts by BIOS only"
LARGE = "installed the boot loader into the boot partition, mounted on /boot"
SMALL = "installed the boot loader into /boot on the only partition (the disk has no boot partition)"


def efi_loader_in(device):
    return f"installed the EFI loader into {device}, the EFI system partition"


@dataclasses.dataclass
class Case:
    size_mb: int
    prepare: str          # shell script run in the prepared tree ($root; "$1" is the failing loader)
    says: list            # the lines kiln prints after "kiln: ", which a successful run also records
    boots: bool
    firmware: str = "bios"


# The BIOS cases are IDE disks (sda...), the UEFI ones virtio disks (vda...).
CASES = {
    "large disk": Case(256, ":", [NO_EFI, LARGE], True),
    # The hard-disk installation leaves these two markers.
    "small disk": Case(64, 'touch "$root/rw/autorun.scr" "$root/rw/ENABLE_X86_64"', [NO_EFI, SMALL], True),
    "no boot configuration": Case(256, 'rm "$root/boot/extlinux.conf"',
                                  ["FAILED: no readable /boot/extlinux.conf: No such file or directory; "
                                   "the boot loader is not installed"], False),
    "extlinux fails": Case(256, 'cp "$1" "$root/bin/extlinux"',
                           ["FAILED: extlinux --install /boot ended with exit status 1; the boot loader is not installed"],
                           False),
    "large disk under UEFI": Case(256, ":", [efi_loader_in("/dev/vda3"), LARGE], True, "uefi"),
    "small disk under UEFI": Case(64, ":", [efi_loader_in("/dev/vdb3"), SMALL], True, "uefi"),
    # More than the partition holds: mcopy fails half-way, and what it wrote goes again.
    "EFI loader copy fails": Case(256, 'truncate -s 20M "$root/usr/lib/kiln/efi/EFI/BOOT/large.efi"',
                                  ["FAILED: mcopy into /dev/vdc3 ended with exit status 1; the EFI loader is not installed"],
                                  False, "uefi"),
    # The EFI loader was copied already and is taken away again.
    "extlinux fails under UEFI": Case(256, 'cp "$1" "$root/bin/extlinux"',
                                      [efi_loader_in("/dev/vdd3"), "FAILED: extlinux --install /boot ended with exit "
                                       "status 1; the boot loader is not installed"], False, "uefi"),
}


def expected_efi_files():
    """What kiln puts into an EFI system partition."""
    files = {name: source.read_bytes() for name, source in bootloader.efi_files(efi_loaders()).items()}
    return {**files, bootloader.GRUB_MENU: bootloader.INSTALLED_EFI_MENU.encode()}


def tree_listing(disk):
    """Every path of the system (the boot partition below boot/), with its
    type, size and mode."""
    text = in_target(disk, 'cd "$root" && find . -path ./lost+found -prune -o -path ./boot/lost+found -prune '
                           '-o -printf "%P %y %s %m\\n" | sort')
    return {line.split(" ", 1)[0]: line for line in text.splitlines() if line}


@pytest.fixture(scope="module")
def finished(tmp_path_factory):
    """Every case's disk after the finishing step, with its tree before, the
    boot blocks of partition 1 before, the database after and the console."""
    work = tmp_path_factory.mktemp("installed")
    packages = build_packages(work / "packages")
    disks, before = {}, {}
    for name, case in CASES.items():
        disk = prepare_disk(work / f"{name.replace(' ', '-')}.img", case.size_mb, packages, case.firmware)
        in_target(disk, case.prepare, FAILING_LOADER)
        disks[name] = disk
        # Partition 1 starts at sector 1; its first two sectors are the boot block.
        before[name] = (tree_listing(disk), DiskImage(disk).read_sectors(1, 2))
    kernel = debian_kernel()
    initrd = build_initramfs(work / "probe.img", PROBE, kernel, lists=MEDIUM_LISTS["cdrom"])
    bios = [disks[name] for name, case in CASES.items() if case.firmware == "bios"]
    uefi = [disks[name] for name, case in CASES.items() if case.firmware != "bios"]
    devices = [f"/dev/sd{'abcd'[i]}" for i in range(len(bios))] + [f"/dev/vd{'abcd'[i]}" for i in range(len(uefi))]
    attached = bios + [(disk, "virtio") for disk in uefi]
    with Machine(kernel, initrd, disks=attached, args=devices, limit=180) as machine:
        machine.expect("probe: done", timeout=90)
        console = machine.wait_exit()
    return {name: (disk, before[name], console) for name, disk in disks.items()}


@pytest.mark.parametrize("name", CASES)
def test_kiln_installs_the_boot_loader_or_leaves_the_disk_as_it_was(finished, name):
    case = CASES[name]
    disk, (tree_before, boot_block_before), console = finished[name]
    for line in case.says:
        assert f"kiln: {line}\n" in console
    image = DiskImage(disk)
    tree_after = tree_listing(disk)
    efi = [p["number"] for p in image.partitions() if p["type"] == "ef"]
    if case.boots:
        assert set(tree_after) - set(tree_before) == FINISHED_FILES
        record = image.read_file(image.system_partitions()[-1], KILN_RECORD).decode().splitlines()
        assert record == ["started as kiln kiln", "mounted /dev, /proc and /sys", *case.says,
                          "unmounted /sys, /proc and /dev"]
        assert image.read_sectors(1, 2)[510:512] == b"\x55\xaa"
    else:
        assert {path: line for path, line in tree_after.items() if path != "rw/REBOOT"} == tree_before
        assert image.read_sectors(1, 2) == boot_block_before
    if efi:
        assert image.fat_files(efi[0]) == (expected_efi_files() if case.boots else {})
        assert image.fsck_fat(efi[0])[0] == 0
    # Whatever kiln mounted in the new root is gone again.
    assert {"dev", "proc", "sys"}.isdisjoint(tree_after)
    for number in image.system_partitions():
        code, report = image.fsck(number)
        assert code == 0, report


@pytest.mark.parametrize("name", [name for name, case in CASES.items() if case.boots])
def test_the_finished_disk_starts_and_reports_what_was_installed(finished, name):
    disk = finished[name][0]
    assert "marker rw/REBOOT present" in expected_start_report(disk)[1]
    banner_after = check_first_start(disk, firmware=CASES[name].firmware)
    print(f"{name}: banner {banner_after:.1f} s after power-on")
