# The harness itself: disk inspection, and what a failing VM test leaves
# behind.

import subprocess

import pytest

import vm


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
    machine = vm.boot(tmp_path, lists=(), limit=60, log_dir=tmp_path)
    with pytest.raises(vm.VmError) as failure:
        with machine:
            machine.expect("FATAL ERROR: internal error")
            pid = machine._child.pid
            machine.expect("a text that never comes", timeout=1)
    assert "a text that never comes" in str(failure.value)
    assert "FATAL ERROR: internal error" in machine.log_path.read_text()
    assert str(machine.log_path) in str(failure.value)
    assert subprocess.run(["kill", "-0", str(pid)], capture_output=True).returncode != 0
