# The boot media mkmedia makes, started as a bare PC starts them: SeaBIOS
# boots the CD (also the same hybrid file as a hard disk) or the hard-disk
# image, with no -kernel, and the installer comes up in the mode the medium
# selects. The media are made once, by the user command itself.

import os
import subprocess

import pytest

import vm
from vm.packages import build_package

BUILD = os.environ.get("PROJECT_BINARY_DIR") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "release")
MKMEDIA = os.path.join(BUILD, "tools", "mkmedia", "mkmedia")


def run(*command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert result.returncode == 0, f"{command}: {result.stdout}"
    return result.stdout


@pytest.fixture(scope="module")
def media(tmp_path_factory):
    folder = tmp_path_factory.mktemp("media")
    package = build_package(folder / "system-1.0.tpk", "system")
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


BOOTS = {
    # case: (Machine options from the media folder, the installer's first words of its mode)
    "the CD from its drive": (lambda m: {"cdrom": m / "cd.iso", "boot": "d"}, ["Loading drivers"]),
    "the hybrid CD as a disk": (lambda m: {"disks": [m / "cd.iso"], "boot": "c"}, ["Loading drivers"]),
    # The hard-disk mode: its mode screen once the flow is in, its stand-in until then.
    "the hard-disk image": (lambda m: {"disks": [m / "disk.img"], "boot": "c"},
                            ["hard disk installation", "hard-disk installation"]),
}


@pytest.mark.parametrize("case", list(BOOTS))
def test_firmware_boots_the_medium_into_the_installer(case, media, tmp_path):
    options, texts = BOOTS[case]
    with vm.Machine(None, None, limit=90, log_dir=tmp_path, **options(media)) as machine:
        machine.expect_any(["ISOLINUX", "SYSLINUX"], timeout=30)
        machine.expect_any(texts, timeout=60)
