# The same inputs give the same bytes: every package and medium the project
# makes, built twice with the same SOURCE_DATE_EPOCH, in different folders,
# from different working directories, from inputs copied anew (other paths,
# other times) and a second apart. A difference is shown by diffoscope.

import os
import subprocess
import time

import pytest

from host.build import MKMEDIA, SOURCE, TPK

EPOCH = "1700000000"


def run(*command, cwd):
    env = {**os.environ, "SOURCE_DATE_EPOCH": EPOCH}
    result = subprocess.run([str(word) for word in command], cwd=cwd, env=env, capture_output=True, text=True)
    assert result.returncode == 0, f"{command}: {result.stdout}{result.stderr}"


def tree(folder, name="tree"):
    """A small tree to package, written anew (so with its own times)."""
    root = folder / name
    (root / "etc").mkdir(parents=True)
    (root / "etc" / "b.conf").write_text("b\n")
    (root / "etc" / "a.conf").write_text("a\n")
    (root / "bin").mkdir()
    (root / "bin" / "tool").write_bytes(b"\x7fELF tool")
    (root / "bin" / "tool").chmod(0o755)
    return root


def package(folder, name):
    out = folder / f"{name}.tpk"
    run(TPK, "build", "--out", out, "--name", name, "--version", "6.50", tree(folder, f"{name}-tree"), cwd=folder)
    return out


def tpk_build(out, cwd):
    run(TPK, "build", "--out", out / "p.tpk", "--name", "p", "--version", "1.0", tree(out), cwd=cwd)
    return out / "p.tpk"


def tpk_bundle(out, cwd):
    members = [package(out, "lcd"), package(out, "ups")]
    run(TPK, "bundle", "--out", out / "extras.tpk", "--name", "extras", "--version", "6.50", *members, cwd=cwd)
    return out / "extras.tpk"


def initramfs(out, cwd):
    run(MKMEDIA, "initramfs", "--type", "cdrom", "--out", out / "initrd.img", cwd=cwd)
    return out / "initrd.img"


def cd(out, cwd):
    packages = [package(out, "system"), package(out, "dhcp")]
    run(MKMEDIA, "cd", "--out", out / "cd.iso", "--defpacks", "system", *packages, cwd=cwd)
    return out / "cd.iso"


def hdd(out, cwd):
    packages = [package(out, "system"), package(out, "dhcp")]
    (out / "autorun.scr").write_text("/system identity set name=r1\n")
    run(MKMEDIA, "hdd", "--out", out / "hdd.img", "--choose", "--autorun", out / "autorun.scr", *packages, cwd=cwd)
    return out / "hdd.img"


def drivers(out, cwd):
    run(MKMEDIA, "drivers", "--out", out / "drivers.tpk", cwd=cwd)
    return out / "drivers.tpk"


def netboot(out, cwd):
    run(MKMEDIA, "netboot", "--out", out / "tftp", cwd=cwd)
    return out / "tftp"


def demo_packages(out, cwd):
    run(SOURCE / "demo" / "build-packages", out / "packages", cwd=cwd)
    return out / "packages"


def demo_cd(out, cwd):
    packages = demo_packages(out, cwd)
    defpacks = (packages / "defpacks").read_text().split()
    run(MKMEDIA, "cd", "--out", out / "cd.iso", "--defpacks", *defpacks, *sorted(packages.glob("*.tpk")), cwd=cwd)
    return out / "cd.iso"


ARTIFACTS = {
    "tpk build": tpk_build, "tpk bundle": tpk_bundle, "mkmedia initramfs": initramfs, "mkmedia cd": cd,
    "mkmedia hdd": hdd, "mkmedia drivers": drivers, "mkmedia netboot": netboot,
    "the demo packages": demo_packages, "the demo's CD": demo_cd,
}


def files_of(path):
    """Relative name -> bytes of a file, or of every file in a folder."""
    if path.is_file():
        return {"": path.read_bytes()}
    return {str(p.relative_to(path)): p.read_bytes() for p in sorted(path.rglob("*")) if p.is_file()}


def difference(first, second):
    shown = subprocess.run(["diffoscope", "--no-progress", "--text", "-", str(first), str(second)],
                           capture_output=True, text=True, timeout=300)
    return (shown.stdout or shown.stderr)[:6000]


@pytest.mark.parametrize("artifact", list(ARTIFACTS))
def test_built_twice_the_bytes_are_the_same(artifact, tmp_path):
    built = []
    for index, folder in enumerate(("first", "second/deeper")):
        out, cwd = tmp_path / folder, tmp_path / f"cwd{index}"
        out.mkdir(parents=True)
        cwd.mkdir()
        built.append(ARTIFACTS[artifact](out, cwd))
        if index == 0:
            time.sleep(1.1)
    first, second = built
    if files_of(first) != files_of(second):
        pytest.fail(f"{artifact} differs between {first} and {second}:\n{difference(first, second)}")


def test_a_difference_is_named_by_diffoscope(tmp_path):
    # The check itself: other times give other bytes, and diffoscope says where.
    first, second = tmp_path / "a.tpk", tmp_path / "b.tpk"
    for out, epoch in ((first, "1700000000"), (second, "1700000100")):
        subprocess.run([TPK, "build", "--out", out, "--name", "p", "--version", "1.0", tree(tmp_path, out.stem)],
                       env={**os.environ, "SOURCE_DATE_EPOCH": epoch}, check=True, capture_output=True)
    assert files_of(first) != files_of(second)
    assert "@@" in difference(first, second)
