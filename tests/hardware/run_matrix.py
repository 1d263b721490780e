"""Runs the whole hardware matrix (tests/hardware/matrix.py) and prints its
table: every cell a real installation in a virtual machine of 128 MiB
(512 MiB under UEFI), then the installed disk started alone. Needs root (loop devices, network
namespaces) and the release build, as the VM tests do.

    tests/hardware/run-matrix [--jobs N] [--cell NAME]... [--firmware NAME]... [--readme] [--keep DIR]

--readme puts the table into tests/hardware/README.md as the last run's."""

import argparse
import concurrent.futures
import datetime
import os
import pathlib
import shutil
import sys
import tempfile
import time

from tests.hardware.matrix import CELL, CELLS, Media, run_cell, table
from vm.machine import FIRMWARES

README = pathlib.Path(__file__).resolve().parent / "README.md"
BEGIN, END = "<!-- matrix table -->", "<!-- end of matrix table -->"


def _run(job):
    index, cell, media, work = job
    return run_cell(cell, media, pathlib.Path(work) / f"cell{index:02}", tag=f"hw{index:02}")


def write_readme(text):
    content = README.read_text()
    start, end = content.index(BEGIN) + len(BEGIN), content.index(END)
    README.write_text(content[:start] + "\n" + text + "\n" + content[end:])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--jobs", type=int, default=max(1, min(6, (os.cpu_count() or 2) // 2)),
                        help="cells run side by side (default: half the processors, at most 6)")
    parser.add_argument("--cell", action="append", choices=list(CELL), metavar="NAME",
                        help="run only this cell (again for more)")
    parser.add_argument("--firmware", action="append", choices=list(FIRMWARES),
                        help="run only the cells started by this firmware (again for more)")
    parser.add_argument("--readme", action="store_true", help="put the table into tests/hardware/README.md")
    parser.add_argument("--keep", type=pathlib.Path, help="keep the media and the cells' disks and logs in DIR")
    options = parser.parse_args()
    cells = [CELL[name] for name in options.cell] if options.cell else CELLS
    if options.firmware:
        cells = [cell for cell in cells if cell.firmware in options.firmware]
    if not cells:
        parser.error("no cell is of the firmware asked for")
    work = options.keep or pathlib.Path(tempfile.mkdtemp(prefix="hardware-matrix-"))
    started = time.monotonic()
    print(f"making the media in {work}", flush=True)
    media = Media(work / "media")
    jobs = [(index, cell, media, work) for index, cell in enumerate(cells)]
    results = []
    with concurrent.futures.ProcessPoolExecutor(max_workers=options.jobs) as pool:
        for result in pool.map(_run, jobs):
            results.append(result)
            print(f"{result.cell.name}: {'passed' if result.passed else result.failure}", flush=True)
            if not result.passed and result.details:
                print("    " + result.details.replace("\n", "\n    ")[:2000], flush=True)
    text = table(results)
    passed = sum(result.passed for result in results)
    summary = (f"{passed} of {len(results)} cells passed, {time.monotonic() - started:.0f} s with {options.jobs} "
               f"side by side, {datetime.date.today().isoformat()}, load {os.getloadavg()[0]:.1f}")
    print()
    print(text)
    print()
    print(summary)
    if options.readme:
        write_readme(text + "\n\n" + summary)
    if not options.keep:
        shutil.rmtree(work, ignore_errors=True)
    return 0 if passed == len(results) else 1


if __name__ == "__main__":
    sys.exit(main())
