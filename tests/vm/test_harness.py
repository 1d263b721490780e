# The harness itself: module placement, the initramfs, disk inspection, and
# what a failing VM test leaves behind.

import subprocess

import pytest

import vm
from vm import modules as placement


@pytest.fixture(scope="module")
def kernel():
    return vm.debian_kernel()


def test_placement_satisfies_every_dependency_in_load_order(kernel):
    placed = vm.place_modules(kernel)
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
    image = vm.build_initramfs(tmp_path / "initrd.img", vm.installer_path(), kernel, type_text="cdrom\n",
                               files={"floppy/extra": b"x"})
    root = tmp_path / "root"
    root.mkdir()
    subprocess.run(["cpio", "-idm", "--quiet", "-F", str(image)], cwd=root, check=True)
    assert (root / "init").read_bytes() == vm.installer_path().read_bytes()
    assert (root / "init").stat().st_mode & 0o777 == 0o755
    assert (root / "TYPE").read_text() == "cdrom\n"
    assert all((root / d).is_dir() for d in ("proc", "dev", "floppy"))
    assert (root / "floppy" / "extra").read_bytes() == b"x"
    slot = root / "lib" / "modules" / kernel.release / "kernel" / "fs" / "ext2" / "ext2.ko"
    assert slot.read_bytes() == vm.place_modules(kernel)["kernel/fs/ext2/ext2.ko"].read_bytes()
    listing = subprocess.run(["cpio", "-itv", "--quiet", "-F", str(image)], check=True, capture_output=True,
                             text=True).stdout
    assert all(" root " in line for line in listing.splitlines())


def test_disk_inspection(tmp_path):
    image = vm.make_disk(tmp_path / "disk.img", 16)
    subprocess.run(["sfdisk", "-q", str(image)], input="2048,4096,83,*\n6144,,83\n", text=True, check=True)
    content = tmp_path / "content"
    content.mkdir()
    (content / "hello").write_text("hello\n")
    subprocess.run(["mke2fs", "-q", "-t", "ext2", "-d", str(content), "-E", f"offset={6144 * 512}", str(image),
                    f"{(16 * 2048 - 6144) // 2}"], check=True)
    disk = vm.DiskImage(image)
    assert [(p["start"], p["size"], p["bootable"]) for p in disk.partitions()] == \
        [(2048, 4096, True), (6144, 16 * 2048 - 6144, False)]
    assert disk.fsck(2)[0] == 0
    assert disk.fsck(1)[0] != 0
    assert disk.read_file(2, "/hello") == b"hello\n"
    assert "hello" in disk.run_mounted(2, 'ls "$1"')
    with pytest.raises(FileNotFoundError):
        disk.read_file(2, "/missing")
    # Nothing stays attached.
    losetup = subprocess.run(["losetup", "-j", str(image)], capture_output=True, text=True).stdout
    assert losetup == ""


def test_a_failing_vm_test_keeps_the_log_and_leaves_no_process(tmp_path):
    machine = vm.boot(tmp_path, modules=(), network=None, limit=60, log_dir=tmp_path)
    with pytest.raises(vm.VmError) as failure:
        with machine:
            machine.expect("FATAL ERROR: internal error")
            pid = machine._child.pid
            machine.expect("a text that never comes", timeout=1)
    assert "a text that never comes" in str(failure.value)
    assert "FATAL ERROR: internal error" in machine.log_path.read_text()
    assert str(machine.log_path) in str(failure.value)
    assert subprocess.run(["kill", "-0", str(pid)], capture_output=True).returncode != 0
