"""Debian's kernel and its modules, fetched once into a cache outside the
repository and never installed on the host."""

import dataclasses
import fcntl
import lzma
import os
import pathlib
import re
import subprocess
import sys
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


def _package_sizes(package):
    """The download and unpacked sizes in bytes apt knows for a package, or None."""
    out = subprocess.run(["apt-cache", "show", "--no-all-versions", package], capture_output=True, text=True).stdout
    download = re.search(r"^Size: (\d+)$", out, re.M)
    unpacked = re.search(r"^Installed-Size: (\d+)$", out, re.M)
    if not download or not unpacked:
        return None
    return int(download.group(1)), int(unpacked.group(1)) * 1024


def fetch_unpacked(package, root, downloads, what):
    """Downloads the package and unpacks it into root, saying what it
    fetches (what: "the kernel package", say), where it keeps it and how
    large it is: the first run waits for it, and a newcomer should know why."""
    sizes = _package_sizes(package)
    if sizes is None:
        raise RuntimeError(f"apt knows no package {package} (is the release right, and apt-get update done?)")
    print(f"Fetching {what} {package} ({sizes[0] / 1e6:.0f} MB to download, {sizes[1] / 1e6:.0f} MB "
          f"unpacked; first run only) into {root}", file=sys.stderr, flush=True)
    for old in downloads.glob(f"{package}_*.deb"):
        old.unlink()
    # On a terminal apt shows its own progress; a log gets only a failure's words.
    shown = sys.stderr.isatty()
    fetched = subprocess.run(["apt-get", "download", package], cwd=downloads, text=True,
                             stdout=sys.stderr if shown else subprocess.PIPE, stderr=None if shown else subprocess.STDOUT)
    if fetched.returncode != 0:
        raise RuntimeError(f"apt-get download {package} failed" + ("" if shown else f":\n{fetched.stdout.strip()}"))
    deb = next(downloads.glob(f"{package}_*.deb"))
    subprocess.run(["rm", "-rf", str(root)], check=True)
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    deb.unlink()


def _fetch(package, root, downloads):
    fetch_unpacked(package, root, downloads, "the kernel package")
    release = package[len("linux-image-"):]
    _unpack_vmlinux(root / "boot" / f"vmlinuz-{release}", root / "boot" / f"vmlinux-{release}")
    (root / ".complete").touch()
    print(f"Kept the kernel {release} in {root}", file=sys.stderr, flush=True)


def debian_kernel(release=None):
    """Fetches (first time only) and returns Debian's kernel: the current one
    behind linux-image-amd64, or the given release (such as 6.1.0-59-amd64).
    Safe to call from tests running side by side: a lock serialises the download."""
    base = cache_dir()
    with open(base / "lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        package = f"linux-image-{release}" if release else _versioned_package(base)
        root = base / package
        if not (root / ".complete").exists():
            downloads = base / "downloads"
            downloads.mkdir(exist_ok=True)
            _fetch(package, root, downloads)
        return kernel_in(root)


def kernel_in(root):
    """The kernel of an unpacked kernel package: root holds boot/vmlinuz-RELEASE
    and lib/modules/RELEASE. The uncompressed ELF (for QEMU's direct boot) is
    made beside the bzImage when missing and the folder allows it."""
    root = pathlib.Path(root)
    images = sorted((root / "boot").glob("vmlinuz-*"))
    if len(images) != 1:
        raise RuntimeError(f"{root}: expected one boot/vmlinuz-RELEASE, found {len(images)}")
    release = images[0].name[len("vmlinuz-"):]
    if not (root / "lib" / "modules" / release).is_dir():
        raise RuntimeError(f"{root}: no lib/modules/{release} beside its kernel")
    vmlinux = root / "boot" / f"vmlinux-{release}"
    if not vmlinux.exists() and os.access(vmlinux.parent, os.W_OK):
        _unpack_vmlinux(images[0], vmlinux)
    return Kernel(release=release, bzimage=images[0], vmlinux=vmlinux, root=root)


def chosen_kernel(choice=None):
    """The kernel a media command names: None for Debian's current one, an
    existing folder for an unpacked kernel package, else a release to fetch."""
    if choice and (os.sep in choice or pathlib.Path(choice).is_dir()):
        return kernel_in(choice)
    return debian_kernel(choice)
