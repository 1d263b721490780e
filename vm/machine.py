"""One QEMU virtual machine whose serial line is driven like a console."""

import os
import pathlib
import shutil
import socket
import subprocess
import tempfile
import time

import pexpect

from .controllers import attachment_args


# A kernel command-line word: with it the kernel sends SIGINT to the first
# process when Ctrl-Alt-Delete is pressed (see Machine.send_ctrl_alt_delete).
CTRL_ALT_DEL_SENDS_SIGINT = "sysctl.kernel.ctrl-alt-del=0"


class VmError(AssertionError):
    """A VM test failed: a text did not come in time, or the VM misbehaved.
    The message carries the tail of the console log; the whole log is in the
    file named there."""


def network_card(nic, netdev):
    """QEMU's arguments for the network card: none at all without nic and
    netdev; a card with no link for nic alone. With netdev the card (e1000
    unless nic names one) is joined to the backend by the backend's id,
    which is n0 when the text gives none: QEMU leaves a card and a backend
    that do not name each other apart ("has no peer")."""
    if not netdev:
        return ["-device", nic] if nic else ["-nic", "none"]
    kind, *fields = netdev.split(",")
    given = [field[len("id="):] for field in fields if field.startswith("id=")]
    backend = given[0] if given else "n0"
    if not given:
        fields.insert(0, f"id={backend}")
    card = nic or "e1000"
    if not any(field.startswith("netdev=") for field in card.split(",")[1:]):
        card += f",netdev={backend}"
    return ["-netdev", ",".join([kind, *fields]), "-device", card]


# Debian's OVMF: the UEFI firmware's code, read-only, and the variable store
# it starts from, copied for each machine (boot entries and keys land in it,
# as in a PC's own flash). A UEFI machine is a q35, whose disks and CDs sit
# on SATA (AHCI) as a UEFI PC's do: on QEMU's older PC, OVMF leaves the IDE
# channels' decoding off unless it started from a medium on them, and Linux
# then finds no disk there. Secure Boot takes OVMF's SMM build, which needs
# SMM on, and the store with Microsoft's keys enrolled and Secure Boot
# enabled, as PCs are sold.
OVMF_FOLDER = pathlib.Path("/usr/share/OVMF")
FIRMWARES = {
    "bios": None,
    "uefi": ("OVMF_CODE_4M.fd", "OVMF_VARS_4M.fd", "q35"),
    "uefi-secure": ("OVMF_CODE_4M.ms.fd", "OVMF_VARS_4M.ms.fd", "q35,smm=on"),
}
# GRUB under OVMF needs more memory than SYSLINUX: it fails to load the
# kernel and initramfs ("out of memory") at 256 MiB, 288 MiB did.
UEFI_MEMORY = 512


def firmware_args(firmware, workdir):
    """QEMU's arguments for the firmware: none for SeaBIOS."""
    if firmware not in FIRMWARES:
        raise ValueError(f"firmware {firmware!r}: one of {', '.join(FIRMWARES)}")
    if FIRMWARES[firmware] is None:
        return []
    code, variables, machine = FIRMWARES[firmware]
    for name in (code, variables):
        if not (OVMF_FOLDER / name).exists():
            raise VmError(f"{OVMF_FOLDER / name} is missing: install Debian's ovmf package (scripts/install-deps)")
    store = pathlib.Path(workdir) / "OVMF_VARS.fd"
    shutil.copyfile(OVMF_FOLDER / variables, store)
    args = ["-machine", machine, "-drive", f"if=pflash,format=raw,unit=0,readonly=on,file={OVMF_FOLDER / code}",
            "-drive", f"if=pflash,format=raw,unit=1,file={store}"]
    if firmware == "uefi-secure":
        args += ["-global", "driver=cfi.pflash01,property=secure,value=on"]
    return args


def _accelerator():
    # KVM cannot run guests on the machines this was made on, so software
    # emulation is the default; VM_ACCEL=kvm turns KVM on where it works.
    return os.environ.get("VM_ACCEL", "tcg")


class Machine:
    """Boots a kernel with an initramfs, the console on the serial line.

    disks:   image files attached as IDE disks in order (the first is /dev/sda),
             or (path, interface) pairs such as (path, "virtio") or
             (path, "nvme"): see vm.controllers for the controllers.
    cdrom:   an ISO image for the IDE CD drive (/dev/sr0), a (path,
             interface) pair as for disks, or None.
    args:    further kernel command-line words; words without "=" reach the
             installer as arguments.
    quiet:   keep kernel messages below warnings off the console.
    nic:     None for no network card; otherwise QEMU -device text, e.g.
             "e1000" (a card with no link unless netdev is given).
    netdev:  QEMU -netdev text, e.g. "tap,ifname=tap0,script=no,downscript=no";
             the card (e1000 unless nic names one) is joined to it.
    limit:   seconds the whole run may take; the VM is killed after that.
    boot:    QEMU's -boot order; with kernel and initrd None the firmware
             starts the machine from its own media, as a bare PC does:
             "d" the CD, "c" the first disk (args and quiet then belong
             to the medium's boot loader and are not used). OVMF ignores
             it and tries every medium in turn, a network card last, and
             only one given a boot index (bootindex=1 in nic) first.
    firmware: "bios" (SeaBIOS), "uefi" (OVMF) or "uefi-secure" (OVMF with
             Secure Boot on), both on q35, where disks and the CD given
             alone sit on SATA; see FIRMWARES. memory None is 256 MiB under
             a BIOS and UEFI_MEMORY under UEFI.
    machine_type: QEMU's -machine, e.g. "q35"; None for the default PC.

    Use it as a context manager: leaving the block always ends QEMU.
    """

    def __init__(self, kernel, initrd, disks=(), cdrom=None, args=(), quiet=True, nic=None, netdev=None,
                 memory=None, limit=120, log_dir=None, name="vm", boot=None, firmware="bios",
                 machine_type=None):
        self.limit = limit
        self._deadline = None
        self._workdir = pathlib.Path(tempfile.mkdtemp(prefix=f"{name}-", dir=log_dir))
        self.log_path = self._workdir / "console.log"
        self._monitor_path = self._workdir / "monitor.sock"
        if memory is None:
            memory = 256 if firmware == "bios" else UEFI_MEMORY
        command = ["qemu-system-x86_64", "-accel", _accelerator(), "-m", str(memory)]
        if machine_type:
            command += ["-machine", machine_type]
        command += firmware_args(firmware, self._workdir)
        if kernel is not None:
            words = ["console=ttyS0", "panic=-1"] + (["quiet"] if quiet else []) + list(args)
            # OVMF starts only the EFI stub of the bzImage, not the bare ELF.
            image = kernel.vmlinux if firmware == "bios" else kernel.bzimage
            command += ["-kernel", str(image), "-initrd", str(initrd), "-append", " ".join(words)]
        if boot:
            command += ["-boot", boot]
        command += [
            "-display", "none", "-vga", "none", "-chardev", "stdio,id=s0,signal=off", "-serial", "chardev:s0",
            "-monitor", f"unix:{self._monitor_path},server=on,wait=off", "-no-reboot",
        ]
        command += attachment_args(disks, cdrom, boot)
        command += network_card(nic, netdev)
        self.command = command
        self._log = open(self.log_path, "w", encoding="utf-8", errors="replace")
        self._child = None

    # Starting and ending

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, exc_type, *exc):
        self.close()
        # The log of a failed run stays for reading; a passing run leaves nothing.
        if exc_type is None:
            shutil.rmtree(self._workdir, ignore_errors=True)

    def start(self):
        self._deadline = time.monotonic() + self.limit
        self._child = pexpect.spawn(self.command[0], self.command[1:], encoding="utf-8",
                                    codec_errors="replace", timeout=self.limit, echo=False,
                                    dimensions=(25, 80))
        self._child.delaybeforesend = None
        self._child.logfile_read = self._log
        return self

    def close(self):
        """Ends QEMU (if still running) and waits for it."""
        if self._child is not None:
            if self._child.isalive():
                self._child.terminate(force=True)
            self._child.close(force=True)
        self._log.close()

    def run_attached(self):
        """Runs the VM with its serial console on this process's terminal
        (QEMU makes it raw: every key, Ctrl-C included, goes to the guest)
        until it ends or its limit passes; returns QEMU's exit code."""
        process = subprocess.Popen(self.command)
        try:
            return process.wait(timeout=self.limit)
        except subprocess.TimeoutExpired:
            print(f"\n[the VM ran over its limit of {self.limit} s and was stopped]")
            return None
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            self._log.close()
            shutil.rmtree(self._workdir, ignore_errors=True)

    # The console

    def _remaining(self, timeout):
        left = self._deadline - time.monotonic()
        if left <= 0:
            self.fail(f"the VM ran over its limit of {self.limit} s")
        return min(timeout, left) if timeout is not None else left

    def expect(self, text, timeout=60):
        """Waits until text (literal) arrives on the console; returns the
        console output before it, with carriage returns removed."""
        timeout = self._remaining(timeout)
        try:
            self._child.expect_exact(text, timeout=timeout)
        except pexpect.TIMEOUT:
            self.fail(f"no {text!r} within {timeout:.0f} s")
        except pexpect.EOF:
            self.fail(f"the VM ended before {text!r}")
        return self._child.before.replace("\r", "")

    def expect_any(self, texts, timeout=60):
        """Waits for the first of several literal texts; returns its index."""
        timeout = self._remaining(timeout)
        try:
            return self._child.expect_exact(list(texts), timeout=timeout)
        except (pexpect.TIMEOUT, pexpect.EOF):
            self.fail(f"none of {list(texts)!r} within {timeout:.0f} s")

    def quiet_for(self, seconds, forbidden=None):
        """Lets the VM run for a while; returns what arrived meanwhile.
        Fails if forbidden (a literal text) arrives."""
        end = time.monotonic() + seconds
        seen = ""
        while time.monotonic() < end:
            try:
                seen += self._child.read_nonblocking(4096, timeout=max(0.05, end - time.monotonic()))
            except pexpect.TIMEOUT:
                continue
            except pexpect.EOF:
                break
            if forbidden and forbidden in seen:
                self.fail(f"{forbidden!r} arrived")
        return seen.replace("\r", "")

    def send(self, keys):
        """Sends keys to the serial line as they are ("\\n" is Enter)."""
        self._child.send(keys)

    def send_ctrl_alt_delete(self):
        """Presses Ctrl-Alt-Delete on the machine's keyboard (not the serial
        line), through QEMU's monitor."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as monitor:
            monitor.connect(str(self._monitor_path))
            monitor.sendall(b"sendkey ctrl-alt-delete\n")
            time.sleep(0.2)

    def wait_exit(self, timeout=60):
        """Waits for QEMU to end (a restart request ends it); returns the
        whole console log. A kernel panic counts as a failure."""
        timeout = self._remaining(timeout)
        try:
            self._child.expect(pexpect.EOF, timeout=timeout)
        except pexpect.TIMEOUT:
            self.fail(f"the VM did not end within {timeout:.0f} s")
        self._child.close()
        text = self.log
        if "Kernel panic" in text:
            self.fail("the kernel panicked (init died)")
        return text

    @property
    def log(self):
        """Everything the console showed so far, carriage returns removed."""
        self._log.flush()
        return self.log_path.read_bytes().decode("utf-8", errors="replace").replace("\r", "")

    def fail(self, reason):
        tail = "\n".join(self.log.splitlines()[-40:])
        raise VmError(f"{reason}\n--- console log (whole log in {self.log_path}) ---\n{tail}")
