"""The installation medium's root file system as an initramfs: a newc cpio
archive written directly, so every entry is owned by root without needing
root on the host, and compressed on the media."""

import gzip
import io
import lzma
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


def _xz(data):
    # The kernel's unpacker allocates the whole dictionary while it also
    # holds the packed and the unpacked archive: 1 MiB loses little on
    # 15 MB of modules. CRC32, since the kernel checks no other kind.
    # (The x86 filter makes modules, which are relocatable, larger.)
    return lzma.compress(data, format=lzma.FORMAT_XZ, check=lzma.CHECK_CRC32,
                         filters=[{"id": lzma.FILTER_LZMA2, "preset": 9 | lzma.PRESET_EXTREME, "dict_size": 1 << 20}])


# How an archive may be packed, each a form Debian's kernel unpacks
# (CONFIG_RD_GZIP, CONFIG_RD_XZ); both give the same bytes every time
# (gzip's header records no time and no name).
COMPRESSIONS = {
    None: lambda data: data,
    "gzip": lambda data: gzip.compress(data, compresslevel=6, mtime=0),
    "xz": _xz,
}
# The media's: the kernel holds the packed archive and the files unpacked
# from it at once, and the boot loaders read it through the firmware, so a
# smaller archive boots in less memory and sooner.
MEDIUM_COMPRESSION = "gzip"


def unpacked(data):
    """The cpio archive of an initramfs's bytes, packed or not."""
    if data.startswith(b"\x1f\x8b"):
        return gzip.decompress(data)
    if data.startswith(b"\xfd7zXZ\0"):
        return lzma.decompress(data)
    return data


def build_initramfs(output, installer, kernel, type_text=None, lists=module_placement.ALL_LISTS,
                    init_names=("init",), files=None, compression=None):
    """Writes an initramfs to output and returns its path.

    installer:  the static installer, stored under each name of init_names
                (the kernel starts "/init"; another name needs rdinit= on
                the command line).
    type_text:  content of "/TYPE", or None for no such file.
    lists:      the installer's module lists whose modules it carries (see
                media.modules); empty for a medium without modules.
    files:      further {path: bytes} entries; parent folders are made.
    compression: a name of COMPRESSIONS; None writes the bare archive,
                which a kernel given it directly (QEMU's -initrd) reaches
                soonest.
    """
    pack = COMPRESSIONS[compression]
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
    archive = io.BytesIO()
    writer = _CpioWriter(archive)
    for folder in sorted(folders):
        writer.directory(folder)
    for path in sorted(entries):
        data, mode_bits = entries[path]
        writer.file(path, data, mode_bits)
    writer.finish()
    output.write_bytes(pack(archive.getvalue()))
    return output


# The media types and the module lists each carries.
MEDIUM_LISTS = module_placement.MEDIUM_LISTS


def medium_initramfs(output, installer, kernel, medium_type, compression=MEDIUM_COMPRESSION):
    """The initramfs of an installation medium of the given type ("cdrom" or
    "net"): the installer as "/init", "/TYPE" and the type's modules, packed
    as compression (the media's own unless a measurement asks otherwise)."""
    return build_initramfs(output, installer, kernel, type_text=medium_type + "\n",
                           lists=MEDIUM_LISTS[medium_type], compression=compression)
