# Module placement and the initramfs writer.

import subprocess

import pytest

from host.build import INSTALLER
from media import modules as placement
from media.initramfs import build_initramfs
from media.kernel import debian_kernel
from media.modules import ALL_LISTS, MEDIUM_LISTS, PlacementError, place_lists


@pytest.fixture(scope="module")
def kernel():
    return debian_kernel()


@pytest.mark.parametrize("lists", [MEDIUM_LISTS["cdrom"], MEDIUM_LISTS["net"], placement.DRIVER_PACKAGE_LISTS])
def test_every_path_carries_its_module_after_all_it_needs(kernel, lists):
    placed = place_lists(kernel, lists)
    loaded = set()
    for path in placement.load_sequence(lists):
        if path not in placed:
            continue
        assert placement.module_name(placed[path]) == placement.module_name(path)
        # modinfo reads the module file itself: the kernel's own record of what it needs.
        needs = subprocess.run(["modinfo", "-F", "depends", str(placed[path])], check=True,
                               capture_output=True, text=True).stdout.strip()
        for need in filter(None, needs.split(",")):
            assert need.replace("-", "_") in loaded, f"{path} needs {need}, loaded after it"
        loaded.add(placement.module_name(path))
    # The paths of the lists that this kernel lacks stay empty.
    assert "kernel/fs/ext2/ext2.ko" not in placed and "kernel/drivers/ide/piix.ko" not in placed


def test_the_network_path_carries_its_own_driver_and_the_cards_follow(kernel):
    placed = place_lists(kernel, MEDIUM_LISTS["net"])
    assert placed["drivers/net/atl1c.ko"].name == "atl1c.ko"
    assert {"e1000", "e1000e", "igb", "ixgbe", "r8169", "8139too", "8139cp", "pcnet32", "e100", "virtio_net",
        "tg3"} \
        <= {placement.module_name(path) for path in placed}


def test_lists_that_load_a_module_before_what_it_needs_are_refused(kernel, monkeypatch):
    lists = dict(placement.installer_lists())
    disk = list(lists["diskModules"])
    disk.remove("kernel/drivers/scsi/scsi_common.ko")
    lists["diskModules"] = disk + ["kernel/drivers/scsi/scsi_common.ko"]
    monkeypatch.setattr(placement, "installer_lists", lambda: lists)
    with pytest.raises(PlacementError, match="scsi_mod.ko: .*needs scsi_common"):
        place_lists(kernel, MEDIUM_LISTS["cdrom"])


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
    modules = root / "lib" / "modules" / kernel.release
    for path, source in place_lists(kernel, ALL_LISTS).items():
        assert (modules / path).read_bytes() == source.read_bytes()
    # The alias file names PCI devices of the modules placed, and no others.
    aliases = (modules / placement.ALIAS_FILE).read_text().splitlines()
    assert "alias pci:v00008086d0000100Esv*sd*bc*sc*i* e1000" in aliases
    assert {line.split()[-1] for line in aliases} <= {placement.module_name(p) for p in place_lists(kernel, ALL_LISTS)}
    listing = subprocess.run(["cpio", "-itv", "--quiet", "-F", str(image)], check=True, capture_output=True,
                             text=True).stdout
    assert all(" root " in line for line in listing.splitlines())
