# The bootable media alone, started by the firmware as a bare PC starts
# them (no -kernel): the CD installs onto a blank disk, and the hard-disk
# image installs the system onto itself. Both install the demo's system,
# whose kiln sets up EXTLINUX, so the installed disk then starts on its own
# and reports what the host reads on it.

import pytest

from installed import LARGE_DISK_MB, SMALL_DISK_MB, Installed
from testmedia import make_cd, make_hdd, run, standard_packages
from runs import ends_waiting_for_enter
from host.build import MKMEDIA
from tests.demo.target_disk import check_first_start
from vm import Machine, make_disk
from vm.menu import answer_menu

KILN_RECORD = "/var/log/kiln"


@pytest.fixture(scope="module")
def packages(tmp_path_factory, demo_system):
    return standard_packages(tmp_path_factory.mktemp("packages"), system=demo_system)


def test_the_cd_boots_to_the_menu_and_installs(tmp_path, packages):
    cd = make_cd(tmp_path / "cd.iso", packages.values(), bootable=True)
    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    with Machine(None, None, cdrom=cd, disks=[disk], boot="d", limit=400, log_dir=tmp_path) as vm:
        vm.expect("ISOLINUX", timeout=30)
        answer_menu(vm, "ai")
        ends_waiting_for_enter(vm, "Software installed.", timeout=300)
    installed = Installed(disk)
    assert len(installed.partitions) == 2
    installed.check_clean()
    assert set(installed.packages()) == {"system", "ppp", "dhcp"}
    assert b"installed the boot loader into the boot partition" in installed.read(KILN_RECORD)
    print(f"installed disk: banner {check_first_start(disk):.1f} s after power-on")


def test_the_hard_disk_image_installs_itself_on_a_small_disk(tmp_path, packages):
    # The medium's boot sector as mkmedia makes it: the installer's boot program.
    run(MKMEDIA, "mbr", "--out", tmp_path / "mbr")
    mbr = (tmp_path / "mbr").read_bytes()
    image = make_hdd(tmp_path / "disk.img", SMALL_DISK_MB, packages.values(), autorun=b"set name=router\n",
                     mbr=mbr, bootable=True)
    with Machine(None, None, disks=[image], boot="c", limit=400, log_dir=tmp_path) as vm:
        vm.expect("SYSLINUX", timeout=30)
        vm.expect("hard disk installation", timeout=60)
        vm.expect("Software installed.", timeout=300)
        vm.expect("Rebooting...", timeout=30)
        log = vm.wait_exit()
    assert "Press ENTER to reboot" not in log
    installed = Installed(image)
    assert len(installed.partitions) == 1
    installed.check_clean()
    assert installed.disk.read_sectors(0)[:446] == mbr[:446]
    assert set(installed.packages()) == {"system", "ppp", "dhcp"}
    assert installed.read("/rw/autorun.scr") == b"set name=router\n"
    assert b"installed the boot loader into /boot on the only partition" in installed.read(KILN_RECORD)
    print(f"installed disk: banner {check_first_start(image):.1f} s after power-on")
