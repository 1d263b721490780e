"""Builds the demo packages into a folder and checks them: every package of
demo/packages/ signed with the build's key by tpk, and the medium's
"defpacks" list.

    demo/build-packages [--build DIR] [--key KEY] OUT

The "system" package is a small system that starts: under "boot/" (the boot
partition) Debian's kernel, the cached one the VM tests use, an initramfs
whose /init is the build's first-start, extlinux.conf and GRUB's
grub/grub.cfg with the same command line; /bin/kiln, the loader that the
installer's finishing step runs to install the boot loader; Debian's
extlinux and mtools with the libraries they need; and under
usr/lib/kiln/efi what kiln copies into an EFI system partition: Debian's
signed UEFI loaders and GRUB's first menu. The rest stays small: ppp and
dhcp, wireless (with a payload part), the chain vpls -> routing -> ipv6,
the conflicting pair ntp and sntp, and the bundle extras whose member ups is
installed disabled.

A folder with a "manifest" and a "tree" is one package (`tpk build
--manifest`, run in that folder so the manifest may name files beside it);
a folder with a "bundle" file is a bundle of the packages in its "members"
folder, the file's lines being `tpk bundle` options. DIR is the build tree
(default $PROJECT_BINARY_DIR, else build/release); its programs must be
static, as the release build makes them. KEY is the private key to sign with
(`tpk build --key`), for a build that trusts a key of its own
(PACKAGE_PUBLIC_KEY) and so has no development key; without it tpk signs
with the build's development key. Either way every package must verify with
the key the build's installer trusts, or nothing is called built. Nothing is
fetched but the kernel and the signed UEFI loaders, once, into the media
cache."""

import argparse
import gzip
import pathlib
import shutil
import subprocess
import sys
import tempfile

from host.build import BUILD, SOURCE
from media import bootloader
from media.efiloader import efi_loaders
from media.initramfs import build_initramfs
from media.kernel import debian_kernel
from media.modules import ALIAS_FILE, DRIVER_PACKAGE_LISTS, alias_text, load_order

SOURCES = SOURCE / "demo" / "packages"
# What the installed system's first program loads to reach its disk, taken
# from the installer's disk and USB lists with all they need: IDE and SATA,
# virtio block and SCSI, LSI and Broadcom SCSI, MegaRAID and SAS, NVMe and
# USB disks on every USB host controller, and the ext2/ext3 file systems
# (ext4 serves both; it needs crc32c, which no module names). Its first
# program leaves out the drivers of PCI devices the machine lacks.
SYSTEM_MODULES = ("ata_piix", "ata_generic", "ahci", "sd_mod", "virtio_pci", "virtio_blk", "virtio_scsi",
                  "sym53c8xx", "megaraid_sas", "mpt3sas", "nvme", "xhci_pci", "ehci_pci", "uhci_hcd", "ohci_pci",
                  "usb_storage", "uas", "ext4", "crc32c_generic")
BOOT_LOADER_INSTALLER = pathlib.Path("/usr/bin/extlinux")
# What kiln copies into an EFI system partition with.
FAT_TOOLS = pathlib.Path("/usr/bin/mtools")
# The installed system's kernel command line, for EXTLINUX and GRUB alike.
SYSTEM_COMMAND_LINE = ("console=tty0", "console=ttyS0", "quiet", "panic=-1")


def run(command, **options):
    result = subprocess.run([str(word) for word in command], capture_output=True, text=True, **options)
    if result.returncode != 0:
        sys.exit(f"build-packages: {' '.join(str(w) for w in command)} failed:\n{result.stdout}{result.stderr}")
    return result.stdout


def shared_libraries(program):
    """The files a dynamic program loads, as ldd finds them on this host."""
    libraries = []
    for line in run(["ldd", program]).splitlines():
        words = line.split()
        path = words[2] if len(words) > 2 and words[1] == "=>" else words[0]
        if path.startswith("/"):
            libraries.append(pathlib.Path(path))
    return libraries


def copy_into(tree, inside, source, mode=0o755):
    target = tree / inside.lstrip("/")
    target.parent.mkdir(parents=True, exist_ok=True)
    # The real file, not a symbolic link: packages carry regular files only.
    shutil.copyfile(source, target)
    target.chmod(mode)


def system_initramfs(out, first_start, kernel, work):
    """The installed system's initramfs, compressed: EXTLINUX reads it
    through the BIOS, which is slower under emulation than the kernel's
    inflating."""
    modules = load_order(kernel, DRIVER_PACKAGE_LISTS, SYSTEM_MODULES)
    inside = [str(path.relative_to(kernel.modules_dir)) for path in modules]
    files = {f"lib/modules/{kernel.release}/{name}": path.read_bytes() for name, path in zip(inside, modules)}
    files[f"lib/modules/{kernel.release}/{ALIAS_FILE}"] = alias_text(kernel, dict(zip(inside, modules))).encode()
    files["etc/modules"] = "".join(name + "\n" for name in inside).encode()
    archive = build_initramfs(work / "initrd.cpio", first_start, kernel, lists=(), files=files)
    out.write_bytes(gzip.compress(archive.read_bytes(), compresslevel=6, mtime=0))


def stage_system(work, build):
    """The system package's tree: its sources plus what the build and
    Debian give it."""
    tree = work / "system-tree"
    shutil.copytree(SOURCES / "system" / "tree", tree)
    kernel = debian_kernel()
    copy_into(tree, "boot/vmlinuz", kernel.bzimage, 0o644)
    system_initramfs(tree / "boot" / "initrd.img", build / "demo" / "system" / "first-start", kernel, work)
    copy_into(tree, "bin/kiln", build / "demo" / "system" / "kiln")
    if not BOOT_LOADER_INSTALLER.exists():
        sys.exit(f"build-packages: {BOOT_LOADER_INSTALLER} is missing (Debian package extlinux; scripts/install-deps)")
    copy_into(tree, "bin/extlinux", BOOT_LOADER_INSTALLER)
    for library in shared_libraries(BOOT_LOADER_INSTALLER):
        copy_into(tree, str(library), library)
    stage_boot_menus(tree)
    return tree


def stage_boot_menus(tree):
    """The menus of both firmwares with the same command line, in boot/
    (the boot partition); for UEFI also what kiln puts into an EFI system
    partition, as it sits there, and the mtools it does it with."""
    words = list(SYSTEM_COMMAND_LINE)
    (tree / "boot" / "extlinux.conf").write_text(bootloader.config(words=words, label="router"))
    menu = tree / "boot" / "grub" / "grub.cfg"
    menu.parent.mkdir(parents=True, exist_ok=True)
    menu.write_text(bootloader.grub_config("$bootdir", words=words, whole_medium=False, label="router"))
    efi = "usr/lib/kiln/efi"
    for inside, source in bootloader.efi_files(efi_loaders()).items():
        copy_into(tree, f"{efi}/{inside}", source, 0o644)
    first_menu = tree / efi / bootloader.GRUB_MENU
    first_menu.parent.mkdir(parents=True, exist_ok=True)
    first_menu.write_text(bootloader.INSTALLED_EFI_MENU)
    if not FAT_TOOLS.exists():
        sys.exit(f"build-packages: {FAT_TOOLS} is missing (Debian package mtools; scripts/install-deps)")
    copy_into(tree, "bin/mtools", FAT_TOOLS)
    for library in shared_libraries(FAT_TOOLS):
        copy_into(tree, str(library), library)


def build_package(tpk, source, out, key, tree=None):
    package = out / f"{source.name}.tpk"
    signing = ["--key", key] if key else []
    run([tpk, "build", *signing, "--manifest", "manifest", "--out", package, tree or source / "tree"], cwd=source)
    return package


def verify(tpk, packages, key):
    """Every package verifies with the build's own key, the one its
    installer trusts; a foreign --key is named as the cause."""
    result = subprocess.run([str(tpk), "verify", *map(str, packages)], capture_output=True, text=True)
    if result.returncode != 0:
        cause = (f"they are signed with {key}, which the build {tpk.parent.parent.parent} does not trust "
                 "(configure it with PACKAGE_PUBLIC_KEY set to that key's .pub)" if key else "")
        sys.exit(f"build-packages: the packages do not verify{': ' + cause if cause else ''}\n{result.stdout}")


def build_bundle(tpk, source, out, work, key):
    members_out = work / f"{source.name}-members"
    members_out.mkdir()
    members = [build_package(tpk, member, members_out, key) for member in sorted((source / "members").iterdir())]
    verify(tpk, members, key)
    options = []
    for line in (source / "bundle").read_text().splitlines():
        name, _, value = line.partition(" ")
        options += [f"--{name}"] + ([value] if value else [])
    package = out / f"{source.name}.tpk"
    run([tpk, "bundle", "--out", package, *options, *members])
    return package


def build_all(build, out, key=None):
    tpk = build / "tools" / "tpk" / "tpk"
    out.mkdir(parents=True, exist_ok=True)
    packages = []
    with tempfile.TemporaryDirectory(prefix="demo-packages-") as name:
        work = pathlib.Path(name)
        for source in sorted(SOURCES.iterdir()):
            if (source / "bundle").exists():
                packages.append(build_bundle(tpk, source, out, work, key))
            elif source.name == "system":
                packages.append(build_package(tpk, source, out, key, stage_system(work, build)))
            else:
                packages.append(build_package(tpk, source, out, key))
    shutil.copyfile(SOURCE / "demo" / "defpacks", out / "defpacks")
    verify(tpk, packages, key)
    return packages


def main():
    parser = argparse.ArgumentParser(prog="demo/build-packages", description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", type=pathlib.Path, default=BUILD)
    parser.add_argument("--key", type=pathlib.Path,
                        help="the private key to sign with (default: the build's development key)")
    parser.add_argument("out", type=pathlib.Path)
    arguments = parser.parse_args()
    if arguments.key and not arguments.key.is_file():
        sys.exit(f"build-packages: {arguments.key}: no such key file")
    key = arguments.key.resolve() if arguments.key else None
    for package in build_all(arguments.build.resolve(), arguments.out.resolve(), key):
        print(f"{package.name} {package.stat().st_size} bytes")
    print("defpacks")


if __name__ == "__main__":
    main()
