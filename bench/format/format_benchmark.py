#!/usr/bin/python3
"""Formatting benchmark, run by hand as root:

    bench/format/format_benchmark.py [--build build/release] [--sizes 1,8,64] [--dir /var/tmp]

For each size (GiB) it formats a loop device on a fresh sparse backing file
three ways and prints wall time and bytes written (from the loop device's
write counter):

  mkmedia   `mkmedia format`, the installer's formatter;
  mke2fs    mke2fs with the same block size, inode ratio and size, no reserved
            blocks, eager inode tables and journal, and a journal of the same size;
  bare      a plain loop writing exactly the blocks mkmedia wrote, one 4096-byte
            block per write with fdatasync after every 16 blocks: the floor
            that this write pattern sets;
  unsynced  the same loop with one fdatasync at the end, which shows what the
            fdatasync cadence costs.

Ratios are mkmedia / mke2fs and mkmedia / bare.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
from vm.disks import data_ranges  # noqa: E402

BLOCK = 4096
SYNC_EVERY = 16


def journal_mib(size_bytes):
    blocks = size_bytes // BLOCK
    if blocks <= 16382:
        return 0
    if blocks <= 32766:
        return 4
    if blocks <= 262142:
        return 16
    return 64


class Loop:
    def __init__(self, backing):
        self.path = subprocess.run(["losetup", "--find", "--show", backing], check=True,
                                   stdout=subprocess.PIPE, text=True).stdout.strip()

    def sectors_written(self):
        with open("/sys/block/%s/stat" % os.path.basename(self.path)) as f:
            return int(f.read().split()[6])

    def close(self):
        subprocess.run(["losetup", "-d", self.path])


def fresh_backing(directory, size):
    path = os.path.join(directory, "backing.img")
    if os.path.exists(path):
        os.unlink(path)
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def measure(directory, size, work):
    """Runs work(device) on a loop device over a fresh sparse file: (seconds, bytes, backing path)."""
    backing = fresh_backing(directory, size)
    loop = Loop(backing)
    try:
        before = loop.sectors_written()
        start = time.monotonic()
        work(loop.path)
        seconds = time.monotonic() - start
        written = (loop.sectors_written() - before) * 512
    finally:
        loop.close()
    return seconds, written, backing


def written_ranges(path):
    return [(start // BLOCK, end // BLOCK) for start, end in data_ranges(path)]


def bare_writer(ranges, sync_every):
    def work(device):
        block = bytes(BLOCK)
        fd = os.open(device, os.O_RDWR)
        count = 0
        try:
            for first, end in ranges:
                os.lseek(fd, first * BLOCK, os.SEEK_SET)
                for _ in range(first, end):
                    os.write(fd, block)
                    count += 1
                    if sync_every and count % sync_every == 0:
                        os.fdatasync(fd)
            os.fdatasync(fd)
        finally:
            os.close(fd)
    return work


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "release"))
    parser.add_argument("--sizes", default="1,8,64", help="GiB, comma-separated")
    parser.add_argument("--dir", default="/var/tmp", help="where the sparse backing files go")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the benchmark attaches loop devices")
    mkmedia = os.path.join(args.build, "tools", "mkmedia", "mkmedia")

    print("%6s %-8s %9s %12s" % ("size", "tool", "seconds", "MiB written"))
    with tempfile.TemporaryDirectory(dir=args.dir) as directory:
        for gib in [int(s) for s in args.sizes.split(",")]:
            size = gib << 30

            def ours(device):
                subprocess.run([mkmedia, "format", device], check=True, stdout=subprocess.DEVNULL)

            def theirs(device):
                subprocess.run(["mke2fs", "-F", "-q", "-t", "ext3", "-b", "4096", "-I", "128", "-i", "16384",
                                "-m", "0", "-E", "lazy_itable_init=0,lazy_journal_init=0,nodiscard",
                                "-J", "size=%d" % journal_mib(size), device], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

            ours_time, ours_bytes, backing = measure(directory, size, ours)
            ranges = written_ranges(backing)
            bare_time, bare_bytes, _ = measure(directory, size, bare_writer(ranges, SYNC_EVERY))
            unsynced_time, unsynced_bytes, _ = measure(directory, size, bare_writer(ranges, 0))
            theirs_time, theirs_bytes, _ = measure(directory, size, theirs)
            for tool, seconds, written in (("mkmedia", ours_time, ours_bytes), ("bare", bare_time, bare_bytes),
                                           ("unsynced", unsynced_time, unsynced_bytes),
                                           ("mke2fs", theirs_time, theirs_bytes)):
                print("%4dGiB %-8s %9.2f %12.1f" % (gib, tool, seconds, written / 2**20))
            print("%6s mkmedia/mke2fs time %.2f, bytes %.2f; mkmedia/bare time %.2f; bare/unsynced time %.2f" % (
                "", ours_time / theirs_time, ours_bytes / theirs_bytes, ours_time / bare_time,
                bare_time / unsynced_time))
            sys.stdout.flush()


if __name__ == "__main__":
    main()
