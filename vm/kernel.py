"""Debian's kernel and its modules, fetched once into a cache outside the
repository and never installed on the host."""

import dataclasses
import fcntl
import lzma
import os
import pathlib
import re
import subprocess
import time

KERNEL_PACKAGE = "linux-image-amd64"


def cache_dir():
    """The cache folder: $VM_CACHE_DIR, else ~/.cache/router-installer-vm."""
    configured = os.environ.get("VM_CACHE_DIR")
    base = pathlib.Path(configured) if configured else pathlib.Path.home() / ".cache" / "router-installer-vm"
    base.mkdir(parents=True, exist_ok=True)
    return base


@dataclasses.dataclass(frozen=True)
class Kernel:
    release: str             # such as 6.1.0-59-amd64
    bzimage: pathlib.Path    # the compressed kernel as Debian ships it
    vmlinux: pathlib.Path    # its uncompressed ELF, which QEMU boots directly (PVH), much faster under TCG
    root: pathlib.Path       # the unpacked package; modules under root/lib/modules/RELEASE

    @property
    def modules_dir(self):
        return self.root / "lib" / "modules" / self.release


def _versioned_package(base):
    """The versioned image package the meta package depends on. Asking apt
    takes a second or two, so the answer is kept for a day."""
    remembered = base / "current-package"
    if remembered.exists() and time.time() - remembered.stat().st_mtime < 86400:
        return remembered.read_text().strip()
    out = subprocess.run(["apt-cache", "depends", KERNEL_PACKAGE], check=True,
                         capture_output=True, text=True).stdout
    match = re.search(r"Depends: (linux-image-\S+-amd64)\b", out)
    if not match:
        raise RuntimeError(f"no kernel image package behind {KERNEL_PACKAGE}:\n{out}")
    remembered.write_text(match.group(1) + "\n")
    return match.group(1)


def _unpack_vmlinux(bzimage, target):
    """Takes the XZ payload out of a bzImage and writes the ELF inside it."""
    data = bzimage.read_bytes()
    start = data.find(b"\xfd7zXZ\x00")
    if start < 0:
        raise RuntimeError(f"{bzimage}: no XZ payload")
    decompressor = lzma.LZMADecompressor(format=lzma.FORMAT_XZ)
    elf = decompressor.decompress(data[start:])
    if not elf.startswith(b"\x7fELF"):
        raise RuntimeError(f"{bzimage}: the payload is not an ELF image")
    partial = target.with_suffix(".part")
    partial.write_bytes(elf)
    partial.rename(target)


def debian_kernel():
    """Fetches (first time only) and returns Debian's current kernel.
    Safe to call from tests running side by side: a lock serialises the download."""
    base = cache_dir()
    with open(base / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        package = _versioned_package(base)
        release = package[len("linux-image-"):]
        root = base / package
        done = root / ".complete"
        if not done.exists():
            downloads = base / "downloads"
            downloads.mkdir(exist_ok=True)
            for old in downloads.glob(f"{package}_*.deb"):
                old.unlink()
            subprocess.run(["apt-get", "download", "-q", package], cwd=downloads, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deb = next(downloads.glob(f"{package}_*.deb"))
            subprocess.run(["rm", "-rf", str(root)], check=True)
            subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
            deb.unlink()
            _unpack_vmlinux(root / "boot" / f"vmlinuz-{release}", root / "boot" / f"vmlinux-{release}")
            done.touch()
        return Kernel(release=release,
                      bzimage=root / "boot" / f"vmlinuz-{release}",
                      vmlinux=root / "boot" / f"vmlinux-{release}",
                      root=root)
