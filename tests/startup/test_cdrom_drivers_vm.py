# CD-ROM mode on a PC with an IDE disk and an IDE CD drive: the disk and USB
# lists load the medium's modules, the disk and the CD appear, and drive
# discovery takes the disk. The kernel's own messages show the devices.

from media.kernel import debian_kernel
from media.modules import place_modules
from vm import boot, make_disk

EMPTY_SLOT = "kernel/drivers/usb/host/ehci-hcd.ko"
# A second copy of a module loaded before: the kernel refuses it, silently.
REPEATED_SLOT = "kernel/drivers/usb/host/uhci-hcd.ko"


def test_drivers_load_and_the_disk_is_found(tmp_path):
    kernel = debian_kernel()
    release = kernel.release
    repeated = place_modules(kernel)["kernel/drivers/cdrom/cdrom.ko"].read_bytes()
    disk = make_disk(tmp_path / "disk.img", 64)
    cd = make_disk(tmp_path / "cd.iso", 1)
    with boot(tmp_path, type_text="cdrom\n", quiet=False, disks=[disk], cdrom=cd,
              files={f"lib/modules/{release}/{EMPTY_SLOT}": b"",
                     f"lib/modules/{release}/{REPEATED_SLOT}": repeated}) as vm:
        vm.expect("Loading drivers")
        loading = vm.expect("Looking for harddrives...")
        found = vm.expect("Found harddrive as SATA 1")
        vm.expect("FATAL ERROR: no CD-ROM found", timeout=90)
        vm.expect("Press ENTER to reboot")
        # Raw mode: a key is taken at once and rings the bell; Enter ends the wait.
        vm.send("a")
        vm.expect("\x07", timeout=10)
        vm.send("\n")
        vm.expect("Rebooting...")
        log = vm.wait_exit()
    assert "[sda] 131072 512-byte logical blocks" in loading
    assert "[sr0] scsi3-mmc drive" in loading
    # Paths the medium leaves empty are skipped silently and a refused module
    # goes unreported; only the empty file is named.
    assert log.count("ERROR: could not load module") == 1
    assert f"ERROR: could not load module {EMPTY_SLOT}\n" in loading
    # The CD drive answers the drive-status request and is passed over.
    assert "Found harddrive as" not in found
