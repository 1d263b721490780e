"""The installed disk starts on its own.

Disks are prepared on the host as the installer leaves them before its
finishing step (target_disk.py). A test machine then runs the installer's
own finishing step on each of them (probe/FinishProbe.cpp), which runs
"/bin/kiln kiln" in the new root; kiln installs EXTLINUX or, when it cannot,
says so and leaves the disk as it was. Finally each finished disk alone
starts a machine through the BIOS (no kernel given): the installer's boot
program, EXTLINUX, Debian's kernel and the installed system's first program,
whose report must match the disk as the host reads it."""

import dataclasses
import os

import pytest

from host.build import BUILD
from tests.demo.target_disk import build_packages, check_first_start, expected_start_report, in_target, prepare_disk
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


@dataclasses.dataclass
class Case:
    size_mb: int
    prepare: str          # shell script run in the prepared tree ($root; "$1" is the failing loader)
    kiln_says: str        # a line kiln prints on the console
    boots: bool


CASES = {
    "large disk": Case(256, ":", "kiln: installed the boot loader into the boot partition, mounted on /boot", True),
    # The hard-disk installation leaves these two markers.
    "small disk": Case(64, 'touch "$root/rw/autorun.scr" "$root/rw/ENABLE_X86_64"',
                       "kiln: installed the boot loader into /boot on the only partition "
                       "(the disk has no boot partition)", True),
    "no boot configuration": Case(256, 'rm "$root/boot/extlinux.conf"',
                                  "kiln: FAILED: no readable /boot/extlinux.conf: No such file or directory; "
                                  "the boot loader is not installed", False),
    "extlinux fails": Case(256, 'cp "$1" "$root/bin/extlinux"',
                           "kiln: FAILED: extlinux --install /boot ended with exit status 1; "
                           "the boot loader is not installed", False),
}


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
        disk = prepare_disk(work / f"{name.replace(' ', '-')}.img", case.size_mb, packages)
        in_target(disk, case.prepare, FAILING_LOADER)
        disks[name] = disk
        # Partition 1 starts at sector 1; its first two sectors are the boot block.
        before[name] = (tree_listing(disk), DiskImage(disk).read_sectors(1, 2))
    kernel = debian_kernel()
    initrd = build_initramfs(work / "probe.img", PROBE, kernel, lists=MEDIUM_LISTS["cdrom"])
    devices = [f"/dev/sd{'abcd'[i]}" for i in range(len(disks))]
    with Machine(kernel, initrd, disks=list(disks.values()), args=devices, limit=120) as machine:
        machine.expect("probe: done", timeout=90)
        console = machine.wait_exit()
    return {name: (disk, before[name], console) for name, disk in disks.items()}


@pytest.mark.parametrize("name", CASES)
def test_kiln_installs_the_boot_loader_or_leaves_the_disk_as_it_was(finished, name):
    case = CASES[name]
    disk, (tree_before, boot_block_before), console = finished[name]
    assert case.kiln_says in console
    image = DiskImage(disk)
    tree_after = tree_listing(disk)
    if case.boots:
        assert set(tree_after) - set(tree_before) == FINISHED_FILES
        record = image.read_file(len(image.partitions()), KILN_RECORD).decode().splitlines()
        assert record == ["started as kiln kiln", "mounted /dev, /proc and /sys", case.kiln_says[len("kiln: "):],
                          "unmounted /sys, /proc and /dev"]
        assert image.read_sectors(1, 2)[510:512] == b"\x55\xaa"
    else:
        assert {path: line for path, line in tree_after.items() if path != "rw/REBOOT"} == tree_before
        assert image.read_sectors(1, 2) == boot_block_before
    # Whatever kiln mounted in the new root is gone again.
    assert {"dev", "proc", "sys"}.isdisjoint(tree_after)
    for number in range(1, len(image.partitions()) + 1):
        code, report = image.fsck(number)
        assert code == 0, report


@pytest.mark.parametrize("name", [name for name, case in CASES.items() if case.boots])
def test_the_finished_disk_starts_and_reports_what_was_installed(finished, name):
    disk = finished[name][0]
    assert "marker rw/REBOOT present" in expected_start_report(disk)[1]
    banner_after = check_first_start(disk)
    print(f"{name}: banner {banner_after:.1f} s after power-on")
