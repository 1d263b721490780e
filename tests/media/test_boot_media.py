# The boot media mkmedia makes, started as a bare PC starts them: SeaBIOS
# boots the CD (also the same hybrid file as a hard disk) or the hard-disk
# image, with no -kernel, and the installer comes up in the mode the medium
# selects. The media are made once, by the user command itself.

import json
import shutil
import subprocess

import pytest

from host.build import INSTALLER, MKMEDIA, TPK
from host.packages import build_package
from media.kernel import debian_kernel
from media.modules import DRIVER_PACKAGE_LISTS, MEDIUM_LISTS, medium_files, place_lists
from vm import Machine


def run(*command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert result.returncode == 0, f"{command}: {result.stdout}"
    return result.stdout


@pytest.fixture(scope="module")
def media(tmp_path_factory):
    folder = tmp_path_factory.mktemp("media")
    package = build_package(folder, "system", version="1.0", file_name="system-1.0.tpk")
    run(MKMEDIA, "cd", "--out", str(folder / "cd.iso"), "--defpacks", "system", str(package))
    run(MKMEDIA, "hdd", "--out", str(folder / "disk.img"), str(package))
    return folder


def test_the_cd_carries_isolinux_and_a_hybrid_table(media):
    files = run("xorriso", "-indev", str(media / "cd.iso"), "-find", "/isolinux", "-type", "f")
    for name in ("isolinux.bin", "ldlinux.c32", "isolinux.cfg", "vmlinuz", "initrd.img"):
        assert f"'/isolinux/{name}'" in files
    assert "El Torito boot img" in run("xorriso", "-indev", str(media / "cd.iso"), "-report_el_torito", "plain")
    # The isohybrid MBR: one partition over the image, so it boots as a disk.
    table = run("sfdisk", "--dump", str(media / "cd.iso"))
    assert "start=           0" in table and "bootable" in table, table


def test_the_hard_disk_image_carries_syslinux_and_hdd_install(media):
    image = str(media / "disk.img")
    listing = run("mdir", "-a", "-b", "-i", image, "::/")
    for name in ("ldlinux.sys", "ldlinux.c32", "syslinux.cfg", "vmlinuz", "initrd.img", "autorun.scr", "mbr"):
        assert f"::/{name}" in listing, listing
    config = subprocess.run(["mtype", "-i", image, "::/syslinux.cfg"], capture_output=True, text=True).stdout
    assert " -hdd-install" in config
    # SYSLINUX's boot sector and files leave the file system clean.
    run("fsck.vfat", "-n", image)


@pytest.mark.parametrize("medium_type", ["cdrom", "net"])
def test_the_initramfs_of_each_medium_type(medium_type, tmp_path):
    kernel = debian_kernel()
    image = tmp_path / "initrd.img"
    run(MKMEDIA, "initramfs", "--out", str(image), "--type", medium_type)
    root = tmp_path / "root"
    root.mkdir()
    # Packed as gzip: the kernel holds the packed and the unpacked archive at
    # once, and the boot loaders read it through the firmware.
    archive = subprocess.run(["gzip", "-dc", str(image)], capture_output=True, check=True).stdout
    assert len(archive) > 2 * image.stat().st_size
    subprocess.run(["cpio", "-idm", "--quiet"], input=archive, cwd=root, check=True)
    assert (root / "TYPE").read_text() == medium_type + "\n"
    assert (root / "init").read_bytes() == INSTALLER.read_bytes()
    modules = root / "lib" / "modules" / kernel.release
    placed = sorted(str(p.relative_to(modules)) for p in modules.rglob("*.ko"))
    # The network medium carries only the network cards' drivers: the server
    # sends the disk drivers.
    assert placed == sorted(place_lists(kernel, MEDIUM_LISTS[medium_type]))


BOOTS = {
    # case: (the medium, attached as "cdrom" or "disk"; the installer's first words of its mode)
    "the CD from its drive": ("cd.iso", "cdrom", ["Loading drivers"]),
    "the hybrid CD as a disk": ("cd.iso", "disk", ["Loading drivers"]),
    # The hard-disk mode: its mode screen once the flow is in, its stand-in until then.
    "the hard-disk image": ("disk.img", "disk", ["hard disk installation", "hard-disk installation"]),
}


@pytest.mark.parametrize("case", list(BOOTS))
def test_firmware_boots_the_medium_into_the_installer(case, media, tmp_path):
    name, attached, texts = BOOTS[case]
    # A disk is writable: each boot gets its own copy of the medium.
    medium = tmp_path / name
    shutil.copyfile(media / name, medium)
    options = {"cdrom": medium, "boot": "d"} if attached == "cdrom" else {"disks": [medium], "boot": "c"}
    with Machine(None, None, limit=90, log_dir=tmp_path, **options) as machine:
        machine.expect_any(["ISOLINUX", "SYSLINUX"], timeout=30)
        machine.expect_any(texts, timeout=60)


def test_the_driver_package_carries_the_placed_modules_signed(tmp_path):
    kernel = debian_kernel()
    package = tmp_path / "drivers.tpk"
    run(MKMEDIA, "drivers", "--out", str(package))
    assert "verified" in run(TPK, "verify", str(package))
    described = json.loads(run(TPK, "inspect", "--json", str(package)))["packages"][0]
    assert described["name"] == "drivers"
    assert {f["name"]: f["size"] for f in described["files"]} == \
        {path: len(data) for path, data in medium_files(kernel, DRIVER_PACKAGE_LISTS).items()}


def test_the_kernel_command_ends_with_the_bzimage_path():
    # The last line is what install-server --pxe-kernel takes.
    kernel = debian_kernel()
    lines = run(MKMEDIA, "kernel").splitlines()
    assert lines[-1] == str(kernel.bzimage) and kernel.release in lines[0]
