"""A disk as the installer leaves it just before its finishing step: the
layout and file systems of `mkmedia partition` and `mkmedia format`, the top
folders the installer makes, and the packages installed by `tpk install`
(the installer's own package child) into the mounted tree. Everything
happens on loop devices attached here, inside private mount namespaces."""

import contextlib
import json
import pathlib
import subprocess
import tempfile
import time

from host.build import BUILD, MKMEDIA, SOURCE, TPK
from vm import DiskImage, Machine, make_disk

# What the installer makes in a freshly formatted system before any package.
TOP_FOLDERS = ("rw", "tern", "tern/etc", "var", "var/pdb")
# The marker files the installer leaves for the installed system.
MARKERS = ("rw/REBOOT", "rw/autorun.scr", "rw/RESET", "rw/ENABLE_X86_64")


def run(command, **options):
    result = subprocess.run([str(word) for word in command], capture_output=True, text=True, **options)
    if result.returncode != 0:
        raise RuntimeError(f"{' '.join(str(w) for w in command)} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def build_packages(out):
    """The demo packages, built by the demo's own entry point; their paths."""
    run([SOURCE / "demo" / "build-packages", "--build", BUILD, out])
    return sorted(pathlib.Path(out).glob("*.tpk"))


def demo_system(out):
    """The demo's "system" package alone: the installed system that starts."""
    return next(package for package in build_packages(out) if package.name == "system.tpk")


def in_target(disk, script, *arguments):
    """Runs a shell script with the disk's system mounted read-write on
    $root (and, on a large disk, its boot partition on $root/boot), its
    arguments as "$@"; returns its output."""
    image = DiskImage(disk)
    system = image.system_partitions()
    with contextlib.ExitStack() as stack:
        devices = [stack.enter_context(image.attached(number, read_only=False)) for number in system]
        data, boot = (devices[1], devices[0]) if len(devices) == 2 else (devices[0], "")
        root = stack.enter_context(tempfile.TemporaryDirectory())
        mounts = ('root="$1"; mount "$2" "$root"; '
                  'if [ -n "$3" ]; then mkdir -p "$root/boot"; mount -t ext2 "$3" "$root/boot"; fi; shift 3; ')
        return run(["unshare", "--mount", "--propagation", "private", "sh", "-ec", mounts + script, "sh",
                    root, data, boot, *arguments])


def prepare_disk(path, size_mb, packages, firmware="bios"):
    """A new disk image of size_mb MiB with packages installed, as the
    installer has it when its finishing step begins; under UEFI the table
    has the EFI system partition too, formatted FAT and empty."""
    disk = make_disk(path, size_mb)
    run([MKMEDIA, "partition", *(["--uefi"] if firmware != "bios" else []), disk])
    image = DiskImage(disk)
    # The data partition first, as the installer formats them.
    for number in reversed(image.system_partitions()):
        with image.attached(number, read_only=False) as device:
            run([MKMEDIA, "format", device])
    for number in (p["number"] for p in image.partitions() if p["type"] == "ef"):
        with image.attached(number, read_only=False) as device:
            run(["mkfs.vfat", "-F", "16", "-n", "EFI", device])
    folders = " ".join(TOP_FOLDERS)
    in_target(disk, f'for folder in {folders}; do mkdir "$root/$folder"; done; '
              'tpk="$1"; shift; "$tpk" install --target "$root" "$@"', TPK, *packages)
    return disk


def database(disk):
    """The package database on the disk as `tpk list --json` reads it."""
    return json.loads(in_target(disk, '"$1" list --json --target "$root"', TPK))


def _package_line(record):
    state = "disabled" if record["disabled"] else "enabled"
    forced = "user" if record["userForced"] else "auto"
    pending = "" if record["pending"] == "none" else f" pending {record['pending']}"
    return f"package {record['name']} {record['version']} {state} {forced}{pending}"


def expected_start_report(disk):
    """What the installed system's first program must print about the disk,
    read here on the host: its package lines (sorted) and marker lines."""
    packages = sorted(_package_line(record) for record in database(disk))
    present = in_target(disk, 'for m in "$@"; do [ -e "$root/$m" ] && echo "$m"; done; true', *MARKERS).split()
    return packages, [f"marker {m} {'present' if m in present else 'absent'}" for m in MARKERS]


def start_from_disk(disk, limit=120, controller="ide", firmware="bios", **machine_options):
    """Starts a machine from the disk alone, on the given controller (see
    vm.controllers), through its firmware (a BIOS, or UEFI), and waits until
    the installed system has powered it off. Returns the console lines and
    the seconds from power-on to the banner."""
    started = time.monotonic()
    with Machine(None, None, disks=[(disk, controller)], boot="c", limit=limit, firmware=firmware,
                 **machine_options) as machine:
        machine.expect("router system started", timeout=limit - 10)
        banner_after = time.monotonic() - started
        console = machine.wait_exit()
    return console.splitlines(), banner_after


def check_first_start(disk, device="/dev/sda", **start_options):
    """Starts a machine from the disk alone and checks that the installed
    system reports the packages and markers the host reads on the disk, and
    leaves its file systems clean; the disk is the device given in the
    started system. Returns the seconds to the banner."""
    packages, markers = expected_start_report(disk)
    if start_options.get("firmware", "bios") != "bios":
        start_options.setdefault("limit", 240)
    lines, banner_after = start_from_disk(disk, **start_options)
    system = DiskImage(disk).system_partitions()
    data = system[-1]
    separator = "p" if device[-1].isdigit() else ""
    assert f"system partition {device}{separator}{data}" in lines, lines
    assert sorted(line for line in lines if line.startswith("package ")) == packages
    assert [line for line in lines if line.startswith("marker ")] == markers
    assert "router system: powering off" in lines
    # The installed system only reads its disk.
    for number in system:
        assert DiskImage(disk).fsck(number)[0] == 0
    return banner_after
