"""`mkmedia partition`, `format` and `mbr` on image files and on loop devices
the test attaches (the whole disk, then each partition at its offset),
checked with sfdisk and e2fsck; their failures, each named with its file
and cause; and the command line's own errors."""

import os
import pty
import resource
import shutil
import signal
import stat
import subprocess
import time

import pytest

from host.build import MKMEDIA, TPK
from host.packages import build_package
from vm.disks import LoopDeviceError, loop_device, make_sparse
SECTOR = 512
needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="loop devices need root")


def run(*command, preexec_fn=None):
    result = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=preexec_fn)
    return result.returncode, result.stdout.decode()


def image_of(workdir, size, name="disk.img"):
    return str(make_sparse(os.path.join(workdir, name), size))


@needs_root
def test_partitions_and_formats_a_disk_on_loop_devices(workdir):
    image = image_of(workdir, 200 << 20)
    try:
        with loop_device(image) as disk:
            code, output = run(MKMEDIA, "partition", disk)
            assert code == 0, output
            assert output.startswith("Creating partition...")
        # The detach drops whatever the device still caches: the table is
        # there only because mkmedia flushed it.
        code, dump = run("sfdisk", "--dump", image)
        assert "start=           1, size=       65536, type=83, bootable" in dump, dump
        data_sectors = (200 << 20) // SECTOR - 65537
        assert "start=       65537, size=%12d, type=83" % data_sectors in dump, dump
        partitions = [("Formatting boot partition", SECTOR, 65536 * SECTOR, "8192"),
                      ("Formatting data partition", 65537 * SECTOR, data_sectors * SECTOR, "43007")]
        for label, offset, size, blocks in partitions:
            with loop_device(image, offset, size) as partition:
                code, output = run(MKMEDIA, "format", partition, "--label", label)
                assert code == 0, output
                assert output == "%s 100%%\n" % label, repr(output[-60:])
            with loop_device(image, offset, size, read_only=True) as partition:
                code, check = run("e2fsck", "-fn", partition)
                assert code == 0, check
                assert "/%s blocks" % blocks in check, check
    except LoopDeviceError as error:
        pytest.skip(str(error))


def test_the_progress_line_redraws_itself_only_on_a_terminal(workdir):
    image = image_of(workdir, 8192 * 4096)
    pid, terminal = pty.fork()
    if pid == 0:
        os.execv(MKMEDIA, [str(MKMEDIA), "format", image, "--label", "Formatting disk"])
    output = b""
    while True:
        try:
            chunk = os.read(terminal, 4096)
        except OSError:
            break
        if not chunk:
            break
        output += chunk
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0
    text = output.decode()
    assert text.startswith("\rFormatting disk "), repr(text[:40])
    assert text.count("\r") > 10
    assert text.endswith("\rFormatting disk 100%\r\n"), repr(text[-40:])


def limit_file_size(blocks):
    def apply():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (blocks * 4096, resource.RLIM_INFINITY))
    return apply


FORMAT_FAILURES = {
    # case: (make the target in workdir, limit the writer, the expected message)
    "too small an image": (lambda d: image_of(d, 15 * 4096), None,
                           "failed formatting {}: 61440 bytes are too small, at least 65536 are needed"),
    "a directory": (lambda d: d, None, "mkmedia: {}: not a block device or an image file"),
    "a character device": (lambda d: "/dev/full", None, "mkmedia: {}: not a block device or an image file"),
    "a missing file": (lambda d: os.path.join(d, "none.img"), None, "mkmedia: {}: No such file or directory"),
    "a write refused after 40 blocks": (lambda d: image_of(d, 8192 * 4096), limit_file_size(40),
                                        "failed formatting {}: write of block 40: File too large"),
}


@pytest.mark.parametrize("case", list(FORMAT_FAILURES))
def test_format_failures_name_the_file_and_the_cause(case, workdir):
    make, limit, message = FORMAT_FAILURES[case]
    target = make(workdir)
    code, output = run(MKMEDIA, "format", target, preexec_fn=limit)
    assert code == 1, output
    assert message.format(target) in output, output
    assert "100%" not in output


@needs_root
def test_a_read_only_device_is_refused_by_both_commands(workdir):
    image = image_of(workdir, 200 << 20)
    try:
        with loop_device(image, read_only=True) as disk:
            # The kernel opens a read-only device for writing and refuses the writes.
            for command, messages in (("partition", ["could not write MBR: Operation not permitted",
                                                     f"mkmedia: {disk}: the partition table was not written"]),
                                      ("format", [f"failed formatting {disk}: write of block 0: "
                                                  "Operation not permitted"])):
                code, output = run(MKMEDIA, command, disk)
                assert code == 1, output
                assert all(message in output for message in messages), output
    except LoopDeviceError as error:
        pytest.skip(str(error))


def test_the_boot_sector_file_holds_the_partition_commands_boot_program(workdir):
    sector = os.path.join(workdir, "mbr")
    assert run(MKMEDIA, "mbr", "--out", sector)[0] == 0
    disk = image_of(workdir, 64 << 20, "small.img")
    assert run(MKMEDIA, "partition", disk)[0] == 0
    with open(sector, "rb") as f:
        written = f.read()
    with open(disk, "rb") as f:
        partitioned = f.read(SECTOR)
    assert len(written) == SECTOR
    assert written[:446] == partitioned[:446] and written[:446] != bytes(446)
    assert written[446:510] == bytes(64)
    assert written[510:] == b"\x55\xaa"


@pytest.mark.parametrize("arguments,code,text", [
    ([], 2, "usage:"),
    (["--help"], 0, "hdd "),
    (["unknown"], 2, "unknown command"),
    (["format"], 2, "usage: mkmedia format"),
    (["format", "a", "b"], 2, "usage: mkmedia format"),
    (["format", "--help"], 0, "usage: mkmedia format DEVICE_OR_IMAGE [--label TEXT]"),
    (["partition"], 2, "usage: mkmedia partition"),
    (["partition", "--help"], 0, "usage: mkmedia partition DEVICE_OR_IMAGE"),
    (["mbr"], 2, "usage: mkmedia mbr --out FILE"),
    (["mbr", "--out", "/nonexistent/mbr"], 1, "mkmedia: /nonexistent/mbr: cannot write the boot sector: No such file"),
    (["cd", "--help"], 0, "usage: mkmedia cd"),
    (["hdd", "--help"], 0, "usage: mkmedia hdd"),
    (["initramfs", "--help"], 0, "usage: mkmedia initramfs"),
    (["kernel", "--help"], 0, "usage: mkmedia kernel"),
    (["drivers", "--help"], 0, "usage: mkmedia drivers"),
    (["cd", "x.tpk"], 2, "the following arguments are required: --out"),
    (["initramfs", "--out", "x", "--type", "floppy"], 2, "invalid choice: 'floppy'"),
    (["partition", "/nonexistent/disk.img"], 1, "/nonexistent/disk.img: No such file or directory"),
    (["format", "/nonexistent/disk.img"], 1, "/nonexistent/disk.img: No such file or directory"),
])
def test_command_line_errors(arguments, code, text):
    result_code, output = run(MKMEDIA, *arguments)
    assert result_code == code, output
    assert text in output, output


# The media builders without a boot loader: what the installer reads from
# the CD and from the hard-disk image, checked with xorriso and mtools.

@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    """Two small signed packages, as tpk makes them."""
    folder = tmp_path_factory.mktemp("packages")
    return [str(build_package(folder, name, version="1.0", file_name=f"{name}-1.0.tpk")) for name in ("system", "dhcp")]


def iso_files(image):
    code, output = run("xorriso", "-indev", image, "-find", "/", "-type", "f")
    assert code == 0, output
    return sorted(line.strip("'") for line in output.splitlines() if line.startswith("'/"))


def iso_read(image, path, workdir):
    out = os.path.join(workdir, "extracted")
    code, output = run("xorriso", "-osirrox", "on", "-indev", image, "-extract", path, out)
    assert code == 0, output
    with open(out, "rb") as f:
        data = f.read()
    os.unlink(out)
    return data


def test_a_packages_only_cd_holds_the_packages_and_defpacks_by_their_names(packages, workdir):
    image = os.path.join(workdir, "cd.iso")
    code, output = run(MKMEDIA, "cd", "--out", image, "--no-boot", "--defpacks", "dhcp", "system", *packages)
    assert code == 0, output
    # Rock Ridge keeps the names as written, upper and lower case.
    assert iso_files(image) == ["/defpacks", "/dhcp-1.0.tpk", "/system-1.0.tpk"]
    assert iso_read(image, "/defpacks", workdir) == b"dhcp\nsystem\n"
    with open(packages[0], "rb") as f:
        assert iso_read(image, "/system-1.0.tpk", workdir) == f.read()
    code, report = run("xorriso", "-indev", image, "-report_el_torito", "plain")
    assert "El Torito boot img" not in report, report
    assert [name for name in os.listdir(workdir)] == ["cd.iso"]


def mdir(image):
    code, output = run("mdir", "-b", "-i", image, "::/")
    assert code == 0, output
    return sorted(line.rsplit("/", 1)[-1] for line in output.split())


def mtype(image, name):
    return subprocess.run(["mtype", "-i", image, "::/" + name], capture_output=True, check=True).stdout


HDD_VARIANTS = {
    # case: (options, the files besides the packages)
    "no markers": ([], ["autorun.scr", "mbr"]),
    "CHOOSE and VM": (["--choose", "--vm"], ["CHOOSE", "VM", "autorun.scr", "mbr"]),
}


@pytest.mark.parametrize("case", list(HDD_VARIANTS))
def test_a_packages_only_hard_disk_image(case, packages, workdir):
    options, files = HDD_VARIANTS[case]
    image = os.path.join(workdir, "disk.img")
    code, output = run(MKMEDIA, "hdd", "--out", image, "--no-boot", *options, *packages)
    assert code == 0, output
    assert mdir(image) == sorted(files + ["dhcp-1.0.tpk", "system-1.0.tpk"])
    assert mtype(image, "autorun.scr") == b""
    sector = os.path.join(workdir, "mbr")
    run(MKMEDIA, "mbr", "--out", sector)
    with open(sector, "rb") as f:
        assert mtype(image, "mbr") == f.read()
    # The whole device is the file system: no partition table, a FAT boot sector.
    code, check = run("fsck.vfat", "-n", image)
    assert code == 0, check
    code, table = run("sfdisk", "--dump", image)
    assert "start=" not in table


def test_a_hard_disk_image_takes_the_given_script_boot_sector_and_size(packages, workdir):
    script = os.path.join(workdir, "autorun.scr")
    with open(script, "w") as f:
        f.write("/ip address add address=10.0.0.1/24 interface=ether1\n")
    sector = os.path.join(workdir, "sector")
    with open(sector, "wb") as f:
        f.write(bytes(range(256)) * 2)
    image = os.path.join(workdir, "disk.img")
    code, output = run(MKMEDIA, "hdd", "--out", image, "--no-boot", "--size", "40", "--autorun", script,
                       "--mbr", sector, *packages)
    assert code == 0, output
    assert os.path.getsize(image) == 40 << 20
    assert mtype(image, "autorun.scr") == b"/ip address add address=10.0.0.1/24 interface=ether1\n"
    assert mtype(image, "mbr") == bytes(range(256)) * 2


def write_file(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


MEDIA_ERRORS = {
    # case: (command words, with {p} a package and {d} the work folder; the expected message)
    "missing package": (["cd", "--no-boot", "{d}/none.tpk"], "{d}/none.tpk: no such package file"),
    "not a package": (["cd", "--no-boot", "{d}/text.tpk"],
                      "{d}/text.tpk: not a package (it does not start with a package header)"),
    "a name without .tpk": (["hdd", "--no-boot", "{d}/package"],
                            "{d}/package: a package file's name must end in .tpk for the installer to find it"),
    "a folder as package": (["cd", "--no-boot", "{d}/folder.tpk"],
                            "{d}/folder.tpk: not a package file (not a regular file)"),
    "the same name twice": (["cd", "--no-boot", "{p}", "{d}/folder/system-1.0.tpk"],
                            "{d}/folder/system-1.0.tpk: a second package file named system-1.0.tpk"),
    "too small a size": (["hdd", "--no-boot", "--size", "1", "{p}"],
                         "{d}/out.img: --size 1 MB is too small: its files need about"),
    "a short boot sector": (["hdd", "--no-boot", "--mbr", "{d}/text.tpk", "{p}"],
                            "{d}/text.tpk: the boot sector file must be a file of exactly 512 bytes"),
    "a missing script": (["hdd", "--no-boot", "--autorun", "{d}/none.scr", "{p}"], "{d}/none.scr: no such script file"),
    "an output in a missing folder": (["cd", "--no-boot", "{p}", "--out", "{d}/none/cd.iso"],
                                      "mkmedia cd: {d}/none/cd.iso: no such folder {d}/none"),
    # Only a regular file is replaced (and, for cd and hdd, a block device
    # written): a folder, a pipe or a character device stays what it is.
    "a folder as output": (["hdd", "--no-boot", "{p}", "--out", "{d}/folder"],
                           "{d}/folder: not a regular file or a block device; refusing to write the medium there"),
    "a character device as output": (["cd", "--no-boot", "{p}", "--out", "/dev/null"],
                                     "/dev/null: not a regular file or a block device"),
    "a pipe as an initramfs": (["initramfs", "--type", "net", "--out", "{d}/fifo"],
                               "{d}/fifo: not a regular file; refusing to write the medium there"),
    "a missing installer": (["cd", "--installer", "{d}/none", "{p}"], "mkmedia cd: {d}/none: no such installer file"),
    "a package another key signed": (["cd", "--no-boot", "{d}/foreign.tpk"],
                                     "mkmedia cd: {d}/foreign.tpk: does not verify: the signature of foreign-6.50 "
                                     "does not hold"),
    "a truncated package": (["hdd", "--no-boot", "{d}/short.tpk"],
                            "mkmedia hdd: {d}/short.tpk: does not verify: the header's length does not match"),
    "a key that is no key": (["cd", "--no-boot", "--pubkey", "{d}/text.tpk", "{p}"],
                             "mkmedia cd: the packages cannot be checked: {d}/text.tpk is not a key file of 32 bytes"),
}


@pytest.mark.parametrize("case", list(MEDIA_ERRORS))
def test_media_errors_name_the_file_and_the_cause(case, packages, workdir):
    words, message = MEDIA_ERRORS[case]
    write_file(os.path.join(workdir, "text.tpk"), b"not a package\n")
    write_file(os.path.join(workdir, "package"), open(packages[0], "rb").read())
    os.mkdir(os.path.join(workdir, "folder.tpk"))
    os.mkdir(os.path.join(workdir, "folder"))
    write_file(os.path.join(workdir, "folder", "system-1.0.tpk"), open(packages[0], "rb").read())
    os.mkfifo(os.path.join(workdir, "fifo"))
    write_file(os.path.join(workdir, "short.tpk"), open(packages[0], "rb").read()[:100])
    shutil.copyfile(foreign_package(workdir), os.path.join(workdir, "foreign.tpk"))
    arguments = [word.format(p=packages[0], d=workdir) for word in words]
    code, output = run(MKMEDIA, arguments[0], "--out", os.path.join(workdir, "out.img"), *arguments[1:])
    assert code == 1, output
    assert message.format(d=workdir) in output, output
    # One line: the cause in mkmedia's words, not Python's or a tool's.
    assert len(output.splitlines()) == 1 and output.startswith(f"mkmedia {arguments[0]}: "), output
    assert not os.path.exists(os.path.join(workdir, "out.img"))
    assert not [name for name in os.listdir(workdir) if name.endswith(".part")]


def foreign_package(folder):
    """A well-formed package signed with a key the build does not trust."""
    key = os.path.join(folder, "other-key")
    subprocess.run([TPK, "keygen", "--out", key], check=True, capture_output=True)
    return build_package(folder, "foreign", key=key, file_name="foreign-signed.tpk")


def test_every_package_that_does_not_verify_is_named_once(packages, workdir):
    short = write_file(os.path.join(workdir, "short.tpk"), open(packages[0], "rb").read()[:100])
    foreign = foreign_package(workdir)
    for command in ("cd", "hdd"):
        out = os.path.join(workdir, f"{command}.img")
        code, output = run(MKMEDIA, command, "--no-boot", "--out", out, packages[0], short, foreign, packages[1])
        assert code == 1, output
        assert output.splitlines() == [f"mkmedia {command}: {short}: does not verify: the header's length does not "
                                       "match the file size",
                                       f"mkmedia {command}: {foreign}: does not verify: the signature of "
                                       "foreign-6.50 does not hold"], output
        assert not os.path.exists(out)
    # With the key that signed it, the same package is taken.
    code, output = run(MKMEDIA, "cd", "--no-boot", "--out", os.path.join(workdir, "cd.iso"),
                       "--pubkey", os.path.join(workdir, "other-key.pub"), foreign)
    assert code == 0, output


INTERRUPTS = {
    # case: (command, the program held once it has written the partial image, the signal)
    "cd, Ctrl-C": ("cd", "xorriso", signal.SIGINT),
    "cd, TERM": ("cd", "xorriso", signal.SIGTERM),
    "hdd, TERM": ("hdd", "mcopy", signal.SIGTERM),
}


@pytest.mark.parametrize("case", list(INTERRUPTS))
def test_an_interrupted_run_leaves_no_partial_image(case, packages, workdir):
    command, program, number = INTERRUPTS[case]
    # The real program does its work, then its stand-in waits to be stopped.
    held = os.path.join(workdir, "bin")
    os.mkdir(held)
    marker = os.path.join(workdir, "written")
    real = shutil.which(program)
    write_file(os.path.join(held, program), f'#!/bin/sh\n"{real}" "$@"\ntouch "{marker}"\nexec sleep 300\n'.encode())
    os.chmod(os.path.join(held, program), 0o755)
    out = os.path.join(workdir, "medium.img")
    env = {**os.environ, "PATH": f"{held}:{os.environ['PATH']}"}
    process = subprocess.Popen([MKMEDIA, command, "--no-boot", "--out", out, *packages], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    deadline = time.monotonic() + 60
    while not os.path.exists(marker):
        assert process.poll() is None and time.monotonic() < deadline, process.communicate()[0]
        time.sleep(0.05)
    assert [name for name in os.listdir(workdir) if name.endswith(".part")]
    process.send_signal(number)
    output = process.communicate(timeout=30)[0]
    assert process.returncode == 1 and f"mkmedia {command}: interrupted" in output, output
    assert sorted(os.listdir(workdir)) == ["bin", "written"]
    # The held program went with it.
    assert subprocess.run(["pgrep", "-f", f"{held}/{program}"], capture_output=True).returncode == 1


@needs_root
def test_a_medium_is_written_onto_a_block_device_in_place(packages, workdir):
    env = {**os.environ, "SOURCE_DATE_EPOCH": "1700000000"}
    image = os.path.join(workdir, "hdd.img")
    assert subprocess.run([MKMEDIA, "hdd", "--no-boot", "--out", image, *packages], env=env,
                          capture_output=True).returncode == 0
    # A stick that holds a file system, and an old table's backup at its end.
    stick = image_of(workdir, 64 << 20, "stick.img")
    subprocess.run(["mke2fs", "-q", "-F", "-t", "ext2", stick, "60M"], check=True)
    with open(stick, "r+b") as f:
        f.seek((64 << 20) - 4096)
        f.write(b"old backup table" * 256)
    with open(stick, "rb") as f:
        before = f.read()
    mount_point = os.path.join(workdir, "mnt")
    os.mkdir(mount_point)
    try:
        with loop_device(stick) as device:
            # Mounted (in a namespace of the test's own, where mkmedia runs
            # too), the device is refused and left as it was.
            refused = subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                      'mount -t ext2 -o ro "$1" "$2" && shift 2 && exec "$@"', "sh", device,
                                      mount_point, MKMEDIA, "hdd", "--no-boot", "--out", device, *packages],
                                     capture_output=True, text=True)
            assert refused.returncode == 1, refused.stderr
            assert refused.stderr == (f"mkmedia hdd: {device}: in use (mounted on {mount_point}): unmount it "
                                      "first; nothing was written\n")
            with open(stick, "rb") as f:
                assert f.read() == before
            result = subprocess.run([MKMEDIA, "hdd", "--no-boot", "--out", device, *packages], env=env,
                                    capture_output=True, text=True)
            assert result.returncode == 0, result.stderr
            assert result.stdout == f"{device}: written and flushed to the device (67.1 MB)\n"
            assert stat.S_ISBLK(os.stat(device).st_mode)
    except LoopDeviceError as error:
        pytest.skip(str(error))
    with open(image, "rb") as f:
        made = f.read()
    with open(stick, "rb") as f:
        written = f.read()
    # The device holds the very image a file gets, and no stale table at its end.
    assert written[:len(made)] == made
    assert written[-(1 << 20):] == bytes(1 << 20)
    assert sorted(os.listdir(workdir)) == ["hdd.img", "mnt", "stick.img"]
