# The bootable media alone, started by the firmware as a bare PC starts
# them (no -kernel): the CD installs onto a blank disk, and the hard-disk
# image installs the system onto itself.

import pytest

from installed import LARGE_DISK_MB, Installed
from media import MBR, make_cd, make_hdd, standard_packages
from runs import answer_menu, ends_waiting_for_enter
from vm import Machine, make_disk


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    return standard_packages(tmp_path_factory.mktemp("packages"))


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
    assert installed.read("/kiln-ran") == b"/bin/kiln\nkiln\n"


def test_the_hard_disk_image_installs_itself(tmp_path, packages):
    image = make_hdd(tmp_path / "disk.img", LARGE_DISK_MB, packages.values(), autorun=b"set name=router\n",
                     bootable=True)
    with Machine(None, None, disks=[image], boot="c", limit=400, log_dir=tmp_path) as vm:
        vm.expect("SYSLINUX", timeout=30)
        vm.expect("hard disk installation", timeout=60)
        vm.expect("Software installed.", timeout=300)
        vm.expect("Rebooting...", timeout=30)
        log = vm.wait_exit()
    assert "Press ENTER to reboot" not in log
    installed = Installed(image)
    assert len(installed.partitions) == 2
    installed.check_clean()
    assert installed.disk.read_sectors(0)[:446] == MBR[:446]
    assert set(installed.packages()) == {"system", "ppp", "dhcp"}
    assert installed.read("/rw/autorun.scr") == b"set name=router\n"
