#!/usr/bin/python3
"""The loop-device tests of mkmedia, many copies at once: under that load a
table or a file system that mkmedia left in a device's cache is dropped by
the detach that follows, so every copy must pass. Prints each copy's time
and the spread; exit 1 when any copy failed.

    tests/disk/loop_stress.py [COPIES]     (default 12)"""

import os
import pathlib
import statistics
import subprocess
import sys
import time

TESTS = pathlib.Path(__file__).resolve().parent / "test_mkmedia.py"
SELECTION = "loop_devices or read_only_device"


def main():
    copies = int(sys.argv[1]) if len(sys.argv) > 1 else 12
    if os.geteuid() != 0:
        print("loop devices need root; nothing to stress")
        return 0
    started = time.monotonic()
    runs = [(time.monotonic(), subprocess.Popen(
        ["/usr/bin/python3", "-m", "pytest", "-q", "-p", "no:cacheprovider", "-k", SELECTION, str(TESTS)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)) for _ in range(copies)]
    times, failed = [], 0
    for begun, process in runs:
        output = process.communicate()[0].decode()
        times.append(time.monotonic() - begun)
        if process.returncode != 0 or " skipped" in output:
            failed += 1
            print(output)
    print(f"{copies} copies at once in {time.monotonic() - started:.1f} s: {copies - failed} passed, "
          f"{failed} failed; per copy min {min(times):.2f} s, median {statistics.median(times):.2f} s, "
          f"max {max(times):.2f} s")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
