# CD-ROM mode on a PC with an IDE disk and an IDE CD drive: the disk and USB
# lists load the medium's modules, the disk and the CD appear, the CD is
# mounted and drive discovery takes the disk, passing over the CD drive.
# Once the installer runs, the kernel's own messages stay off its console.

import re
import subprocess

from media.kernel import debian_kernel
from media.modules import ALL_LISTS, place_lists
from vm import boot, make_disk

EMPTY_SLOT = "kernel/drivers/usb/host/ehci-hcd.ko"
# A second copy of a module loaded before: the kernel refuses it, silently.
REPEATED_SLOT = "kernel/drivers/hid/usbhid/usbhid.ko"
# A line the kernel prints, with its time stamp.
KERNEL_LINE = re.compile(r"^\[ *\d+\.\d+\] ", re.MULTILINE)


def empty_cd(path):
    """An ISO 9660 image without packages: it mounts, and the run ends at the
    package list."""
    folder = path.parent / "cd-files"
    folder.mkdir()
    # xorriso writes no image of an empty folder.
    (folder / "readme").write_text("no packages here\n")
    subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", str(path), str(folder)], check=True,
                   capture_output=True)
    return path


def test_drivers_load_and_the_disk_is_found(tmp_path):
    kernel = debian_kernel()
    release = kernel.release
    repeated = place_lists(kernel, ALL_LISTS)["kernel/drivers/cdrom/cdrom.ko"].read_bytes()
    disk = make_disk(tmp_path / "disk.img", 64)
    cd = empty_cd(tmp_path / "cd.iso")
    # Without "quiet" the kernel shows everything until the installer says otherwise.
    with boot(tmp_path, type_text="cdrom\n", quiet=False, disks=[disk], cdrom=cd,
              files={f"lib/modules/{release}/{EMPTY_SLOT}": b"",
                     f"lib/modules/{release}/{REPEATED_SLOT}": repeated}) as vm:
        before = vm.expect("Loading drivers")
        loading = vm.expect("Looking for harddrives...")
        vm.expect("Found harddrive as SATA 1 (IDE disk, 64 MiB)")
        vm.expect("FATAL ERROR: No packages found", timeout=90)
        vm.expect("Press ENTER to reboot")
        # Raw mode: a key is taken at once and rings the bell; Enter ends the wait.
        vm.send("a")
        vm.expect("\x07", timeout=10)
        vm.send("\n")
        vm.expect("Rebooting...")
        log = vm.wait_exit()
    assert KERNEL_LINE.search(before)
    # The disk, the CD drive and the CD's file system made the kernel speak,
    # but not on the installer's console (the kernel's own last word on the
    # restart is an emergency and shows).
    installer = log[len(before):log.index("Rebooting...")]
    assert not KERNEL_LINE.search(installer), installer
    # Paths the medium leaves empty are skipped silently and a refused module
    # goes unreported; only the empty file is named.
    assert log.count("ERROR: could not load module") == 1
    assert f"ERROR: could not load module {EMPTY_SLOT}\n" in loading
