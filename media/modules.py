"""Places the kernel's modules at the installer's fixed module list paths.

The installer loads modules strictly in the order of its compiled-in lists
(drivers/ModuleLists.txt, read here too) and resolves no dependencies. Each
path names its module by its file name: a medium puts the kernel's module of
that name there, wherever the kernel keeps it, and leaves a path whose
module the kernel lacks empty, which the loader skips. The lists are made so
that every module comes after all it needs; the placement checks that with
depmod's answer for the kernel at hand and refuses a medium that would not
load.

Beside the modules a medium carries "modules.alias" with the PCI aliases of
the modules placed, so that the installer leaves out a driver whose devices
are absent."""

import functools
import pathlib
import subprocess

SOURCE_DIR = pathlib.Path(__file__).resolve().parent.parent
MODULE_LISTS = SOURCE_DIR / "drivers" / "ModuleLists.txt"

# The lists in the order the installer loads them: the network driver and
# the network cards at start-up, then the disk and USB lists, and the FAT
# list last in the hard-disk mode.
LIST_ORDER = ("networkModule", "networkCardModules", "diskModules", "usbModules", "fatModules")
# What each medium carries: the CD and the hard-disk image (which share one
# initramfs) every disk, USB and FAT driver; the network medium only the
# network cards, since the installation server sends the disk drivers, as
# the driver package (DRIVER_PACKAGE_LISTS).
MEDIUM_LISTS = {"cdrom": ("diskModules", "usbModules", "fatModules"),
                "net": ("networkModule", "networkCardModules")}
DRIVER_PACKAGE_LISTS = ("diskModules", "usbModules")
# Every list: an initramfs for tests that run any mode.
ALL_LISTS = LIST_ORDER
# The file beside the modules that names the PCI devices each one serves.
ALIAS_FILE = "modules.alias"


class PlacementError(ValueError):
    """The lists cannot load the kernel's modules: one would come before a
    module it needs."""


@functools.lru_cache(maxsize=None)
def installer_lists():
    """The installer's lists from the data file the build compiles in, by
    their names in the installer (LIST_ORDER), each a list of paths in load
    order; "networkModule" holds the one path loaded alone."""
    sections = {"network": "networkModule"}
    lists, current = {}, None
    for line in MODULE_LISTS.read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("[") and line.endswith("]"):
            name = line[1:-1]
            current = lists.setdefault(sections.get(name, name + "Modules"), [])
        else:
            current.append(line)
    return {name: lists[name] for name in LIST_ORDER}


def load_sequence(lists=ALL_LISTS):
    """The paths of the given lists in the order the installer tries them."""
    chosen = installer_lists()
    return [path for name in LIST_ORDER if name in lists for path in chosen[name]]


def module_name(path):
    """The kernel's name of the module a path names: its file name without
    ".ko", with "_" for "-"."""
    return pathlib.PurePath(path).name[:-len(".ko")].replace("-", "_")


@functools.lru_cache(maxsize=None)
def _depmod(modules_dir):
    """depmod's answer for the kernel: the package has no modules.dep and
    depmod -n writes nothing."""
    modules_dir = pathlib.Path(modules_dir)
    root = modules_dir.parent.parent.parent
    return subprocess.run(["depmod", "-b", str(root), "-n", modules_dir.name], check=True,
                          capture_output=True, text=True).stdout


@functools.lru_cache(maxsize=None)
def _dependencies(modules_dir):
    """Module name -> (its path in the kernel's tree, names it needs)."""
    table = {}
    for line in _depmod(modules_dir).splitlines():
        if line.startswith("#") or ":" not in line or not line.split(":")[0].endswith(".ko"):
            continue
        path, needs = line.split(":", 1)
        table[module_name(path)] = (path, tuple(module_name(n) for n in needs.split()))
    return table


def place_lists(kernel, lists):
    """{list path: the kernel's module file} for the paths of the given
    lists whose module the kernel has. Raises PlacementError when a module
    would load before one it needs."""
    table = _dependencies(str(kernel.modules_dir))
    placed, loaded = {}, set()
    for path in load_sequence(lists):
        name = module_name(path)
        if name not in table:
            continue
        missing = [need for need in table[name][1] if need not in loaded]
        if missing:
            raise PlacementError(f"{path}: kernel {kernel.release}'s {name} needs {', '.join(missing)}, "
                                 "which the lists do not load before it")
        placed[path] = kernel.modules_dir / table[name][0]
        loaded.add(name)
    return placed


def alias_text(kernel, placed):
    """The modules.alias lines of the placed modules' PCI devices."""
    names = {module_name(path) for path in placed}
    lines = [line for line in _depmod(str(kernel.modules_dir)).splitlines()
             if line.startswith("alias pci:") and line.split()[-1] in names]
    return "".join(line + "\n" for line in lines)


def medium_files(kernel, lists):
    """{path below the medium's root: bytes} of the modules of the lists and
    their alias file, under "lib/modules/RELEASE/"."""
    placed = place_lists(kernel, lists)
    folder = f"lib/modules/{kernel.release}"
    files = {f"{folder}/{path}": pathlib.Path(source).read_bytes() for path, source in placed.items()}
    if placed:
        files[f"{folder}/{ALIAS_FILE}"] = alias_text(kernel, placed).encode()
    return files


def load_order(kernel, lists, wanted):
    """The kernel's files of the wanted modules (names) and of all they
    need, in the order of the lists and each once: for a system that loads
    them itself from their own paths. Raises KeyError for a wanted module
    the lists do not carry."""
    table = _dependencies(str(kernel.modules_dir))
    placed = {module_name(path): source for path, source in place_lists(kernel, lists).items()}
    needed, todo = set(), [name.replace("-", "_") for name in wanted]
    while todo:
        name = todo.pop()
        if name not in placed:
            raise KeyError(f"the installer's lists carry no module {name}")
        if name not in needed:
            needed.add(name)
            todo.extend(table[name][1])
    return [source for name, source in placed.items() if name in needed]
