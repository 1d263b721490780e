"""The hardware matrix: real installations in virtual machines of the PCs
routers run on, one cell a machine. Each cell boots its medium through the
firmware as a bare PC does (the CD, the hard-disk image, or the network
from install-server), installs the demo's system onto the disk on the
cell's controller in 128 MiB, then starts the installed disk alone on the
same controller and checks what the installed system reports against the
disk read on the host.

The drivers that serve a cell are named by their modules, which must be in
the installer's module lists (drivers/ModuleLists.txt, read through
media.modules, as the build and the media builder read it)."""

import dataclasses
import io
import pathlib
import shutil
import time

from host.build import INSTALLER, MKMEDIA, TPK
from media.driverpackage import make_drivers
from media.initramfs import medium_initramfs
from media.kernel import debian_kernel
from media.modules import installer_lists, module_name
from tests.demo.target_disk import check_first_start, demo_system
from tests.installs.installed import LARGE_DISK_MB, SMALL_DISK_MB, Installed
from tests.installs.runs import ends_waiting_for_enter
from tests.installs.testmedia import make_cd, make_hdd, run, standard_packages
from vm import Machine, make_disk
from vm.bootnetwork import BootNetwork
from vm.machine import UEFI_MEMORY
from vm.menu import answer_menu

# The smallest machine every cell must install in; under UEFI, GRUB needs
# more to load the kernel and the initramfs.
MEMORY_MB = 128
FOUND = "Found harddrive as "
SCRIPT = b"/system identity set name=lab01\n"


@dataclasses.dataclass(frozen=True)
class Controller:
    drivers: tuple      # the modules that serve it
    label: str          # what the installer names a disk on it ("Found harddrive as ...")
    device: str         # the disk in the installed system, alone on its controller


CONTROLLERS = {
    "ide": Controller(("ata_piix",), "SATA 1 (IDE disk", "/dev/sda"),
    "ahci": Controller(("ahci",), "SATA 1 (SATA disk", "/dev/sda"),
    "q35-sata": Controller(("ahci",), "SATA 1 (SATA disk", "/dev/sda"),
    "virtio": Controller(("virtio_pci", "virtio_blk"), "Virtual Disk (", "/dev/vda"),
    "virtio-scsi": Controller(("virtio_pci", "virtio_scsi"), "SATA 1 (virtio SCSI disk", "/dev/sda"),
    "lsi": Controller(("sym53c8xx",), "SATA 1 (SCSI disk", "/dev/sda"),
    "megasas": Controller(("megaraid_sas",), "SATA 1 (RAID disk", "/dev/sda"),
    "nvme": Controller(("nvme",), "NVMe 1 (", "/dev/nvme0n1"),
    "usb-xhci": Controller(("xhci_pci", "usb_storage"), "SATA 1 (USB disk", "/dev/sda"),
    "usb-ehci": Controller(("ehci_pci", "usb_storage"), "SATA 1 (USB disk", "/dev/sda"),
    "usb-cd": Controller(("xhci_pci", "usb_storage"), "SATA 1 (USB disk", "/dev/sda"),
}
# QEMU's network card models and their drivers.
NETWORK_CARDS = {"e1000": "e1000", "e1000e": "e1000e", "rtl8139": "8139cp", "virtio-net-pci": "virtio_net",
                 "pcnet": "pcnet32", "i82559er": "e100"}


@dataclasses.dataclass(frozen=True)
class Cell:
    name: str
    mode: str                  # "cd", "hdd" or "net"
    target: str                # the target disk's controller (the hard-disk image's own)
    medium: str = None         # the CD's place: a controller, "usb-xhci" for the ISO on a stick, "usb-cd" a USB drive
    card: str = None           # the network card of a network installation
    machine_type: str = None   # QEMU's machine, "q35" where its own SATA is used
    firmware: str = "bios"     # or "uefi", "uefi-secure" (Secure Boot, q35): vm.machine.FIRMWARES

    def memory(self):
        return MEMORY_MB if self.firmware == "bios" else UEFI_MEMORY

    def drivers(self):
        names = set(CONTROLLERS[self.target].drivers)
        if self.medium:
            names.update(CONTROLLERS[self.medium].drivers)
        if self.card:
            names.add(NETWORK_CARDS[self.card])
        return sorted(names)


CELLS = [
    # The target disk on each controller, from the CD on the PC's IDE.
    Cell("disk on pc IDE", "cd", "ide", "ide"),
    Cell("disk on AHCI", "cd", "ahci", "ide"),
    Cell("disk on q35 SATA", "cd", "q35-sata", "q35-sata", machine_type="q35"),
    Cell("disk on virtio-blk", "cd", "virtio", "ide"),
    Cell("disk on virtio-scsi", "cd", "virtio-scsi", "ide"),
    Cell("disk on LSI", "cd", "lsi", "ide"),
    Cell("disk on megasas", "cd", "megasas", "ide"),
    Cell("disk on NVMe", "cd", "nvme", "ide"),
    Cell("disk on USB (xhci)", "cd", "usb-xhci", "ide"),
    # The CD in each place.
    Cell("CD on q35 SATA", "cd", "virtio", "q35-sata", machine_type="q35"),
    Cell("CD on scsi-cd", "cd", "ide", "virtio-scsi"),
    Cell("CD on AHCI onto NVMe", "cd", "nvme", "ahci"),
    Cell("CD on a USB CD drive", "cd", "ide", "usb-cd"),
    Cell("ISO on a USB stick", "cd", "ide", "usb-xhci"),
    Cell("ISO on a USB stick onto virtio-scsi", "cd", "virtio-scsi", "usb-xhci"),
    Cell("ISO on a USB 2 stick onto NVMe", "cd", "nvme", "usb-ehci"),
    # The hard-disk image, which installs onto itself.
    Cell("hard-disk image on IDE", "hdd", "ide"),
    Cell("hard-disk image on a USB stick", "hdd", "usb-xhci"),
    # Network installations of a blank machine booted from install-server.
    Cell("PXE with e1000", "net", "ide", card="e1000"),
    Cell("PXE with e1000e", "net", "ide", card="e1000e"),
    Cell("PXE with rtl8139", "net", "ide", card="rtl8139"),
    Cell("PXE with virtio-net", "net", "virtio", card="virtio-net-pci"),
    Cell("PXE with pcnet", "net", "ide", card="pcnet"),
    Cell("PXE with i82559er", "net", "ide", card="i82559er"),
    # Every medium under UEFI, and under UEFI with Secure Boot and the
    # keys PCs are sold with, on q35 as vm.machine runs UEFI; each installed
    # disk then starts the same way. The network cards are virtio ones,
    # which OVMF drives itself, as a PC's firmware drives its card (the iPXE
    # ROM QEMU gives a card cannot start shim).
    Cell("CD under UEFI", "cd", "q35-sata", "q35-sata", machine_type="q35", firmware="uefi"),
    Cell("ISO on a USB stick under UEFI", "cd", "q35-sata", "usb-xhci", machine_type="q35", firmware="uefi"),
    Cell("hard-disk image under UEFI", "hdd", "q35-sata", machine_type="q35", firmware="uefi"),
    Cell("PXE under UEFI", "net", "q35-sata", card="virtio-net-pci", machine_type="q35", firmware="uefi"),
    Cell("CD under Secure Boot", "cd", "q35-sata", "q35-sata", machine_type="q35", firmware="uefi-secure"),
    Cell("ISO on a USB stick under Secure Boot", "cd", "q35-sata", "usb-xhci", machine_type="q35",
         firmware="uefi-secure"),
    Cell("hard-disk image under Secure Boot", "hdd", "q35-sata", machine_type="q35", firmware="uefi-secure"),
    Cell("PXE under Secure Boot", "net", "q35-sata", card="virtio-net-pci", machine_type="q35",
         firmware="uefi-secure"),
]
CELL = {cell.name: cell for cell in CELLS}
# The few the test command runs; the whole matrix is tests/hardware/run-matrix.
REPRESENTATIVE = ("CD on AHCI onto NVMe", "ISO on a USB stick onto virtio-scsi", "PXE with virtio-net")


def listed_modules():
    """The module names of every path of the installer's lists."""
    return {module_name(path) for paths in installer_lists().values() for path in paths}


class Media:
    """What the cells install from, made once: the demo's system with two
    small packages, the bootable CD, and the network installation's driver
    package and initramfs."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.kernel = debian_kernel()
        packages = standard_packages(self.folder, system=demo_system(self.folder / "demo"))
        self.packages = list(packages.values())
        self.cd = make_cd(self.folder / "cd.iso", self.packages, bootable=True)
        self.drivers = self.folder / "drivers"
        self.drivers.mkdir(exist_ok=True)
        make_drivers(self.drivers / f"{self.kernel.release}.tpk", self.kernel, TPK, log=io.StringIO())
        self.net_initrd = medium_initramfs(self.folder / "net-initrd.img", INSTALLER, self.kernel, "net")
        self.script = self.folder / "setup.scr"
        self.script.write_bytes(SCRIPT)
        run(MKMEDIA, "mbr", "--out", self.folder / "mbr")

    def hard_disk_image(self, path):
        return make_hdd(path, SMALL_DISK_MB, self.packages, autorun=SCRIPT,
                        mbr=(self.folder / "mbr").read_bytes(), bootable=True)


@dataclasses.dataclass
class Result:
    cell: Cell
    found: str = ""            # the installer's line naming the disk
    installed_after: float = 0.0
    started_after: float = 0.0
    failure: str = ""          # one line; empty when the cell passed
    details: str = ""          # the whole message, naming the console log

    @property
    def passed(self):
        return not self.failure


def _install_from_cd(cell, media, disk, work):
    machine = Machine(None, None, disks=[(disk, cell.target)], cdrom=(media.cd, cell.medium), boot="d",
                      memory=cell.memory(), machine_type=cell.machine_type, firmware=cell.firmware, limit=500,
                      log_dir=work)
    with machine as vm:
        # Every package; the old configuration not kept.
        answer_menu(vm, "ai", menu_timeout=300)
        return ends_waiting_for_enter(vm, "Software installed.", timeout=300)


def _install_hard_disk_image(cell, media, image, work):
    with Machine(None, None, disks=[(image, cell.target)], boot="c", memory=cell.memory(),
                 machine_type=cell.machine_type, firmware=cell.firmware, limit=500, log_dir=work) as vm:
        vm.expect("hard disk installation", timeout=200)
        vm.expect("Software installed.", timeout=300)
        vm.expect("Rebooting...", timeout=30)
        return vm.wait_exit()


def _install_from_network(cell, media, disk, work, tag):
    # UEFI firmware ignores -boot and starts the card only when it has the
    # first boot index; it boots through its own network stack, not the
    # card's iPXE ROM.
    index = "" if cell.firmware == "bios" else ",bootindex=1,romfile="
    with BootNetwork(tag=tag) as network:
        network.serve([*media.packages, media.script], media.drivers, work / "server.log",
                      kernel=media.kernel.bzimage, initrd=media.net_initrd)
        with network.machine(None, None, model=cell.card + index, disks=[(disk, cell.target)], boot="n",
                             memory=cell.memory(), machine_type=cell.machine_type, firmware=cell.firmware,
                             limit=500, log_dir=work) as vm:
            vm.expect("Software installed.", timeout=450)
            log = vm.wait_exit(timeout=60)
        network.server_log(must_end=True)
        return log


def run_cell(cell, media, work, tag="hw"):
    """Installs the cell's machine and starts its installed disk; the result
    (its failure, if any, in one line)."""
    work = pathlib.Path(work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    result = Result(cell)
    missing = [name for name in cell.drivers() if name not in listed_modules()]
    if missing:
        result.failure = f"no list of the installer names {', '.join(missing)}"
        return result
    started = time.monotonic()
    try:
        if cell.mode == "hdd":
            disk = media.hard_disk_image(work / "disk.img")
            log = _install_hard_disk_image(cell, media, disk, work)
        elif cell.mode == "cd":
            disk = make_disk(work / "disk.img", LARGE_DISK_MB)
            log = _install_from_cd(cell, media, disk, work)
        else:
            disk = make_disk(work / "disk.img", LARGE_DISK_MB)
            log = _install_from_network(cell, media, disk, work, tag)
        result.installed_after = time.monotonic() - started
        found = [line for line in log.splitlines() if line.startswith(FOUND)]
        result.found = found[-1][len(FOUND):] if found else ""
        label = CONTROLLERS[cell.target].label
        # The self installation takes the disk it started from and names none.
        if cell.mode != "hdd" and not result.found.startswith(label):
            raise AssertionError(f"the installer named the disk {result.found!r}, not {label}...")
        Installed(disk).check_clean()
        if cell.firmware != "bios":
            Installed(disk).check_efi_loader()
        result.started_after = check_first_start(disk, device=CONTROLLERS[cell.target].device,
                                                 controller=cell.target, machine_type=cell.machine_type,
                                                 memory=cell.memory(), firmware=cell.firmware, limit=240)
    except Exception as error:  # noqa: BLE001 - every failure is one row of the table
        lines = [line for line in str(error).splitlines() if line.strip()]
        result.failure = f"{type(error).__name__}: {lines[0] if lines else ''}"
        result.details = str(error)
    return result


def table(results):
    """The matrix as a Markdown table."""
    rows = ["| machine | drivers | the installer found | installed | installed disk started | result |",
            "|---|---|---|---|---|---|"]
    for result in results:
        cell = result.cell
        rows.append(f"| {cell.name} | {', '.join(cell.drivers())} | {result.found or '-'} | "
                    f"{f'{result.installed_after:.0f} s' if result.installed_after else '-'} | "
                    f"{f'{result.started_after:.0f} s' if result.started_after else '-'} | "
                    f"{'passed' if result.passed else result.failure} |")
    return "\n".join(rows)
