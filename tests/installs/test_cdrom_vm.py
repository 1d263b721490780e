# CD-ROM installations in a VM: the menu, the two questions, the packages
# fed from the CD, the finished disk checked on the host.

import pytest

import hashlib

from media import make_cd, standard_packages
from installed import LARGE_DISK_MB, SMALL_DISK_MB, Installed
from vm import boot, make_disk

# The menu has drawn its entries and the first one's description.
MENU = "system (depends on nothing):"


def cdrom_run(tmp_path, disk, cd, keys, keep="n", go="y", limit=400):
    """Boots CD-ROM mode, presses keys in the menu and answers the two
    questions, then waits for the end of the flow and restarts with Enter,
    which the CD-ROM mode always waits for. Returns the console log."""
    tmp_path.mkdir(exist_ok=True)
    with boot(tmp_path, type_text="cdrom\n", disks=[disk], cdrom=cd, limit=limit) as vm:
        vm.expect(MENU, timeout=120)
        vm.send(keys)
        vm.expect("Do you want to keep old configuration?  [y/n]:", timeout=30)
        vm.send(keep)
        vm.expect("Continue?", timeout=30)
        vm.send(go)
        vm.expect("Press ENTER to reboot", timeout=limit)
        vm.quiet_for(1, forbidden="Rebooting...")
        vm.send("\n")
        vm.expect("Rebooting...")
        return vm.wait_exit()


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

    # The user of the installed system kept a configuration and disabled ppp.
    installed.edit('mkdir -p "$1/rw/store"; echo kept > "$1/rw/store/config"; echo user > "$1/var/pdb/ppp/disabled"')
    flow = cdrom_run(tmp_path / "second", disk, cd, "ai", keep="y")
    assert "Software installed." in flow
    installed = Installed(disk)
    installed.check_clean()
    assert installed.read("/rw/store/config") == b"kept\n"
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
    cd = make_cd(tmp_path / "cd.iso", packages.values(), extra={"defpacks": b"dhcp\n"})
    flow = cdrom_run(tmp_path, disk, cd, "i", go="n")
    first_drawing = flow.split("[X] system")[0]
    assert "[X] dhcp" in first_drawing and "[ ] ppp" in first_drawing
    assert "Warning: all data on the disk will be erased!" in flow
    assert "FATAL ERROR" not in flow and "Software installed." not in flow
    assert hashlib.sha256(disk.read_bytes()).hexdigest() == before

