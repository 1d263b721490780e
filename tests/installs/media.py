"""Small packages and installation media for the VM tests.

The CD is an ISO 9660 image with Rock Ridge made by xorriso; the hard-disk
medium is a FAT file system over the whole image (no partition table) made
by mkfs.vfat and filled by mcopy. Both only carry packages: the VM starts
the installer from the harness's kernel and initramfs. This is the one place
that makes media, so that switching to the bootable media builders later
changes only this file."""

import os
import pathlib
import subprocess

BUILD = pathlib.Path(os.environ.get("PROJECT_BINARY_DIR")
                     or pathlib.Path(__file__).resolve().parents[2] / "build" / "release")
TPK = BUILD / "tools" / "tpk" / "tpk"
KILN_PROBE = BUILD / "tests" / "installs" / "kiln_probe"

# A boot sector the hard-disk medium brings for the installed disk: code
# that is easy to recognise, an empty partition table and the signature.
MBR = (b"test boot code " * 30)[:446] + bytes(64) + b"\x55\xaa"


def run(*command, **kwargs):
    return subprocess.run([str(word) for word in command], check=True, capture_output=True, **kwargs)


def build_package(out_dir, name, files, version="6.50", depends=(), description=None):
    """A signed package file NAME.tpk carrying files, a dict of a path in
    the installed tree to its bytes, or to (bytes, mode)."""
    out_dir = pathlib.Path(out_dir)
    tree = out_dir / f"{name}.tree"
    for path, content in files.items():
        data, mode = content if isinstance(content, tuple) else (content, 0o644)
        target = tree / path.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(data)
        target.chmod(mode)
    tree.mkdir(parents=True, exist_ok=True)
    package = out_dir / f"{name}.tpk"
    options = ["--description", description or f"the {name} package"]
    for reference in depends:
        options += ["--depends", reference]
    run(TPK, "build", "--out", package, "--name", name, "--version", version, *options, tree)
    return package


def standard_packages(out_dir):
    """The three packages of a small router: "system" with the probe as its
    loader, and "ppp" and "dhcp" that depend on it."""
    return {
        "system": build_package(out_dir, "system", {
            "/bin/kiln": (KILN_PROBE.read_bytes(), 0o755),
            "/etc/version": b"test system\n",
        }),
        "ppp": build_package(out_dir, "ppp", {"/etc/ppp/options": b"lock\n"}, depends=["system"]),
        "dhcp": build_package(out_dir, "dhcp", {"/etc/dhcp/server.conf": b"lease 600\n"}, depends=["system"]),
    }


def make_cd(path, packages, extra=None):
    """An ISO image holding the package files in its root, and extra, a dict
    of a root file name to its bytes (such as "defpacks")."""
    path = pathlib.Path(path)
    root = path.with_name(path.name + ".root")
    root.mkdir(parents=True)
    for package in packages:
        os.link(package, root / pathlib.Path(package).name)
    for name, data in (extra or {}).items():
        (root / name).write_bytes(data)
    run("xorriso", "-as", "mkisofs", "-quiet", "-R", "-o", path, root)
    return path


def make_hdd(path, size_mb, packages, autorun=b"", choose=False, vm=False, mbr=MBR, extra=None):
    """A whole-device FAT image: "autorun.scr" (None leaves it out), the
    optional "CHOOSE" and "VM" markers, "mbr" (None leaves it out), the
    package files and extra files."""
    path = pathlib.Path(path)
    with open(path, "wb") as image:
        image.truncate(size_mb << 20)
    run("mkfs.vfat", "-I", path)
    staging = path.with_name(path.name + ".root")
    staging.mkdir(parents=True)
    files = dict(extra or {})
    if autorun is not None:
        files["autorun.scr"] = autorun
    if choose:
        files["CHOOSE"] = b""
    if vm:
        files["VM"] = b""
    if mbr is not None:
        files["mbr"] = mbr
    for name, data in files.items():
        (staging / name).write_bytes(data)
    sources = [staging / name for name in files] + [pathlib.Path(package) for package in packages]
    if sources:
        run("mcopy", "-i", path, *sources, "::")
    return path
