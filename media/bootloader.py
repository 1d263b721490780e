"""The boot loader of the boot media: Debian's SYSLINUX family (ISOLINUX on
the CD, SYSLINUX in the hard-disk image's FAT file system, PXELINUX in the
network boot folder), starting the kernel with the installer's initramfs.
The boot files sit beside the configuration, whose folder is the loader's
working folder."""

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


def config(console="serial", installer_args=(), words=None):
    """The loader's configuration: no menu, no wait, the kernel quiet and
    restarting on a panic (so a dying installer restarts the machine rather
    than leaving it hung). Words without "=" in installer_args reach the
    installer as arguments; words, when given, take the place of the whole
    command line after the initramfs. The loader itself talks on the serial
    line and the screen alike."""
    if words is None:
        words = [CONSOLES[console], "quiet", "panic=-1", *installer_args]
    words = [f"initrd={INITRD_NAME}", *words]
    return ("SERIAL 0 115200\n"
            "DEFAULT installer\n"
            "PROMPT 0\n"
            "TIMEOUT 0\n"
            "LABEL installer\n"
            f"  KERNEL {KERNEL_NAME}\n"
            f"  APPEND {' '.join(words)}\n")


def require_isolinux():
    require_files((ISOLINUX, "isolinux"), (ISOHYBRID_MBR, "isolinux"), (LDLINUX_C32, "syslinux-common"))


def require_pxelinux():
    require_files((PXELINUX, "pxelinux"), (LDLINUX_C32, "syslinux-common"))
