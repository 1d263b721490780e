"""Virtual machines for testing the installer as the first process of
Debian's kernel.

A test in a few lines:

    from vm import debian_kernel, build_initramfs, Machine, installer_path
    kernel = debian_kernel()
    initrd = build_initramfs(tmp / "initrd", installer_path(), kernel, type_text="cdrom\\n")
    with Machine(kernel, initrd, disks=[disk_image]) as vm:
        vm.expect("Press ENTER to reboot")
        vm.send("\\n")
        vm.wait_exit()

Disk images are made and inspected with the helpers of vm.disks.
Settings: VM_CACHE_DIR (kernel cache), VM_ACCEL=kvm (KVM instead of
software emulation)."""

import os
import pathlib

from .disks import DiskImage, LoopDeviceError, loop_device, make_disk
from .initramfs import build_initramfs
from .kernel import Kernel, debian_kernel
from .machine import CTRL_ALT_DEL_SENDS_SIGINT, Machine, VmError
from .modules import NETWORK_MODULE, STANDARD_MODULES, place_modules


def installer_path():
    """The static installer of the release build."""
    build = os.environ.get("PROJECT_BINARY_DIR") or str(pathlib.Path(__file__).resolve().parent.parent / "build" / "release")
    return pathlib.Path(build) / "startup" / "installer"


def boot(workdir, type_text=None, files=None, init_names=("init",), modules=STANDARD_MODULES,
         network=NETWORK_MODULE, **machine_options):
    """A Machine (not started yet) booting the installer from a fresh
    initramfs in workdir; the options are those of build_initramfs and
    Machine. Use it as `with boot(tmp_path, type_text="cdrom\\n") as vm:`."""
    kernel = debian_kernel()
    initrd = build_initramfs(pathlib.Path(workdir) / "initrd.img", installer_path(), kernel, type_text=type_text,
                             modules=modules, network=network, init_names=init_names, files=files)
    return Machine(kernel, initrd, **machine_options)
