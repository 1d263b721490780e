"""The boot loaders of the boot media, starting the kernel with the
installer's initramfs and the same command line under either firmware.

A BIOS starts Debian's SYSLINUX family (ISOLINUX on the CD, SYSLINUX in the
hard-disk image's FAT file system, PXELINUX in the network boot folder);
its boot files sit beside the configuration, whose folder is the loader's
working folder.

UEFI firmware starts Debian's signed chain (efiloader.py): on a FAT file
system (the CD's EFI image, the hard-disk image, the installed disk's EFI
system partition) \\EFI\\BOOT\\BOOTX64.EFI, which is shim, starts
grubx64.efi beside it, and GRUB reads its menu from /boot/grub/grub.cfg of
the device it was started from; over the network shim is the boot file,
and GRUB fetches grub/grub.cfg from the same server."""

from .mediafiles import require_files

ISOLINUX = "/usr/lib/ISOLINUX/isolinux.bin"
ISOHYBRID_MBR = "/usr/lib/ISOLINUX/isohdpfx.bin"
LDLINUX_C32 = "/usr/lib/syslinux/modules/bios/ldlinux.c32"
PXELINUX = "/usr/lib/PXELINUX/pxelinux.0"

KERNEL_NAME = "vmlinuz"
INITRD_NAME = "initrd.img"

# The consoles a medium can give the installer: the serial line (virtual
# machines, headless routers) or the screen.
CONSOLES = {"serial": "console=ttyS0,115200", "screen": "console=tty0"}


def command_line(console="serial", installer_args=()):
    """The kernel command line of every medium: the kernel quiet and
    restarting on a panic (so a dying installer restarts the machine rather
    than leaving it hung). Words without "=" in installer_args reach the
    installer as arguments."""
    return [CONSOLES[console], "quiet", "panic=-1", *installer_args]


def config(console="serial", installer_args=(), words=None, label="installer"):
    """SYSLINUX's configuration: no menu, no wait, command_line's words;
    words, when given, take the place of the whole command line after the
    initramfs. The loader itself talks on the serial line and the screen
    alike."""
    if words is None:
        words = command_line(console, installer_args)
    words = [f"initrd={INITRD_NAME}", *words]
    return ("SERIAL 0 115200\n"
            f"DEFAULT {label}\n"
            "PROMPT 0\n"
            "TIMEOUT 0\n"
            f"LABEL {label}\n"
            f"  KERNEL {KERNEL_NAME}\n"
            f"  APPEND {' '.join(words)}\n")


def require_isolinux():
    require_files((ISOLINUX, "isolinux"), (ISOHYBRID_MBR, "isolinux"), (LDLINUX_C32, "syslinux-common"))


def require_pxelinux():
    require_files((PXELINUX, "pxelinux"), (LDLINUX_C32, "syslinux-common"))


# Where UEFI firmware and shim look, on a FAT file system, and where GRUB
# looks for its menu: on its own device, or on the server it came from.
GRUB_MENU = "boot/grub/grub.cfg"
NET_GRUB_MENU = "grub/grub.cfg"


def efi_files(loaders):
    """The loaders on a FAT file system that UEFI firmware boots, as {path
    in it: file}; loaders is an efiloader.EfiLoaders."""
    return {"EFI/BOOT/BOOTX64.EFI": loaders.shim, "EFI/BOOT/grubx64.efi": loaders.grub,
            "EFI/BOOT/mmx64.efi": loaders.mok_manager}


def net_efi_files(loaders):
    """The loaders in the network boot folder, as {name: file}: the boot
    file is shim, which fetches grubx64.efi from the same folder."""
    return {"bootx64.efi": loaders.shim, "grubx64.efi": loaders.grub_net, "mmx64.efi": loaders.mok_manager}


# GRUB talks on the serial line and the screen alike, as SYSLINUX does.
_GRUB_TERMINALS = ("serial --unit=0 --speed=115200\n"
                   "terminal_input console serial\n"
                   "terminal_output console serial\n")

# A device GRUB names as "(cd0)", "(hd0)" or "(hd0,msdos2)", with its
# cmdpath the folder it was started from on it.
_WHOLE_MEDIUM = ("# The medium GRUB was started from, as a whole: a CD, or a stick or disk\n"
                 "# that carries the medium's file system on the whole device.\n"
                 "regexp --set=1:medium '^\\(([^,)]+)' \"$cmdpath\"\n"
                 "set root=($medium)\n")


def grub_config(folder="", console="serial", installer_args=(), words=None, whole_medium=True, label="installer"):
    """GRUB's menu with SYSLINUX's one entry: no menu shown, no wait, the
    same command line. The kernel and the initramfs are in folder (a GRUB
    path such as "/isolinux"; "" for the top) of the medium's file system;
    with whole_medium that is the whole device GRUB was started from (its
    own FAT file system may be a partition or an El Torito image of it),
    else GRUB's root as it is (the TFTP server, or what the menu that
    sources this one chose)."""
    if words is None:
        words = command_line(console, installer_args)
    return (_GRUB_TERMINALS
            + (_WHOLE_MEDIUM if whole_medium else "")
            + "set timeout=0\n"
            f"menuentry {label} {{\n"
            f"  linux {folder}/{KERNEL_NAME} {' '.join(words)}\n"
            f"  initrd {folder}/{INITRD_NAME}\n"
            "}\n")


# The first menu of an installed disk's EFI system partition. As the boot
# program in the first sector does for a BIOS, it starts partition 1 of the
# same disk: the system's own menu there, written by grub_config with the
# folder "$bootdir", is grub/grub.cfg on a boot partition of its own, or
# boot/grub/grub.cfg on the only partition of a small disk.
INSTALLED_EFI_MENU = (
    "regexp --set=1:disk '^\\(([^,)]+)' \"$cmdpath\"\n"
    "set root=($disk,msdos1)\n"
    "set bootdir=/boot\n"
    "if [ -f /grub/grub.cfg ]; then set bootdir=; fi\n"
    "source $bootdir/grub/grub.cfg\n")
