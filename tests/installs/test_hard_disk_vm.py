# Hard-disk self installations in a VM: the machine starts with the FAT
# medium as its disk, and the installer rewrites that same disk.

import hashlib

import pytest

from installed import LARGE_DISK_MB, SMALL_DISK_MB, Installed
from host.build import BUILD
from host.packages import build_package
from testmedia import MBR, hdd_files, make_fat_without_script, make_hdd, standard_packages
from runs import ends_waiting_for_enter, hard_disk_run
from vm import boot
from vm.menu import MENU

BOOT_PROGRAM = (BUILD / "disk" / "BootCode.bin").read_bytes()
@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    return standard_packages(tmp_path_factory.mktemp("packages"))


def test_without_markers_every_package_and_the_medium_boot_sector_are_installed(tmp_path, packages):
    # More packages than the fixed array the installer once had.
    extra = [build_package(tmp_path, f"extra{i:02}", {f"/etc/extra/{i}": b"%d\n" % i}, depends=["system"])
             for i in range(57)]
    image = make_hdd(tmp_path / "disk.img", LARGE_DISK_MB, [*packages.values(), *extra],
                     autorun=b"/ip address add address=10.0.0.1/24\n")
    log = hard_disk_run(tmp_path, [image])
    assert log.count("Reading: ") == 60
    installed = Installed(image)
    assert len(installed.partitions) == 2
    installed.check_clean()
    assert installed.disk.read_sectors(0)[:446] == MBR[:446]
    assert set(installed.packages()) == {"system", "ppp", "dhcp"} | {f"extra{i:02}" for i in range(57)}
    assert installed.read("/etc/extra/56") == b"56\n"
    assert installed.read("/rw/autorun.scr") == b"/ip address add address=10.0.0.1/24\n"
    assert installed.read("/kiln-ran") == b"/bin/kiln\nkiln\n"
    assert not installed.exists("/rw/ENABLE_X86_64")


def test_choose_shows_the_menu(tmp_path, packages):
    image = make_hdd(tmp_path / "disk.img", LARGE_DISK_MB, packages.values(), autorun=b"x\n", choose=True)
    hard_disk_run(tmp_path, [image], keys="n i")
    installed = Installed(image)
    installed.check_clean()
    assert set(installed.packages()) == {"system", "ppp"}
    # With a marker the installer's own boot program goes first.
    assert installed.disk.read_sectors(0)[:len(BOOT_PROGRAM)] == BOOT_PROGRAM
    assert not installed.exists("/rw/ENABLE_X86_64")


def test_cancelling_the_menu_leaves_the_image_and_waits_for_enter(tmp_path, packages):
    image = make_hdd(tmp_path / "disk.img", SMALL_DISK_MB, packages.values(), choose=True)
    before = hdd_files(image)
    with boot(tmp_path, args=["-hdd-install"], disks=[image], limit=120) as vm:
        vm.expect(MENU, timeout=90)
        vm.send("q")
        ends_waiting_for_enter(vm, "Installation canceled")
    assert hdd_files(image) == before


def test_vm_marker_on_the_second_disk_behind_a_fat_disk_without_script(tmp_path, packages):
    # The first disk holds FAT but no "autorun.scr": it is mounted, let go
    # and left as it was.
    other = make_fat_without_script(tmp_path / "other.img", SMALL_DISK_MB)
    other_before = hashlib.sha256(other.read_bytes()).hexdigest()
    image = make_hdd(tmp_path / "disk.img", SMALL_DISK_MB, packages.values(), autorun=b"", vm=True)
    hard_disk_run(tmp_path, [other, image])
    assert hashlib.sha256(other.read_bytes()).hexdigest() == other_before
    installed = Installed(image)
    assert len(installed.partitions) == 1
    installed.check_clean()
    assert set(installed.packages()) == {"system", "ppp", "dhcp"}
    assert installed.read("/rw/autorun.scr") == b""
    assert installed.read("/rw/ENABLE_X86_64") == b""
    # The medium's "mbr" is not used with the marker.
    assert installed.disk.read_sectors(0)[:len(BOOT_PROGRAM)] == BOOT_PROGRAM
