"""Places real kernel modules into the installer's fixed module list paths.

The installer loads modules strictly in the order of its compiled-in lists
and resolves no dependencies; the medium owns the files. So a medium for a
given virtual machine copies the modules that machine needs, with every
dependency, into list paths whose load order satisfies the dependencies.
A module stays at its own path where that order allows; paths left over
stay absent, which the loader skips silently."""

import functools
import pathlib
import subprocess

SOURCE_DIR = pathlib.Path(__file__).resolve().parent.parent

# Modules for QEMU's default PC: IDE disk and CD (ata_piix), virtio disks,
# and every file system the installer mounts. Dependencies come by themselves;
# these are the ones no other module names (crc32c for ext4, nls_ascii as the
# default character set of vfat, isofs for the CD).
STANDARD_MODULES = (
    "ata_piix", "ata_generic", "sd_mod", "sr_mod", "isofs",
    "ext4", "crc32c_generic", "vfat", "nls_cp437", "nls_iso8859-1", "nls_ascii",
    "virtio_pci", "virtio_blk",
)
# The driver of QEMU's default network card; it goes into the network driver
# path, which the installer loads at start-up in every mode.
NETWORK_MODULE = "e1000"

MODULE_LISTS = SOURCE_DIR / "drivers" / "ModuleLists.txt"


@functools.lru_cache(maxsize=None)
def installer_lists():
    """The installer's lists from the data file the build compiles in: a
    dict of the network path and the disk, USB and FAT lists, each a list of
    paths in load order."""
    lists, current = {}, None
    for line in MODULE_LISTS.read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        if line.startswith("[") and line.endswith("]"):
            current = lists.setdefault(line[1:-1], [])
        else:
            current.append(line)
    return {"network": lists["network"], "diskModules": lists["disk"], "usbModules": lists["usb"],
            "fatModules": lists["fat"]}


def load_sequence():
    """The list paths in the order every mode tries them: the network
    driver at start-up, then the disk and USB lists. (The hard-disk mode
    loads the FAT list after these; the placement leaves it to them.)"""
    lists = installer_lists()
    return list(lists["network"]) + lists["diskModules"] + lists["usbModules"]


def _module_name(path):
    return pathlib.PurePath(path).name[:-len(".ko")].replace("-", "_")


@functools.lru_cache(maxsize=None)
def _dependencies(modules_dir):
    """Module name -> (its path, names it needs), from depmod's answer; the
    package has no modules.dep and depmod -n writes nothing."""
    modules_dir = pathlib.Path(modules_dir)
    root = modules_dir.parent.parent.parent
    text = subprocess.run(["depmod", "-b", str(root), "-n", modules_dir.name], check=True,
                          capture_output=True, text=True).stdout
    table = {}
    for line in text.splitlines():
        if line.startswith("#") or ":" not in line or not line.split(":")[0].endswith(".ko"):
            continue
        path, needs = line.split(":", 1)
        table[_module_name(path)] = (path, tuple(_module_name(n) for n in needs.split()))
    return table


def _with_dependencies(table, wanted):
    """The wanted modules and all they need, each after what it needs."""
    ordered, seen = [], set()

    def visit(name):
        name = name.replace("-", "_")
        if name in seen:
            return
        if name not in table:
            raise KeyError(f"the kernel has no module {name}")
        seen.add(name)
        for need in table[name][1]:
            visit(need)
        ordered.append(name)

    for name in wanted:
        visit(name)
    return ordered


def place_modules(kernel, modules=STANDARD_MODULES, network=NETWORK_MODULE):
    """Returns {list path: real module file}. Raises when the lists have too
    few paths for the modules."""
    table = _dependencies(str(kernel.modules_dir))
    sequence = load_sequence()
    placed = {}
    if network:
        if table[network.replace("-", "_")][1]:
            raise ValueError(f"{network} needs other modules, but the network path is loaded alone")
        placed[sequence[0]] = network.replace("-", "_")
    pending = [m for m in _with_dependencies(table, modules) if m not in placed.values()]
    own_path = {table[m][0]: m for m in pending}
    later_own = {m for path, m in own_path.items() if path in sequence[1:]}
    done = set(placed.values())

    def ready(module):
        return all(need in done for need in table[module][1])

    for slot in sequence[1:]:
        if not pending:
            break
        chosen = own_path.get(slot)
        if chosen not in pending or not ready(chosen):
            # A free path takes the first ready module that has no own path
            # to wait for, else the first ready one.
            candidates = [m for m in pending if ready(m)]
            free = [m for m in candidates if m not in later_own]
            chosen = (free or candidates or [None])[0]
            if chosen is None:
                break
        later_own.discard(chosen)
        placed[slot] = chosen
        pending.remove(chosen)
        done.add(chosen)
    if pending:
        raise ValueError(f"no list path left for {pending}")
    return {slot: kernel.modules_dir / table[name][0] for slot, name in placed.items()}


def load_order(kernel, modules):
    """The files of modules and of all they need, each after what it needs:
    for a system that loads them itself from their own paths."""
    table = _dependencies(str(kernel.modules_dir))
    return [kernel.modules_dir / table[name][0] for name in _with_dependencies(table, modules)]
