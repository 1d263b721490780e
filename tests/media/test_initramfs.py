# Module placement and the initramfs writer.

import subprocess

import pytest

from host.build import INSTALLER
from media import modules as placement
from media.initramfs import build_initramfs
from media.kernel import debian_kernel
from media.modules import place_modules


@pytest.fixture(scope="module")
def kernel():
    return debian_kernel()


def test_placement_satisfies_every_dependency_in_load_order(kernel):
    placed = place_modules(kernel)
    sequence = placement.load_sequence()
    assert set(placed) <= set(sequence)
    assert placed[placement.installer_lists()["network"][0]].name == "e1000.ko"
    loaded = set()
    for slot in sequence:
        if slot not in placed:
            continue
        # modinfo reads the module file itself: the kernel's own record of what it needs.
        needs = subprocess.run(["modinfo", "-F", "depends", str(placed[slot])], check=True,
                               capture_output=True, text=True).stdout.strip()
        for need in filter(None, needs.split(",")):
            assert need.replace("-", "_") in loaded, f"{slot} holds {placed[slot].name}, which needs {need}"
        loaded.add(placed[slot].name[:-3].replace("-", "_"))
    assert {"ata_piix", "sd_mod", "sr_mod", "ext4", "crc32c_generic", "vfat", "isofs", "virtio_blk"} <= loaded
    # A module whose own path comes late enough stays there.
    assert placed["kernel/drivers/ata/ata_piix.ko"].name == "ata_piix.ko"


def test_initramfs_unpacks_with_cpio(kernel, tmp_path):
    image = build_initramfs(tmp_path / "initrd.img", INSTALLER, kernel, type_text="cdrom\n",
                               files={"floppy/extra": b"x"})
    root = tmp_path / "root"
    root.mkdir()
    subprocess.run(["cpio", "-idm", "--quiet", "-F", str(image)], cwd=root, check=True)
    assert (root / "init").read_bytes() == INSTALLER.read_bytes()
    assert (root / "init").stat().st_mode & 0o777 == 0o755
    assert (root / "TYPE").read_text() == "cdrom\n"
    assert all((root / d).is_dir() for d in ("proc", "dev", "floppy"))
    assert (root / "floppy" / "extra").read_bytes() == b"x"
    slot = root / "lib" / "modules" / kernel.release / "kernel" / "fs" / "ext2" / "ext2.ko"
    assert slot.read_bytes() == place_modules(kernel)["kernel/fs/ext2/ext2.ko"].read_bytes()
    listing = subprocess.run(["cpio", "-itv", "--quiet", "-F", str(image)], check=True, capture_output=True,
                             text=True).stdout
    assert all(" root " in line for line in listing.splitlines())
