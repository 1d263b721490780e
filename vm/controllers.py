"""QEMU's arguments for disks and CDs on the controllers a PC may have.

An attachment is an image file alone (the PC's IDE channels; on q35 they
are the chipset's SATA ports, which QEMU names the same) or a pair of the
image and where it sits: "ide", "virtio" (virtio-blk) or one of
CONTROLLERS, each a controller of its own on which the image is a disk or,
for a CD, a CD drive, and on USB a removable disk (an ISO written to a
stick), except on "usb-cd", where the CD is a USB CD drive. "q35-sata"
needs the machine type q35, which has that controller built in."""

import os


class Controller:
    def __init__(self, device, disk, cd=None, bus=None, cd_adapter=None):
        self.device = device      # the controller's -device text; None when built in or none is needed
        self.disk = disk          # the -device of a disk on it
        self.cd = cd              # the -device of a CD drive on it; None: the CD is a removable disk
        self.bus = bus            # the bus a unit goes on, with {id} and {unit}
        self.cd_adapter = cd_adapter  # the -device on bus that the CD drive sits behind (its own bus ".0")


CONTROLLERS = {
    "ahci": Controller("ahci", "ide-hd", "ide-cd", "{id}.{unit}"),
    "q35-sata": Controller(None, "ide-hd", "ide-cd", "ide.{unit}"),
    "virtio-scsi": Controller("virtio-scsi-pci", "scsi-hd", "scsi-cd", "{id}.0"),
    "lsi": Controller("lsi53c895a", "scsi-hd", "scsi-cd", "{id}.0"),
    "megasas": Controller("megasas", "scsi-hd", "scsi-cd", "{id}.0"),
    "nvme": Controller(None, "nvme"),
    "usb-xhci": Controller("qemu-xhci", "usb-storage", bus="{id}.0"),
    "usb-ehci": Controller("usb-ehci", "usb-storage", bus="{id}.0"),
    # A USB CD drive: a SCSI CD behind a bulk-only mass-storage adapter.
    "usb-cd": Controller("qemu-xhci", "usb-storage", "scsi-cd", "{id}.0", cd_adapter="usb-bot"),
}
# Controllers whose every unit takes a port of its own; on the others the
# units share the one bus.
PORTED = ("ahci", "q35-sata")


def _split(attachment):
    if isinstance(attachment, (str, os.PathLike)):
        return attachment, "ide"
    return attachment


def attachment_args(disks=(), cdrom=None, boot=None):
    """The -drive and -device arguments for the disks (the first one is the
    disk the firmware counts first) and the CD. With boot "c" or "d" the
    first disk or the CD, when it sits on one of CONTROLLERS, is marked as
    the device the firmware starts from."""
    args, made, ports = [], set(), {}

    def controller_id(name):
        key = name.replace("-", "")
        if CONTROLLERS[name].device and key not in made:
            made.add(key)
            args.extend(["-device", f"{CONTROLLERS[name].device},id={key}"])
        return key

    def attach(path, interface, index, as_cd, boots):
        drive = "cd0" if as_cd else f"disk{index}"
        cd_media = ",media=cdrom,readonly=on" if as_cd else ""
        if interface in ("ide", "virtio"):
            unit = f",index={2 if as_cd else index}" if interface == "ide" else ""
            args.extend(["-drive", f"file={path},format=raw,if={interface}{unit}{cd_media}"])
            return
        controller = CONTROLLERS[interface]
        key = controller_id(interface)
        stick = as_cd and controller.cd is None
        args.extend(["-drive", f"file={path},format=raw,if=none,id={drive}"
                     + (",readonly=on" if stick else cd_media)])
        device = f"{controller.cd if as_cd and not stick else controller.disk},drive={drive}"
        if as_cd and controller.cd_adapter:
            adapter_bus = controller.bus.format(id=key, unit=0)
            args.extend(["-device", f"{controller.cd_adapter},id={key}cd,bus={adapter_bus}"])
            device += f",bus={key}cd.0"
        elif controller.bus:
            port = ports.get(key, 0)
            ports[key] = port + 1 if interface in PORTED else 0
            device += ",bus=" + controller.bus.format(id=key, unit=port)
        if controller.disk == "nvme":
            device += f",serial={drive}"
        if stick:
            device += ",removable=on"
        if boots:
            device += ",bootindex=1"
        args.extend(["-device", device])

    for index, disk in enumerate(disks):
        path, interface = _split(disk)
        attach(path, interface, index, False, boot == "c" and index == 0)
    if cdrom:
        path, interface = _split(cdrom)
        attach(path, interface, 0, True, boot == "d")
    return args
