"""The installation medium's root file system as an initramfs: a newc cpio
archive written directly, so every entry is owned by root without needing
root on the host."""

import pathlib
import stat

from . import modules as module_placement

# Mount points the installer uses but never creates.
MOUNT_POINTS = ("proc", "dev", "floppy")


class _CpioWriter:
    def __init__(self, out):
        self._out = out
        self._inode = 1

    def _entry(self, name, mode, data=b""):
        name_bytes = name.encode() + b"\0"
        fields = [self._inode, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0]
        self._inode += 1
        header = b"070701" + b"".join(b"%08x" % f for f in fields)
        self._out.write(header + name_bytes)
        self._pad()
        self._out.write(data)
        self._pad()

    def _pad(self):
        self._out.write(b"\0" * (-self._out.tell() % 4))

    def directory(self, name):
        self._entry(name, stat.S_IFDIR | 0o755)

    def file(self, name, data, mode=0o644):
        self._entry(name, stat.S_IFREG | mode, data)

    def finish(self):
        self._entry("TRAILER!!!", 0)


def _needs_interpreter(elf):
    """Whether a 64-bit ELF executable names a program interpreter (PT_INTERP)."""
    offset = int.from_bytes(elf[32:40], "little")
    entry_size = int.from_bytes(elf[54:56], "little")
    count = int.from_bytes(elf[56:58], "little")
    return any(int.from_bytes(elf[offset + i * entry_size:offset + i * entry_size + 4], "little") == 3
               for i in range(count))


def build_initramfs(output, installer, kernel, type_text=None, lists=module_placement.ALL_LISTS,
                    init_names=("init",), files=None):
    """Writes an initramfs to output and returns its path.

    installer:  the static installer, stored under each name of init_names
                (the kernel starts "/init"; another name needs rdinit= on
                the command line).
    type_text:  content of "/TYPE", or None for no such file.
    lists:      the installer's module lists whose modules it carries (see
                media.modules); empty for a medium without modules.
    files:      further {path: bytes} entries; parent folders are made.
    """
    output = pathlib.Path(output)
    entries = {path: (data, 0o644) for path, data in module_placement.medium_files(kernel, lists).items()}
    binary = pathlib.Path(installer).read_bytes()
    if _needs_interpreter(binary):
        raise ValueError(f"{installer} is dynamically linked; only the static installer of the release build "
                         "can run as init of a bare kernel")
    for name in init_names:
        entries[name.lstrip("/")] = (binary, 0o755)
    if type_text is not None:
        entries["TYPE"] = (type_text.encode(), 0o644)
    for path, data in (files or {}).items():
        entries[path.lstrip("/")] = (data, 0o644)

    folders = set(MOUNT_POINTS)
    for path in entries:
        parts = path.split("/")[:-1]
        folders.update("/".join(parts[:i]) for i in range(1, len(parts) + 1))
    with open(output, "wb") as out:
        writer = _CpioWriter(out)
        for folder in sorted(folders):
            writer.directory(folder)
        for path in sorted(entries):
            data, mode_bits = entries[path]
            writer.file(path, data, mode_bits)
        writer.finish()
    return output


# The media types and the module lists each carries.
MEDIUM_LISTS = module_placement.MEDIUM_LISTS


def medium_initramfs(output, installer, kernel, medium_type):
    """The initramfs of an installation medium of the given type ("cdrom" or
    "net"): the installer as "/init", "/TYPE" and the type's modules."""
    return build_initramfs(output, installer, kernel, type_text=medium_type + "\n",
                           lists=MEDIUM_LISTS[medium_type])
