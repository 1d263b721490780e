# CD-ROM installations in a VM: the menu, the two questions, the packages
# fed from the CD, the finished disk checked on the host.

import hashlib
import subprocess

import pytest

from installed import LARGE_DISK_MB, SMALL_DISK_MB, Installed
from testmedia import make_cd, standard_packages
from runs import cdrom_run, ends_waiting_for_enter
from vm import boot, make_disk
from vm.menu import MENU

@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    return standard_packages(tmp_path_factory.mktemp("packages"))


def test_install_then_reinstall_keeping_the_configuration(tmp_path, packages):
    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    cd = make_cd(tmp_path / "cd.iso", packages.values())
    # "a" selects every package; the menu's default is the minimum.
    flow = cdrom_run(tmp_path / "first", disk, cd, "ai")
    assert "Software installed." in flow
    installed = Installed(disk)
    assert len(installed.partitions) == 2 and installed.partitions[0]["bootable"]
    installed.check_clean()
    assert set(installed.packages()) == {"system", "ppp", "dhcp"}
    assert installed.read("/etc/ppp/options") == b"lock\n"
    assert installed.read("/kiln-ran") == b"/bin/kiln\nkiln\n"
    assert installed.exists("/rw/REBOOT")

    # The user of the installed system kept a configuration and disabled
    # ppp. Links in the store that lead nowhere, out of it or back up into
    # it are kept as links, and cost the rest of the store nothing.
    links = {"gone": "missing", "absolute": "/etc/version", "up": ".."}
    installed.edit('mkdir -p "$1/rw/store"; echo kept > "$1/rw/store/config"; echo user > "$1/var/pdb/ppp/disabled"; '
                   + "; ".join(f'ln -s {target} "$1/rw/store/{name}"' for name, target in links.items()))
    flow = cdrom_run(tmp_path / "second", disk, cd, "ai", keep="y")
    assert "Software installed." in flow and "couldn't keep" not in flow
    installed = Installed(disk)
    installed.check_clean()
    assert installed.read("/rw/store/config") == b"kept\n"
    kept = installed.disk.run_mounted(installed.data, 'for link in gone absolute up; do readlink "$1/rw/store/$link"; done')
    assert kept.split() == list(links.values())
    states = installed.packages()
    assert "disabled" in states["ppp"] and "disabled" not in states["dhcp"]


def test_keys_choose_the_packages_of_a_small_disk(tmp_path, packages):
    disk = make_disk(tmp_path / "disk.img", SMALL_DISK_MB)
    cd = make_cd(tmp_path / "cd.iso", packages.values())
    # The cursor moves to ppp, the space bar selects it; dhcp stays out.
    flow = cdrom_run(tmp_path, disk, cd, "n i")
    assert "Formatting disk" in flow and "Formatting data partition" not in flow
    assert "Software installed." in flow
    installed = Installed(disk)
    assert len(installed.partitions) == 1 and installed.partitions[0]["bootable"]
    installed.check_clean()
    assert set(installed.packages()) == {"system", "ppp"}
    assert installed.read("/kiln-ran") == b"/bin/kiln\nkiln\n"


def test_no_to_continue_leaves_the_disk_as_it_was(tmp_path, packages):
    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    with open(disk, "r+b") as image:
        image.write(b"an old boot sector".ljust(510, b"\0") + b"\x55\xaa")
        image.seek(40 << 20)
        image.write(b"old data" * 512)
    before = hashlib.sha256(disk.read_bytes()).hexdigest()
    # "defpacks" selects dhcp in the list the menu receives: its first
    # drawing shows it, before the menu opens on the minimum as it always does.
    cd = make_cd(tmp_path / "cd.iso", packages.values(), defpacks=["dhcp"])
    flow = cdrom_run(tmp_path, disk, cd, "i", go="n")
    first_drawing = flow.split("[X] system")[0]
    assert "[X] dhcp" in first_drawing and "[ ] ppp" in first_drawing
    assert "Warning: all data on the disk will be erased!" in flow
    assert "FATAL ERROR" not in flow and "Software installed." not in flow
    assert hashlib.sha256(disk.read_bytes()).hexdigest() == before



def test_a_data_partition_with_a_too_small_last_group_still_installs(tmp_path, packages):
    # The data partition starts at sector 65537 and holds one whole group of
    # 32768 blocks of 4 KiB and 10 blocks more: too few for a group's own
    # bitmaps and inode table, so the file system ends at the group boundary.
    disk = tmp_path / "disk.img"
    with open(disk, "wb") as image:
        image.truncate((65537 + (32768 + 10) * 8) * 512)
    log = cdrom_run(tmp_path, disk, make_cd(tmp_path / "cd.iso", packages.values()), "i")
    assert "Software installed." in log
    installed = Installed(disk)
    assert installed.partitions[1]["size"] >= (32768 + 10) * 8
    installed.check_clean()
    with installed.disk.attached(2) as device:
        header = subprocess.run(["dumpe2fs", "-h", device], check=True, capture_output=True, text=True).stdout
    assert "Block count:              32768\n" in header
    assert set(installed.packages()) == {"system"}


def test_q_in_the_menu_cancels_with_the_disk_untouched(tmp_path, packages):
    disk = make_disk(tmp_path / "disk.img", SMALL_DISK_MB)
    cd = make_cd(tmp_path / "cd.iso", packages.values())
    with boot(tmp_path, type_text="cdrom\n", disks=[disk], cdrom=cd, limit=120) as vm:
        vm.expect(MENU, timeout=90)
        vm.send("q")
        log = ends_waiting_for_enter(vm, "Installation canceled")
    assert "Do you want to keep" not in log
    assert not any(disk.read_bytes())
