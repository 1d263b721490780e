"""Debian's signed UEFI boot chain, which every medium and the installed
disk use under UEFI: shim (shim-signed, signed with the key UEFI firmware
trusts out of the box) starts GRUB (grub-efi-amd64-signed, signed with
Debian's key that shim carries), and GRUB starts Debian's kernel (signed
with that key too), which shim checks for it when Secure Boot is on. With
Secure Boot off the same files boot and nothing is checked.

The three packages are fetched once into the kernel's cache with apt-get
download and dpkg-deb -x, never installed on the host: shim's packages run
grub-install on a host that boots by UEFI."""

import dataclasses
import fcntl
import pathlib
import re
import subprocess
import sys
import time

from .kernel import cache_dir, fetch_unpacked

PACKAGES = ("shim-signed", "shim-helpers-amd64-signed", "grub-efi-amd64-signed")


@dataclasses.dataclass(frozen=True)
class EfiLoaders:
    shim: pathlib.Path         # the first stage, as firmware starts it
    mok_manager: pathlib.Path  # what shim starts when a check fails, to enrol a key
    grub: pathlib.Path         # GRUB for disks and CDs: its menu is /boot/grub/grub.cfg on its own device
    grub_net: pathlib.Path     # GRUB for the network: its menu is /grub/grub.cfg on the TFTP server


def _versions(base):
    """The versions apt would fetch, remembered for a day like the kernel's."""
    remembered = base / "efi-loaders-current"
    if remembered.exists() and time.time() - remembered.stat().st_mtime < 86400:
        return remembered.read_text().split()
    out = subprocess.run(["apt-cache", "show", "--no-all-versions", *PACKAGES], capture_output=True, text=True).stdout
    versions = dict(re.findall(r"^Package: (\S+)\n(?:.*\n)*?Version: (\S+)$", out, re.M))
    missing = [name for name in PACKAGES if name not in versions]
    if missing:
        raise RuntimeError(f"apt knows no package {', '.join(missing)} (is apt-get update done?)")
    listed = [f"{name}_{versions[name]}" for name in PACKAGES]
    remembered.write_text(" ".join(listed) + "\n")
    return listed


def loaders_in(root):
    """The loaders of the three packages, each unpacked into root/PACKAGE."""
    root = pathlib.Path(root)
    found = EfiLoaders(shim=root / "shim-signed/usr/lib/shim/shimx64.efi.signed",
                       mok_manager=root / "shim-helpers-amd64-signed/usr/lib/shim/mmx64.efi.signed",
                       grub=root / "grub-efi-amd64-signed/usr/lib/grub/x86_64-efi-signed/gcdx64.efi.signed",
                       grub_net=root / "grub-efi-amd64-signed/usr/lib/grub/x86_64-efi-signed/grubnetx64.efi.signed")
    for path in dataclasses.astuple(found):
        if not path.is_file():
            raise RuntimeError(f"{root}: no {path.relative_to(root)} in the unpacked packages")
    return found


def efi_loaders():
    """Fetches (first time only) and returns the signed loaders. Safe to call
    from tests running side by side: the cache's lock serialises the download."""
    base = cache_dir()
    with open(base / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        listed = _versions(base)
        root = base / ("efi-loaders-" + "-".join(name.split("_", 1)[1] for name in listed))
        if not (root / ".complete").exists():
            downloads = base / "downloads"
            downloads.mkdir(exist_ok=True)
            for package in PACKAGES:
                root.mkdir(exist_ok=True)
                fetch_unpacked(package, root / package, downloads, "the UEFI boot loader package")
            (root / ".complete").touch()
            print(f"Kept the signed UEFI loaders in {root}", file=sys.stderr, flush=True)
        return loaders_in(root)
