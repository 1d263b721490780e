"""Virtual machines for testing the installer as the first process of
Debian's kernel.

A test in a few lines:

    from media.kernel import debian_kernel
    from media.initramfs import build_initramfs
    from host.build import INSTALLER
    from vm import Machine
    kernel = debian_kernel()
    initrd = build_initramfs(tmp / "initrd", INSTALLER, kernel, type_text="cdrom\\n")
    with Machine(kernel, initrd, disks=[disk_image]) as vm:
        vm.expect("Press ENTER to reboot")
        vm.send("\\n")
        vm.wait_exit()

or, the initramfs and the machine in one call, `with boot(tmp, type_text=...)`.
Disk images are made and inspected with the helpers of vm.disks.
Settings: VM_CACHE_DIR (kernel cache), VM_ACCEL=kvm (KVM instead of
software emulation)."""

import pathlib

from host.build import INSTALLER
from media.initramfs import build_initramfs
from media.kernel import debian_kernel
from media.modules import ALL_LISTS

from .disks import DiskImage, LoopDeviceError, loop_device, make_disk
from .machine import CTRL_ALT_DEL_SENDS_SIGINT, Machine, VmError


def boot(workdir, type_text=None, files=None, init_names=("init",), lists=ALL_LISTS, **machine_options):
    """A Machine (not started yet) booting the installer from a fresh
    initramfs in workdir; the options are those of build_initramfs and
    Machine. Use it as `with boot(tmp_path, type_text="cdrom\\n") as vm:`."""
    kernel = debian_kernel()
    initrd = build_initramfs(pathlib.Path(workdir) / "initrd.img", INSTALLER, kernel, type_text=type_text,
                             lists=lists, init_names=init_names, files=files)
    return Machine(kernel, initrd, **machine_options)
