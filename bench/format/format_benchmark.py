"""Formatting benchmark, run by hand as root:

    bench/format/format-benchmark [--build build/release] [--sizes 1,8] [--rounds 5] [--dir /var/tmp]

For each size (GiB) it formats a loop device on a fresh sparse backing file
with each contender, the contenders in turn round after round, and prints
min, median and max of the wall time and the bytes written (the loop
device's write counter, which counts a request to zero a range as written)
and the backing file's allocated size (a zeroed range is allocated too, as
unwritten extents), so that only the time tells inode tables really written
from inode tables zeroed by request:

  mkmedia   `mkmedia format`, the installer's formatter;
  mke2fs-nozeroout
            mke2fs with the same block size, inode ratio and size, no reserved
            blocks, eager inode tables and journal, a journal of the same size,
            and UNIX_IO_NOZEROOUT=1 so that it really writes the zeroed inode
            tables and journal instead of asking the device to zero them: the
            byte-equal anchor;
  mke2fs    the same without UNIX_IO_NOZEROOUT: the inode tables and journal
            zeroed by requests to the loop device (ranges of the backing file
            zeroed without writing them), so the same sectors counted in a
            fraction of the time;
  bare      a plain loop writing exactly the blocks mkmedia wrote, one 4096-byte
            block per write with fdatasync after every 16 blocks: the floor
            that this write pattern sets;
  unsynced  the same loop with one fdatasync at the end, which shows what the
            fdatasync cadence costs.

Ratios (of seconds, and of bytes written) are taken round by round.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

from vm.disks import data_ranges, loop_device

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


def sectors_written(device):
    with open("/sys/block/%s/stat" % os.path.basename(device)) as f:
        return int(f.read().split()[6])


def fresh_backing(directory, size):
    path = os.path.join(directory, "backing.img")
    if os.path.exists(path):
        os.unlink(path)
    with open(path, "wb") as f:
        f.truncate(size)
    return path


def measure(directory, size, work):
    """Runs work(device) on a loop device over a fresh sparse file: (seconds, bytes, backing path).

    The bytes are the device's written sectors, which count a request to zero
    a range as written."""
    backing = fresh_backing(directory, size)
    with loop_device(backing) as device:
        before = sectors_written(device)
        start = time.monotonic()
        work(device)
        seconds = time.monotonic() - start
        written = (sectors_written(device) - before) * 512
    return seconds, written, backing


def allocated(path):
    return os.stat(path).st_blocks * 512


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


def machine_load(when):
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    print("machine load %s: %s (1, 5, 15 min) on %d processors" % (when, " ".join(load), os.cpu_count()))
    sys.stdout.flush()


def spread(figures):
    return min(figures), statistics.median(figures), max(figures)


def mke2fs(size, zeroout):
    environment = dict(os.environ)
    if not zeroout:
        environment["UNIX_IO_NOZEROOUT"] = "1"

    def work(device):
        subprocess.run(["mke2fs", "-F", "-q", "-t", "ext3", "-b", "4096", "-I", "128", "-i", "16384",
                        "-m", "0", "-E", "lazy_itable_init=0,lazy_journal_init=0,nodiscard",
                        "-J", "size=%d" % journal_mib(size), device], check=True, env=environment,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return work


def run_rounds(directory, size, contenders, rounds):
    """Each contender once a round, each round starting one later: {name: [(seconds, bytes, allocated)]}."""
    names = list(contenders)
    runs = {name: [] for name in names}
    for round in range(rounds):
        for i in range(len(names)):
            name = names[(round + i) % len(names)]
            seconds, written, backing = measure(directory, size, contenders[name])
            runs[name].append((seconds, written, allocated(backing)))
    return runs


def report(gib, runs):
    for name, figures in runs.items():
        seconds = spread([f[0] for f in figures])
        written = spread([f[1] / 2**20 for f in figures])
        print("%4dGiB %-17s %7.2f %7.2f %7.2f s   %9.1f %9.1f %9.1f MiB   %9.1f" % (
            (gib, name) + seconds + written + (statistics.median(f[2] / 2**20 for f in figures),)))
    for a, b in (("mkmedia", "mke2fs-nozeroout"), ("mkmedia", "mke2fs"), ("mkmedia", "bare"),
                 ("bare", "unsynced")):
        times = spread([x[0] / y[0] for x, y in zip(runs[a], runs[b])])
        written = spread([x[1] / y[1] for x, y in zip(runs[a], runs[b])])
        stored = statistics.median(x[2] / y[2] for x, y in zip(runs[a], runs[b]))
        print("%6s %s / %s: time %.2f %.2f %.2f, bytes %.2f %.2f %.2f, allocated %.2f" % (
            ("", a, b) + times + written + (stored,)))
    sys.stdout.flush()


def main():
    parser = argparse.ArgumentParser(prog="bench/format/format-benchmark")
    parser.add_argument("--build", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "release"))
    parser.add_argument("--sizes", default="1,8", help="GiB, comma-separated (for example 1,8,64,256)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--dir", default="/var/tmp", help="where the sparse backing files go")
    args = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the benchmark attaches loop devices")
    mkmedia = os.path.join(args.build, "tools", "mkmedia", "mkmedia")

    def ours(device):
        subprocess.run([mkmedia, "format", device], check=True, stdout=subprocess.DEVNULL)

    machine_load("before")
    print("%6s %-17s %23s   %29s   %s" % ("size", "tool", "seconds min median max", "MiB written min median max",
                                        "MiB allocated in the backing file (median)"))
    with tempfile.TemporaryDirectory(dir=args.dir) as directory:
        for gib in [int(s) for s in args.sizes.split(",")]:
            size = gib << 30
            _, _, backing = measure(directory, size, ours)
            ranges = written_ranges(backing)
            contenders = {"mkmedia": ours, "mke2fs-nozeroout": mke2fs(size, False), "mke2fs": mke2fs(size, True),
                          "bare": bare_writer(ranges, SYNC_EVERY), "unsynced": bare_writer(ranges, 0)}
            report(gib, run_rounds(directory, size, contenders, max(args.rounds, 1)))
            machine_load("after %d GiB" % gib)


if __name__ == "__main__":
    main()
