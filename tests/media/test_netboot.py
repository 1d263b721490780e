# The network boot folder of mkmedia netboot: what install-server --pxe
# serves as its TFTP root, readable by the unprivileged TFTP server.

import os
import stat
import subprocess

from host.build import MKMEDIA
from media import bootloader
from media.initramfs import unpacked
from media.kernel import debian_kernel

# PXELINUX for a BIOS; shim, GRUB and GRUB's menu for UEFI firmware.
FOLDER = {"pxelinux.0", "ldlinux.c32", "pxelinux.cfg/default", "vmlinuz", "initrd.img",
          "bootx64.efi", "grubx64.efi", "mmx64.efi", "grub/grub.cfg"}


def mkmedia(*arguments):
    return subprocess.run([MKMEDIA, "netboot", *map(str, arguments)], capture_output=True, text=True)


def listing(folder):
    return {str(p.relative_to(folder)) for p in folder.rglob("*") if p.is_file()}


def test_the_folder_from_the_kernel_and_its_net_initramfs(tmp_path):
    kernel = debian_kernel()
    out = tmp_path / "tftp"
    made = mkmedia("--out", out)
    assert made.returncode == 0, made.stderr
    assert listing(out) == FOLDER
    assert (out / "vmlinuz").read_bytes() == kernel.bzimage.read_bytes()
    assert (out / "pxelinux.0").read_bytes() == open(bootloader.PXELINUX, "rb").read()
    archive = unpacked((out / "initrd.img").read_bytes())
    initrd = subprocess.run(["cpio", "-it", "--quiet"], input=archive, capture_output=True)
    assert b"TYPE" in initrd.stdout.split()
    config = (out / "pxelinux.cfg" / "default").read_text()
    assert "APPEND initrd=initrd.img console=ttyS0,115200 quiet panic=-1\n" in config
    for path in [out, *out.rglob("*")]:
        assert path.stat().st_mode & 0o777 == (0o755 if path.is_dir() else 0o644), path
    assert not any(name.endswith(".part") for name in os.listdir(tmp_path))


def test_given_files_and_command_line_and_what_is_refused(tmp_path):
    kernel, initrd = tmp_path / "bzImage", tmp_path / "net.img"
    kernel.write_bytes(b"kernel")
    initrd.write_bytes(b"initrd")
    out = tmp_path / "tftp"
    out.mkdir()  # an empty folder is replaced
    made = mkmedia("--out", out, "--kernel", kernel, "--initrd", initrd, "--append", "console=tty0 quiet")
    assert made.returncode == 0, made.stderr
    assert (out / "initrd.img").read_bytes() == b"initrd" and (out / "vmlinuz").read_bytes() == b"kernel"
    assert "  APPEND initrd=initrd.img console=tty0 quiet\n" in (out / "pxelinux.cfg" / "default").read_text()
    grub = (out / "grub" / "grub.cfg").read_text()
    assert "  linux /vmlinuz console=tty0 quiet\n  initrd /initrd.img\n" in grub
    cases = [
        (["--out", out, "--kernel", kernel, "--initrd", initrd], "already exists"),
        (["--out", tmp_path / "b", "--kernel", kernel], "needs its initramfs"),
        (["--out", tmp_path / "c", "--kernel", kernel, "--initrd", tmp_path / "none"], "none: no such file"),
    ]
    for arguments, message in cases:
        refused = mkmedia(*arguments)
        assert refused.returncode == 1 and message in refused.stderr, (arguments, refused.stderr)
    assert stat.S_ISDIR(out.stat().st_mode) and listing(out) == FOLDER
    assert sorted(os.listdir(tmp_path)) == ["bzImage", "net.img", "tftp"]
