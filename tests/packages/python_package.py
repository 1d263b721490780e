"""Writes a package file laid out from the format alone (struct, zlib,
hashlib), independent of the project's own writer, and prints the SHA-1 of
its signed range: from the first part header through the signature part's
header."""
import hashlib
import struct
import sys
import zlib


def part(kind, data):
    return struct.pack("<HI", kind, len(data)) + data


def name_field(name):
    return name.encode().ljust(16, b"\0")


def refs(entries):
    out = struct.pack("<H", len(entries))
    for name, low, high, flags in entries:
        out += name_field(name) + struct.pack("<IIIi", low, 0, high, flags)
    return out


def file_entry(mode, name, content, skip=0):
    head = struct.pack("<H", mode) + bytes(21) + bytes([skip]) + struct.pack("<IH", len(content), len(name))
    return head + name.encode() + content


files = (file_entry(0o40755, "etc", b"")
         + file_entry(0o100644, "/etc/motd", b"hello\n")
         + file_entry(0o100755, "bin/tool", bytes(range(256)) * 40)
         + file_entry(0o100644, "skipped", b"never written", skip=1))

body = (part(1, name_field("pyfixture") + struct.pack("<II", 0x0629620C, 1700000000) + bytes(8) + struct.pack("<I", 3))
        + part(24, b"text-24")
        + part(16, b"x86_64")
        + part(2, b"made by python")
        + part(23, b"text-23")
        + part(3, refs([("system", 0x06286600, 0, 0)]))
        + part(19, refs([("routing", 0, 0, 5)]))
        + part(17, refs([("old", 0, 0x06010000, 0)]))
        + part(7, b"an unknown part the reader skips")
        + part(4, zlib.compress(files, 9)))
signature_header = struct.pack("<HI", 9, 68)
signed = body + signature_header
digest = hashlib.sha1(signed).digest()
package = signed + digest + bytes(48)

with open(sys.argv[1], "wb") as out:
    out.write(struct.pack("<II", 0xBAD0F11E, len(package)) + package)
print(hashlib.sha1(signed).hexdigest())
