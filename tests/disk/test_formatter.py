"""The ext2/ext3 formatter, through `mkmedia format`, checked by e2fsprogs, by
the written extents of sparse images and by the kernel mounting the result."""

import os
import re
import subprocess

import pytest

from host.build import MKMEDIA
from vm.disks import data_ranges, make_sparse
BLOCK = 4096
GIB_BLOCKS = 262144


def run(*command, check=True):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    result.stdout = result.stdout.decode()  # kept raw: the progress line rewrites itself with "\r"
    if check:
        assert result.returncode == 0, "%s: %s" % (command, result.stdout)
    return result


def formatted(workdir, blocks, name="fs.img"):
    image = str(make_sparse(os.path.join(workdir, name), blocks * BLOCK))
    result = run(MKMEDIA, "format", image, "--label", "Formatting data partition")
    # Into a pipe the progress line shows only its final state.
    assert result.stdout == "Formatting data partition 100%\n", repr(result.stdout[-80:])
    return image


def written_blocks(image):
    """The block ranges that hold data in a sparse image, as (first, last)."""
    return [(start // BLOCK, end // BLOCK - 1) for start, end in data_ranges(image)]


def header(image):
    text = run("dumpe2fs", "-h", image).stdout
    return dict((key.strip(), value.strip()) for key, value in re.findall(r"^([^:\n]+):(.*)$", text, re.M))


def journal_map(image):
    return run("debugfs", "-R", "stat <8>", image).stdout.split("BLOCKS:")[1].split("TOTAL")[0].split()


def block(image, number):
    with open(image, "rb") as f:
        f.seek(number * BLOCK)
        return f.read(BLOCK)


def bits_set(bitmap):
    return [k for k in range(len(bitmap) * 8) if bitmap[k // 8] >> (k % 8) & 1]


# blocks, then what dumpe2fs and the sparse image show of the result.
FIGURES = {
    "32 MiB boot partition": dict(
        blocks=8192, count=8192, inodes=2048, free_blocks=8119, free_inodes=2037, journal=None,
        written=[(0, 72)]),
    "largest without journal": dict(
        blocks=16382, count=16382, inodes=4096, free_blocks=16382 - 137, free_inodes=4085, journal=None,
        written=[(0, 136)]),
    "smallest with journal": dict(
        blocks=16383, count=16383, inodes=4096, free_blocks=16383 - 1162, free_inodes=4085,
        journal=["(0-11):138-149,", "(IND):137,", "(12-1023):150-1161"], written=[(0, 1161)]),
    "1 GiB": dict(
        blocks=GIB_BLOCKS, count=GIB_BLOCKS, inodes=65536, free_blocks=GIB_BLOCKS - 18480, free_inodes=65525,
        journal=["(0-11):282-293,", "(IND):266,", "(12-1035):294-1317,", "(DIND):265,", "(IND):267,"],
        written=[(0, 16665)] + [(g * 32768, g * 32768 + (259 if g in (1, 3, 5, 7) else 257)) for g in range(1, 8)]),
    # A second group of 10 blocks cannot hold its own metadata: it is left out.
    "one group and ten blocks": dict(
        blocks=32768 + 10, count=32768, inodes=8192, free_blocks=32768 - 4366, free_inodes=8181,
        journal=["(0-11):270-281,", "(IND):266,", "(12-1035):282-1305,", "(DIND):265,"], written=[(0, 4365)]),
    "1 GiB and a hundred blocks": dict(
        blocks=GIB_BLOCKS + 100, count=GIB_BLOCKS, inodes=65536, free_blocks=GIB_BLOCKS - 18480,
        free_inodes=65525, journal=["(0-11):282-293,"], written=None),
    "smallest accepted": dict(
        blocks=16, count=16, inodes=32, free_blocks=6, free_inodes=21, journal=None, written=[(0, 9)]),
}


@pytest.mark.parametrize("case", list(FIGURES))
def test_layout_figures_and_a_clean_check(case, workdir):
    expected = FIGURES[case]
    image = formatted(workdir, expected["blocks"])
    check = run("e2fsck", "-fn", image)
    assert check.stdout.count("\n") == 7, check.stdout  # the version, five passes, the summary
    fields = header(image)
    assert int(fields["Block count"]) == expected["count"]
    assert int(fields["Inode count"]) == expected["inodes"]
    assert int(fields["Free blocks"]) == expected["free_blocks"]
    assert int(fields["Free inodes"]) == expected["free_inodes"]
    assert int(fields["Reserved block count"]) == 0
    assert fields["Filesystem volume name"] == "system"
    features = "dir_index filetype sparse_super large_file"
    if expected["journal"]:
        features = "has_journal " + features
        journal = journal_map(image)
        assert journal[:len(expected["journal"])] == expected["journal"]
    assert fields["Filesystem features"] == features
    if expected["written"]:
        assert written_blocks(image) == expected["written"]


def test_bitmaps_of_a_single_group(workdir):
    image = formatted(workdir, 8192)
    assert bits_set(block(image, 2)) == list(range(73)) + list(range(8192, 32768))
    inode_bitmap = block(image, 3)
    assert bits_set(inode_bitmap[:2048 // 8]) == list(range(11))
    assert inode_bitmap[2048 // 8:] == b"\xff" * (BLOCK - 2048 // 8)
    root = run("debugfs", "-R", "stat <2>", image).stdout
    lost_found = run("debugfs", "-R", "stat <11>", image).stdout
    assert "(0):68" in root
    assert "(0-3):69-72" in lost_found


def test_too_small_a_device_is_refused_untouched(workdir):
    image = str(make_sparse(os.path.join(workdir, "tiny.img"), 15 * BLOCK))
    result = run(MKMEDIA, "format", image, check=False)
    assert result.returncode == 1
    assert "failed formatting %s: 61440 bytes are too small, at least 65536 are needed" % image in result.stdout
    assert written_blocks(image) == []


def test_each_run_makes_new_identifiers(workdir):
    first = header(formatted(workdir, 8192, "a.img"))
    second = header(formatted(workdir, 8192, "b.img"))
    assert first["Filesystem UUID"] != second["Filesystem UUID"]
    assert first["Directory Hash Seed"] != second["Directory Hash Seed"]
    assert re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}", first["Filesystem UUID"])


MOUNTS = {
    "32 MiB as ext2": (8192, "ext2"),
    "smallest with journal as ext3": (16383, "ext3"),
    "one group and ten blocks as ext3": (32768 + 10, "ext3"),
    "1 GiB as ext3": (GIB_BLOCKS, "ext3"),
    "1 GiB and a hundred blocks as ext3": (GIB_BLOCKS + 100, "ext3"),
}


@pytest.mark.skipif(os.geteuid() != 0, reason="mounting needs root")
@pytest.mark.parametrize("case", list(MOUNTS))
def test_the_kernel_mounts_it_and_keeps_a_file(case, workdir):
    blocks, kind = MOUNTS[case]
    image = formatted(workdir, blocks)
    mountpoint = os.path.join(workdir, "mnt")
    os.mkdir(mountpoint)
    # A private mount namespace: nothing of this is seen outside the test.
    script = """set -e
mount -t {kind} -o loop {image} {mnt}
echo kept > {mnt}/lost+found/../file
umount {mnt}
mount -t {kind} -o loop {image} {mnt}
cat {mnt}/file
umount {mnt}
""".format(kind=kind, image=image, mnt=mountpoint)
    result = run("unshare", "--mount", "--propagation", "private", "sh", "-c", script)
    assert result.stdout == "kept\n"
    run("e2fsck", "-fn", image)
