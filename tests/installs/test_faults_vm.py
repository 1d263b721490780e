# Bad media and missing devices in a VM: each ends in its fatal line, waits
# for Enter and restarts cleanly, with the disk as it was.

import hashlib
import os
import struct
import subprocess

import pytest

from installed import LARGE_DISK_MB, SMALL_DISK_MB, Installed
from host.packages import build_package
from media.mediafiles import PACKAGE_MAGICS
from testmedia import MBR, hdd_files, make_cd, make_hdd, replace_file, standard_packages
from runs import ends_waiting_for_enter
from vm import DiskImage, boot, make_disk
from vm.menu import answer_menu


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    return standard_packages(tmp_path_factory.mktemp("packages"))


def digest(path):
    with open(path, "rb") as image:
        return hashlib.sha256(image.read()).hexdigest()


# case: the mode and the fatal line
FAULTS = {
    "bad package on the CD": ("cdrom", "FATAL ERROR: Bad package"),
    "no packages on the CD": ("cdrom", "FATAL ERROR: No packages found"),
    "no disk": ("cdrom", "FATAL ERROR: no harddrives found"),
    "bad package on the image": ("hdd", "FATAL ERROR: Bad package"),
    "no mbr on the image": ("hdd", "FATAL ERROR: Couldn't open mbr file"),
    "short mbr on the image": ("hdd", "FATAL ERROR: Couldn't read mbr file"),
}


def faulty_media(tmp_path, packages, case, mode):
    """The medium of the case, and the disks the VM gets."""
    # It starts like a package, so the media builders take it; what follows is not one.
    broken = tmp_path / "broken.tpk"
    broken.write_bytes(struct.pack("<I", PACKAGE_MAGICS[0]) + b"not a package at all" * 20)
    files = [] if case.startswith("no packages") else [*packages.values(), *([broken] if "bad" in case else [])]
    if mode == "cdrom":
        cd = make_cd(tmp_path / "cd.iso", files)
        return cd, [] if case == "no disk" else [make_disk(tmp_path / "disk.img", SMALL_DISK_MB)]
    image = make_hdd(tmp_path / "disk.img", SMALL_DISK_MB, files)
    if case.startswith("no mbr"):
        replace_file(image, "mbr", None)
    if case.startswith("short mbr"):
        replace_file(image, "mbr", MBR[:100])
    return None, [image]


@pytest.mark.parametrize("case", list(FAULTS))
def test_a_medium_or_disk_fault_ends_in_the_reboot_path(tmp_path, packages, case):
    mode, fatal = FAULTS[case]
    cd, disks = faulty_media(tmp_path, packages, case, mode)
    options = dict(type_text="cdrom\n", cdrom=cd) if mode == "cdrom" else dict(args=["-hdd-install"])
    # The target disk is left untouched; the medium of the hard-disk mode,
    # which is mounted writable, keeps everything it held.
    state = digest if mode == "cdrom" else hdd_files
    before = [state(disk) for disk in disks]
    with boot(tmp_path, limit=180, disks=disks, **options) as vm:
        log = ends_waiting_for_enter(vm, fatal, timeout=150)
    assert log.count("FATAL ERROR") == 1
    if case == "no disk":
        assert "Looking for harddrives..." + "." * 15 in log
    assert [state(disk) for disk in disks] == before


def test_a_package_the_cd_cannot_read_is_reported_and_ends_the_installation(tmp_path, packages):
    # zbig is the last file on the CD and the second package of the install
    # order; a read error in the middle of its data spares its header, which
    # the package list reads.
    zbig = build_package(tmp_path, "zbig", {"/var/big.bin": os.urandom(1 << 20)}, depends=["system"])
    cd = make_cd(tmp_path / "cd.iso", [*packages.values(), zbig])
    report = subprocess.run(["xorriso", "-indev", cd, "-find", "/zbig.tpk", "-exec", "report_lba", "--"],
                            check=True, capture_output=True, text=True).stdout
    start_lba = int(next(line for line in report.splitlines() if "zbig.tpk" in line).split(",")[1])
    conf = tmp_path / "read-error.conf"
    conf.write_text(f'[inject-error]\nevent = "none"\niotype = "read"\nerrno = "5"\nsector = "{start_lba * 4 + 1024}"\n')
    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    with boot(tmp_path, type_text="cdrom\n", disks=[disk], cdrom=f"blkdebug:{conf}:{cd}", limit=300) as vm:
        answer_menu(vm, "ai")
        log = ends_waiting_for_enter(vm, "\nFATAL ERROR: corrupted CD-ROM", timeout=200)
    assert "Software installed." not in log
    assert "installed system-6.50" in log and "installing zbig-6.50" in log and "installing dhcp" not in log
    # The package before it stays installed, on clean file systems; it and
    # those after it are not.
    installed = Installed(disk)
    installed.check_clean()
    assert set(installed.packages()) == {"system"}


def test_packages_larger_than_memory_are_refused_before_the_disk_is_touched(tmp_path, packages):
    huge = build_package(tmp_path, "huge", {"/var/huge.bin": os.urandom(160 << 20)}, depends=["system"])
    image = make_hdd(tmp_path / "disk.img", 200, [*packages.values(), huge])
    before = hdd_files(image)
    with boot(tmp_path, args=["-hdd-install"], disks=[image], memory=128, limit=180) as vm:
        log = ends_waiting_for_enter(vm, "FATAL ERROR: packages need", timeout=150)
    assert "Reading: " not in log and "Out of memory" not in log
    assert hdd_files(image) == before and DiskImage(image).read_sectors(0)[3:11] == b"mkfs.fat"
