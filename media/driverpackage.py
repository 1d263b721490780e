"""The driver package of the network installation: the kernel's disk, USB
and file-system modules, placed at the installer's fixed list paths as the
initramfs of a CD is (dependencies first), under "lib/modules/RELEASE/".
The installer installs it into its own root in driver mode and then loads
its disk lists. The network card's driver is left out: the network medium's
initramfs carries it, since the package arrives through it."""

import pathlib
import re
import shutil
import sys
import tempfile

from .mediafiles import MediaError, run_tool, writing_image
from .modules import STANDARD_MODULES, place_modules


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
    placed = place_modules(kernel, STANDARD_MODULES, network=None)
    with writing_image(output) as partial, tempfile.TemporaryDirectory(prefix="mkmedia-drivers-") as tree:
        for slot, source in placed.items():
            target = pathlib.Path(tree) / "lib" / "modules" / kernel.release / slot
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copyfile(source, target)
        print(f"Writing {output}: {len(placed)} modules of kernel {kernel.release}", file=log, flush=True)
        command = [str(tpk), "build", "--out", str(partial), "--name", name,
                   "--version", version or default_version(kernel),
                   "--description", f"drivers for kernel {kernel.release}", tree]
        if key:
            command[2:2] = ["--key", str(key)]
        run_tool(command, output, partial)
    return output
