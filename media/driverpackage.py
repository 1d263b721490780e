"""The driver package of the network installation: the kernel's modules of
the installer's disk and USB lists, placed at the list paths as the
initramfs of a CD is, with their alias file, under "lib/modules/RELEASE/".
The installer installs it into its own root in driver mode and then loads
its disk lists. The network cards' drivers are left out: the network
medium's initramfs carries them, since the package arrives through them."""

import pathlib
import re
import sys
import tempfile

from .mediafiles import MediaError, run_tool, writing_image
from .modules import DRIVER_PACKAGE_LISTS, medium_files


def default_version(kernel):
    """The leading dotted numbers of the release (6.1.0 of 6.1.0-59-amd64),
    in the package version's form."""
    return re.match(r"\d+(\.\d+)*", kernel.release).group(0)


def make_drivers(output, kernel, tpk, name="drivers", version=None, key=None, log=sys.stderr):
    """Writes the driver package for kernel to output with the tpk at the
    given path (signed with key, else with tpk's default); returns output."""
    output = pathlib.Path(output)
    if not output.name.endswith(".tpk"):
        raise MediaError(f"{output}: a package file's name must end in .tpk")
    files = medium_files(kernel, DRIVER_PACKAGE_LISTS)
    with writing_image(output) as partial, tempfile.TemporaryDirectory(prefix="mkmedia-drivers-") as tree:
        for path, data in files.items():
            target = pathlib.Path(tree) / path
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data)
        modules = sum(path.endswith(".ko") for path in files)
        print(f"Writing {output}: {modules} modules of kernel {kernel.release}", file=log, flush=True)
        command = [str(tpk), "build", "--out", str(partial), "--name", name,
                   "--version", version or default_version(kernel),
                   "--description", f"drivers for kernel {kernel.release}", tree]
        if key:
            command[2:2] = ["--key", str(key)]
        run_tool(command, output, partial)
    return output
