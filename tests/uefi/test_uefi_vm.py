# Installations under UEFI firmware (Debian's OVMF), as a bare PC without a
# BIOS makes them, and the BIOS installation beside them, unchanged.
#
# A representative few of the hardware matrix's UEFI cells (the rest run in
# tests/hardware/run-matrix): the ISO as a CD, a blank machine booting from
# install-server with its network card first in the boot order, and the
# hard-disk image installing itself under Secure Boot with Microsoft's keys
# enrolled. Each installed disk has its EFI system partition with the
# loader and then starts alone under the same firmware and reports its
# packages. Secure Boot refuses a kernel whose signature does not hold.

import pathlib
import subprocess

import pytest

from tests.hardware.matrix import CELL, Media, run_cell
from tests.installs.installed import LARGE_DISK_MB, Installed
from tests.installs.runs import ends_waiting_for_enter
from vm import Machine, make_disk
from vm.menu import answer_menu

REPRESENTATIVE = ("CD under UEFI", "PXE under UEFI", "hard-disk image under Secure Boot")

# The first sector a BIOS installation wrote onto a blank disk of
# LARGE_DISK_MB before disks could be installed under UEFI, made by that
# code (`mkmedia partition` on a blank image, which writes the same sector
# as the installer): the boot program, zeros, the two entries, the signature.
BIOS_FIRST_SECTOR = pathlib.Path(__file__).with_name("bios_first_sector_160MiB.bin")


@pytest.fixture(scope="module")
def media(tmp_path_factory):
    return Media(tmp_path_factory.mktemp("media"))


@pytest.mark.parametrize("name", REPRESENTATIVE)
def test_the_medium_installs_under_uefi_and_the_disk_starts_so(name, media, tmp_path):
    result = run_cell(CELL[name], media, tmp_path / "cell", tag="uefi")
    assert result.passed, result.details or result.failure
    print(f"{name}: installed in {result.installed_after:.0f} s, started {result.started_after:.1f} s after power-on")


def test_a_bios_installation_writes_the_table_it_always_wrote(media, tmp_path):
    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    with Machine(None, None, cdrom=media.cd, disks=[disk], boot="d", limit=400, log_dir=tmp_path) as vm:
        vm.expect("ISOLINUX", timeout=30)
        answer_menu(vm, "ai")
        ends_waiting_for_enter(vm, "Software installed.", timeout=300)
    installed = Installed(disk)
    assert installed.disk.read_sectors(0) == BIOS_FIRST_SECTOR.read_bytes()
    assert [p["number"] for p in installed.partitions] == [1, 2]
    installed.check_clean()
    assert b"no EFI system partition: the disk starts by BIOS only" in installed.read("/var/log/kiln")


def test_secure_boot_refuses_a_kernel_whose_signature_does_not_hold(media, tmp_path):
    image = media.hard_disk_image(tmp_path / "disk.img")
    kernel = tmp_path / "vmlinuz"
    subprocess.run(["mcopy", "-i", image, "::/vmlinuz", kernel], check=True, capture_output=True)
    tampered = bytearray(kernel.read_bytes())
    tampered[len(tampered) // 2] ^= 0xFF
    kernel.write_bytes(tampered)
    subprocess.run(["mcopy", "-o", "-i", image, kernel, "::/vmlinuz"], check=True, capture_output=True)
    with Machine(None, None, disks=[(image, "q35-sata")], boot="c", machine_type="q35", firmware="uefi-secure",
                 limit=200, log_dir=tmp_path) as vm:
        vm.expect("bad shim signature", timeout=180)
        vm.quiet_for(3, forbidden="hard disk installation")
