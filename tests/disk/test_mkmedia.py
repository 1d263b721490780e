"""`mkmedia partition` and `mkmedia format` on loop devices the test attaches
(the whole disk, then each partition at its offset), checked with sfdisk and
e2fsck; and the command line's own errors."""

import contextlib
import os
import subprocess
import tempfile

import pytest

MKMEDIA = os.path.join(os.environ["PROJECT_BINARY_DIR"], "tools", "mkmedia", "mkmedia")
SECTOR = 512


def run(*command):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return result.returncode, result.stdout.decode()


@contextlib.contextmanager
def loop_device(image, offset=None, size=None):
    command = ["losetup", "--find", "--show"]
    if offset is not None:
        command += ["--offset", str(offset), "--sizelimit", str(size)]
    code, output = run(*command, image)
    if code != 0:
        pytest.skip("no loop device could be attached: " + output)
    device = output.strip()
    try:
        yield device
    finally:
        subprocess.run(["losetup", "-d", device])


@pytest.mark.skipif(os.geteuid() != 0, reason="loop devices need root")
def test_partitions_and_formats_a_disk_on_loop_devices():
    with tempfile.TemporaryDirectory() as workdir:
        image = os.path.join(workdir, "disk.img")
        with open(image, "wb") as f:
            f.truncate(200 << 20)
        with loop_device(image) as disk:
            code, output = run(MKMEDIA, "partition", disk)
            assert code == 0, output
            assert output.startswith("Creating partition...")
        code, dump = run("sfdisk", "--dump", image)
        assert "start=           1, size=       65536, type=83, bootable" in dump, dump
        data_sectors = (200 << 20) // SECTOR - 65537
        assert "start=       65537, size=%12d, type=83" % data_sectors in dump, dump
        partitions = [("Formatting boot partition", SECTOR, 65536 * SECTOR, "8192"),
                      ("Formatting data partition", 65537 * SECTOR, data_sectors * SECTOR, "43007")]
        for label, offset, size, blocks in partitions:
            with loop_device(image, offset, size) as partition:
                code, output = run(MKMEDIA, "format", partition, "--label", label)
                assert code == 0, output
                assert output.endswith("\r%s 100%%\n" % label), repr(output[-60:])
                code, check = run("e2fsck", "-fn", partition)
                assert code == 0, check
                assert "/%s blocks" % blocks in check, check


@pytest.mark.parametrize("arguments,code,text", [
    ([], 2, "usage:"),
    (["unknown"], 2, "unknown command"),
    (["format"], 2, "usage: mkmedia format"),
    (["format", "a", "b"], 2, "usage: mkmedia format"),
    (["partition"], 2, "usage: mkmedia partition"),
    (["partition", "/nonexistent/disk.img"], 1, "/nonexistent/disk.img: No such file or directory"),
    (["format", "/nonexistent/disk.img"], 1, "/nonexistent/disk.img: No such file or directory"),
])
def test_command_line_errors(arguments, code, text):
    result_code, output = run(MKMEDIA, *arguments)
    assert result_code == code
    assert text in output
