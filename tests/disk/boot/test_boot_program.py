"""The boot program of the master boot record, run by SeaBIOS in QEMU.

Each case builds a small disk image around the assembled boot program with
hand-made partition entries and reads the BIOS text console from the serial
line until the expected text appears (the boot program spins after its
messages, so QEMU is always stopped by the test).
"""

import os
import select
import struct
import subprocess
import tempfile
import time

import pytest

BOOT_CODE = os.path.join(os.environ["PROJECT_BINARY_DIR"], "disk", "BootCode.bin")
MKMEDIA = os.path.join(os.environ["PROJECT_BINARY_DIR"], "tools", "mkmedia", "mkmedia")
SECTOR = 512
ENTRY_TABLE = 0x7BE  # the entries in the relocated copy at 0000:0600

# A chained boot sector that prints a marker when SI points at the expected
# entry, and another one otherwise.
CHAINED_SOURCE = """
        .code16
        .text
start:
        cmpw    $%(entry)d, %%si
        movw    $0x7c00 + (chained - start), %%si
        je      print
        movw    $0x7c00 + (wrong - start), %%si
print:
        lodsb
        testb   %%al, %%al
        jz      halt
        movb    $0x0e, %%ah
        movw    $7, %%bx
        int     $0x10
        jmp     print
halt:
        sti
        hlt
        jmp     halt
chained:
        .asciz  "CHAINED-MARKER"
wrong:
        .asciz  "WRONG-ENTRY"
"""


def assemble(source, workdir):
    src = os.path.join(workdir, "chained.s")
    obj = os.path.join(workdir, "chained.o")
    binary = os.path.join(workdir, "chained.bin")
    with open(src, "w") as f:
        f.write(source)
    subprocess.run(["as", "--32", "-o", obj, src], check=True)
    subprocess.run(["objcopy", "-O", "binary", "-j", ".text", obj, binary], check=True)
    with open(binary, "rb") as f:
        return f.read()


def entry(status, first_chs, lba, count=16):
    return struct.pack("<B3sB3sII", status, bytes(first_chs), 0x83, b"\xf1\xfe\xfe", lba, count)


def boot_record(entries):
    with open(BOOT_CODE, "rb") as f:
        code = f.read()
    assert len(code) <= 184
    table = b"".join(entries).ljust(64, b"\0")
    return code.ljust(446, b"\0") + table + b"\x55\xaa"


def serial_text(image, expected, timeout=20.0):
    """Boots the image and returns the serial output once expected appears."""
    command = [
        "qemu-system-x86_64", "-accel", "tcg", "-machine", "pc,graphics=off", "-display", "none",
        "-chardev", "stdio,id=s0,signal=off", "-serial", "chardev:s0", "-monitor", "none",
        "-nic", "none", "-no-reboot", "-m", "32",
        "-drive", "file=%s,format=raw,if=ide,index=0" % image,
    ]
    qemu = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT)
    output = b""
    deadline = time.monotonic() + timeout
    try:
        while expected.encode() not in output and time.monotonic() < deadline:
            ready, _, _ = select.select([qemu.stdout], [], [], 0.2)
            if ready:
                chunk = os.read(qemu.stdout.fileno(), 4096)
                if not chunk:
                    break
                output += chunk
    finally:
        qemu.kill()
        qemu.wait()
    return output.decode("latin-1")


CHAINED_AT = {
    "first entry active": ([entry(0x80, b"\x00\x02\x00", 1)], ENTRY_TABLE),
    "second entry active": ([entry(0x00, b"\x00\x02\x00", 1), entry(0x80, b"\x00\x03\x00", 2)],
                            ENTRY_TABLE + 16),
}


@pytest.mark.parametrize("case", sorted(CHAINED_AT))
def test_chains_to_the_active_partition(case):
    entries, entry_address = CHAINED_AT[case]
    with tempfile.TemporaryDirectory() as workdir:
        chained = assemble(CHAINED_SOURCE % {"entry": entry_address}, workdir)
        sector = chained.ljust(510, b"\0") + b"\x55\xaa"
        image = os.path.join(workdir, "disk.img")
        with open(image, "wb") as f:
            f.write(boot_record(entries) + sector * 2)
            f.truncate(1 << 20)
        text = serial_text(image, "CHAINED-MARKER")
        assert "CHAINED-MARKER" in text, text


def test_chains_through_the_table_mkmedia_writes():
    with tempfile.TemporaryDirectory() as workdir:
        image = os.path.join(workdir, "disk.img")
        with open(image, "wb") as f:
            f.truncate(128 << 20)
        subprocess.run([MKMEDIA, "partition", image], check=True, stdout=subprocess.DEVNULL)
        chained = assemble(CHAINED_SOURCE % {"entry": ENTRY_TABLE}, workdir)
        with open(image, "r+b") as f:
            f.seek(SECTOR)
            f.write(chained.ljust(510, b"\0") + b"\x55\xaa")
        text = serial_text(image, "CHAINED-MARKER")
        assert "CHAINED-MARKER" in text, text


FAILURES = {
    # The active partition's first sector carries no signature.
    "unsigned partition": ([entry(0x80, b"\x00\x02\x00", 1)], "Missing operating system"),
    # A status byte that is neither 0x00 nor 0x80 stops the scan.
    "bad status byte": ([entry(0x00, b"\x00\x02\x00", 1), entry(0x12, b"\x00\x02\x00", 1)],
                        "Missing operating system"),
    # Cylinder 1022 lies far beyond this small disk: every read fails.
    "unreadable sector": ([entry(0x80, b"\xf1\xfe\xfe", 1)], "Error loading operating system"),
    # Nothing is active: the BIOS is told that the disk cannot boot.
    "no active entry": ([entry(0x00, b"\x00\x02\x00", 1)], "No bootable device"),
}


@pytest.mark.parametrize("case", sorted(FAILURES))
def test_reports_what_it_cannot_boot(case):
    entries, message = FAILURES[case]
    with tempfile.TemporaryDirectory() as workdir:
        image = os.path.join(workdir, "disk.img")
        with open(image, "wb") as f:
            f.write(boot_record(entries))
            f.truncate(1 << 20)
        text = serial_text(image, message)
        assert message in text, text
