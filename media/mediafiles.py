"""What every media builder shares: its one kind of error, the check of the
package files it is given, the time a medium records, and writing an image
so that it is whole and on the disk before it carries its name, and so that
a failed or interrupted run leaves nothing behind."""

import contextlib
import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import time

# The first four bytes of a package file (little-endian): recorded and
# unrecorded packages.
PACKAGE_MAGICS = (0xBAD0F11E, 0xA1100FFB)


class MediaError(Exception):
    """A medium cannot be made; the message names the file and the cause."""


def check_packages(paths):
    """The package files as paths, each checked to exist and to start like a
    package; the installer finds packages by their ".tpk" names, so each
    must have one, and two with the same name cannot share a medium."""
    packages, names = [], set()
    for given in paths:
        path = pathlib.Path(given)
        if not path.exists():
            raise MediaError(f"{path}: no such package file")
        if not path.is_file():
            raise MediaError(f"{path}: not a package file (not a regular file)")
        if not path.name.endswith(".tpk"):
            raise MediaError(f"{path}: a package file's name must end in .tpk for the installer to find it")
        with open(path, "rb") as f:
            head = f.read(4)
        if len(head) < 4 or struct.unpack("<I", head)[0] not in PACKAGE_MAGICS:
            raise MediaError(f"{path}: not a package (it does not start with a package header)")
        if path.name in names:
            raise MediaError(f"{path}: a second package file named {path.name}")
        names.add(path.name)
        packages.append(path)
    return packages


def verify_packages(tpk, packages, pubkey=None):
    """Checks every package file as an installer trusts it, with the build's
    tpk verify (its key, or pubkey): a medium never carries a package that
    the router would refuse. Raises naming each bad file and its cause, one
    line each."""
    command = [str(tpk), "verify", *(["--pubkey", str(pubkey)] if pubkey else []), *map(str, packages)]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode == 0:
        return
    failed = [line.replace(": FAILED: ", ": does not verify: ", 1)
              for line in result.stdout.splitlines() if ": FAILED: " in line]
    # Without a line per file, tpk refused the key itself ("tpk: KEY ...").
    cause = _cause(result.stderr + result.stdout).removeprefix("tpk: ")
    raise MediaError("\n".join(failed) or f"the packages cannot be checked: {cause}")


def build_time():
    """The time every date in a medium is set to: $SOURCE_DATE_EPOCH when it
    is set (the reproducible-builds convention: the same inputs and this
    time give the same bytes), else now."""
    text = os.environ.get("SOURCE_DATE_EPOCH")
    if text is None:
        return int(time.time())
    if not text.isdigit():
        raise MediaError(f"SOURCE_DATE_EPOCH={text!r}: not a number of seconds since 1970")
    return int(text)


def tool_environment(epoch):
    """The environment of the programs that write a medium: the build time
    as SOURCE_DATE_EPOCH, which they honour, and UTC for every date they
    read or write."""
    return {**os.environ, "SOURCE_DATE_EPOCH": str(epoch), "TZ": "UTC"}


def require_files(*paths):
    """Raises naming the first missing file and the Debian package that has it;
    paths are (path, package) pairs."""
    for path, package in paths:
        if not pathlib.Path(path).exists():
            raise MediaError(f"{path} is missing: install Debian's {package} package (scripts/install-deps)")


def require_tools(*tools):
    """Raises naming the first program that is not on PATH and its package;
    tools are (program, package) pairs."""
    for program, package in tools:
        if shutil.which(program) is None:
            raise MediaError(f"{program} is missing: install Debian's {package} package (scripts/install-deps)")


def partial_path(output):
    """Where an image is written before it is whole: beside its final name."""
    output = pathlib.Path(output)
    return output.with_name(f".{output.name}.part")


def _flush(path):
    descriptor = os.open(path, os.O_RDONLY | (os.O_DIRECTORY if os.path.isdir(path) else 0))
    try:
        os.fsync(descriptor)
    finally:
        os.close(descriptor)


def check_output(output, devices=False):
    """Refuses an output that is neither missing nor a regular file (nor,
    when devices, a block device), or whose folder cannot take it: a medium
    never replaces a device node, a folder or a pipe by a file."""
    output = pathlib.Path(output)
    if output.exists() and not output.is_file():
        kinds = "a regular file or a block device" if devices else "a regular file"
        if not (devices and output.is_block_device()):
            raise MediaError(f"{output}: not {kinds}; refusing to write the medium there")
        return
    folder = output.parent
    if not folder.is_dir():
        raise MediaError(f"{output}: no such folder {folder}")
    if not os.access(folder, os.W_OK):
        raise MediaError(f"{output}: cannot write into {folder}: Permission denied")


@contextlib.contextmanager
def writing_image(output, devices=False):
    """The file an image is written to, for a with block: beside output
    (".NAME.part"), or in a folder of its own when output is a block device
    and devices allows one. Leaving the block normally puts the image in
    place (renamed to output, or written onto the device); leaving it by an
    error or an interrupt removes what was written."""
    from . import blockdevice  # which needs MediaError from here

    output = pathlib.Path(output)
    check_output(output, devices)
    device = devices and blockdevice.is_block_device(output)
    if device:
        blockdevice.check_free(output)
        folder = pathlib.Path(tempfile.mkdtemp(prefix="mkmedia-"))
        partial = folder / output.name
    else:
        # What an earlier run that was killed outright left under that name.
        partial = partial_path(output)
        if partial.is_dir():
            shutil.rmtree(partial)
        partial.unlink(missing_ok=True)
    try:
        yield partial
        if device:
            blockdevice.write_image(partial, output)
        else:
            publish(partial, output)
    finally:
        if device:
            shutil.rmtree(folder, ignore_errors=True)
        elif partial.is_dir():
            shutil.rmtree(partial, ignore_errors=True)
        else:
            partial.unlink(missing_ok=True)


def publish(partial, output):
    """Flushes the written image (a file, or a folder with all it holds) to
    the disk, then gives it its name and flushes the folder it is in, so
    that an image carrying the name is whole and stays: a medium reported as
    made must not vanish with the page cache. A folder may replace only an
    empty one."""
    partial, output = pathlib.Path(partial), pathlib.Path(output)
    try:
        if partial.is_dir():
            for folder, _, names in os.walk(partial, topdown=False):
                for name in names:
                    _flush(os.path.join(folder, name))
                _flush(folder)
        else:
            _flush(partial)
        os.rename(partial, output)
        _flush(output.parent)
    except OSError as error:
        if partial.is_dir():
            shutil.rmtree(partial, ignore_errors=True)
        raise MediaError(f"{output}: could not be written to the disk: {error.strerror}") from None


def _cause(text):
    """The one line of a program's output that says why it failed: its
    first error line (xorriso's FAILURE or SORRY, an "error" line), else its
    last line."""
    lines = [line.strip() for line in text.splitlines() if line.strip()]
    for line in lines:
        for mark in (": FAILURE : ", ": SORRY : "):
            if mark in line:
                return line.split(mark, 1)[1]
    for line in lines:
        if "error" in line.lower():
            return line
    return lines[-1] if lines else "no reason given"


def run_tool(command, what, partial=None, env=None):
    """Runs a program that writes (part of) a medium; when it fails, the
    partial image is removed and the error names what was being made and
    the program's own reason, in one line."""
    result = subprocess.run([str(word) for word in command], capture_output=True, text=True, env=env)
    if result.returncode != 0:
        if partial is not None:
            pathlib.Path(partial).unlink(missing_ok=True)
        raise MediaError(f"{what}: {pathlib.Path(str(command[0])).name} failed: "
                         f"{_cause(result.stderr + result.stdout)}")
    return result
