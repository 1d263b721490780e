# The target disk fails or the machine stops in the middle of a CD-ROM
# installation: the failure is reported and ends in the reboot path, and a
# machine started again installs cleanly onto the same disk.

import os
import subprocess

import pytest

from installed import LARGE_DISK_MB, Installed
from host.packages import build_package
from testmedia import make_cd, standard_packages
from runs import cdrom_run, ends_waiting_for_enter
from vm import boot, make_disk
from vm.menu import answer_menu

BIG_FILE = "/var/big.bin"


@pytest.fixture(scope="module")
def cd(tmp_path_factory):
    folder = tmp_path_factory.mktemp("cd")
    packages = standard_packages(folder)
    zbig = build_package(folder, "zbig", {BIG_FILE: os.urandom(2 << 20)}, depends=["system"])
    return make_cd(folder / "cd.iso", [*packages.values(), zbig])


def disk_sector_of(installed, path):
    """The disk sector of a block in the middle of a file of the data partition."""
    with installed.disk.attached(installed.data) as device:
        blocks = subprocess.run(["debugfs", "-R", f"blocks {path}", device],
                                check=True, capture_output=True, text=True).stdout.split()
        header = subprocess.run(["dumpe2fs", "-h", device], check=True, capture_output=True, text=True).stdout
    block_size = int(next(line for line in header.splitlines() if line.startswith("Block size:")).split()[-1])
    return installed.partitions[installed.data - 1]["start"] + int(blocks[len(blocks) // 2]) * block_size // 512


def test_a_write_error_during_package_installation_is_reported(tmp_path, cd):
    # A first installation shows where the big package's file lands; the
    # same installation onto a fresh disk then finds that place refusing
    # writes.
    first = make_disk(tmp_path / "first.img", LARGE_DISK_MB)
    assert "Software installed." in cdrom_run(tmp_path / "first", first, cd, "ai")
    sector = disk_sector_of(Installed(first), BIG_FILE)

    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    conf = tmp_path / "write-error.conf"
    conf.write_text(f'[inject-error]\nevent = "none"\niotype = "write"\nerrno = "5"\nsector = "{sector}"\n')
    (tmp_path / "second").mkdir()
    with boot(tmp_path / "second", type_text="cdrom\n", disks=[(f"blkdebug:{conf}:{disk}", "ide")], cdrom=cd,
              limit=300) as vm:
        answer_menu(vm, "ai")
        log = ends_waiting_for_enter(vm, "\nFATAL ERROR: the disk did not take the installed files: Input/output error",
                                     timeout=200)
    assert "Software installed." not in log


@pytest.mark.parametrize("stop_at", ["Formatting data partition 40%", "installing zbig-6.50"])
def test_a_machine_stopped_mid_installation_installs_cleanly_next_time(tmp_path, cd, stop_at):
    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    (tmp_path / "stopped").mkdir()
    with boot(tmp_path / "stopped", type_text="cdrom\n", disks=[disk], cdrom=cd, limit=300) as vm:
        answer_menu(vm, "ai")
        vm.expect(stop_at, timeout=200)
    # Leaving the block has pulled the plug; the old configuration is asked
    # for, so the half-written system is read as well.
    log = cdrom_run(tmp_path / "again", disk, cd, "ai", keep="y")
    assert "Software installed." in log
    installed = Installed(disk)
    installed.check_clean()
    assert set(installed.packages()) == {"system", "ppp", "dhcp", "zbig"}
    assert len(installed.read(BIG_FILE)) == 2 << 20
