"""Installation media for the VM tests, and the packages of a small router.

The media come from the media builders that mkmedia runs (media.cdimage and
media.hddimage): packages-only unless a test boots the medium itself, since
most tests start the installer from the harness's kernel and initramfs."""

import os
import pathlib
import subprocess

from host.build import BUILD, INSTALLER
from host.packages import build_package
from media import cdimage, hddimage
from media.kernel import debian_kernel

KILN_PROBE = BUILD / "tests" / "installs" / "kiln_probe"

DEVNULL = open(os.devnull, "w")

# A boot sector the hard-disk medium brings for the installed disk: code
# that is easy to recognise, an empty partition table and the signature.
MBR = (b"test boot code " * 30)[:446] + bytes(64) + b"\x55\xaa"


def run(*command, **kwargs):
    return subprocess.run([str(word) for word in command], check=True, capture_output=True, **kwargs)


def standard_packages(out_dir, system=None):
    """The three packages of a small router: "system" with the probe as its
    loader, unless system is a package file to take its place (such as the
    demo's system, which starts), and "ppp" and "dhcp" that depend on it."""
    return {
        "system": system or build_package(out_dir, "system", {
            "/bin/kiln": (KILN_PROBE.read_bytes(), 0o755),
            "/etc/version": b"test system\n",
        }),
        "ppp": build_package(out_dir, "ppp", {"/etc/ppp/options": b"lock\n"}, depends=["system"]),
        "dhcp": build_package(out_dir, "dhcp", {"/etc/dhcp/server.conf": b"lease 600\n"}, depends=["system"]),
    }


def make_cd(path, packages, defpacks=(), bootable=False):
    """An ISO image holding the package files in its root and "defpacks"
    naming defpacks; bootable with the kernel and the installer."""
    return cdimage.make_cd(path, packages, defpacks=defpacks, log=DEVNULL, **_boot_parts(bootable))


def make_hdd(path, size_mb, packages, autorun=b"", choose=False, vm=False, mbr=MBR, bootable=False):
    """A whole-device FAT image with "autorun.scr" holding autorun, the
    optional "CHOOSE" and "VM" markers, "mbr" and the package files;
    bootable with the kernel and the installer."""
    path = pathlib.Path(path)
    parts = path.with_name(path.name + ".parts")
    parts.mkdir()
    (parts / "autorun.scr").write_bytes(autorun)
    (parts / "mbr").write_bytes(mbr)
    return hddimage.make_hdd(path, packages, parts / "mbr", size_mb=size_mb, choose=choose, vm_marker=vm,
                             autorun=parts / "autorun.scr", log=DEVNULL, **_boot_parts(bootable))


def make_fat_without_script(path, size_mb):
    """A FAT disk like the medium but without "autorun.scr"."""
    return replace_file(make_hdd(path, size_mb, []), "autorun.scr", None)


def replace_file(image, name, data):
    """Puts data as the file name in the root of a FAT image, or removes the
    file when data is None."""
    if data is None:
        run("mdel", "-i", image, f"::{name}")
        return image
    source = pathlib.Path(image).with_name(f"{pathlib.Path(image).name}.{name}")
    source.write_bytes(data)
    run("mcopy", "-o", "-i", image, source, f"::{name}")
    return image


def _boot_parts(bootable):
    return dict(kernel=debian_kernel(), installer=INSTALLER) if bootable else {}


def hdd_files(path):
    """The file names in the root of a hard-disk medium."""
    listing = run("mdir", "-b", "-i", path, "::", text=True).stdout
    return {line.rsplit("/", 1)[-1] for line in listing.split()}
