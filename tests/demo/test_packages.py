"""The demo packages: built from demo/ by demo/build-packages with tpk and
the build's key, they verify, and installed together by `tpk install` into a
disk that mkmedia partitioned and formatted they take the states the package
rules give them, on both disk layouts."""

import json
import os
import subprocess

import pytest

from host.build import BUILD, SOURCE, TPK
from tests.demo.target_disk import build_packages, database, prepare_disk
from vm import DiskImage

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="loop devices and mount namespaces need root")

# name: (version, disabled, userForced) after installing every package at once.
INSTALLED = {
    "system": ("6.50", False, False),
    "ppp": ("6.50", False, False),
    "dhcp": ("6.50.1", False, False),
    "wireless": ("6.50", False, False),
    # The chain vpls -> routing -> ipv6 -> system.
    "ipv6": ("6.50", False, False),
    "routing": ("6.50", False, False),
    "vpls": ("6.50", False, False),
    # Of the conflicting pair the one installed second is disabled.
    "ntp": ("6.50", False, False),
    "sntp": ("6.50", True, False),
    # The bundle and its members; ups is its disabled member.
    "extras": ("6.50", False, False),
    "lcd": ("6.50", False, False),
    "ups": ("6.50", True, False),
}


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    return build_packages(tmp_path_factory.mktemp("packages"))


def inspect(package):
    return json.loads(subprocess.run([str(TPK), "inspect", "--json", str(package)], check=True,
                                     capture_output=True, text=True).stdout)


def test_the_packages_verify_and_carry_what_the_demo_needs(packages):
    assert subprocess.run([str(TPK), "verify", *map(str, packages)], capture_output=True).returncode == 0
    found = {package.stem: inspect(package) for package in packages}
    assert set(found) == set(INSTALLED) - {"lcd", "ups"}
    assert all(report["verified"] for report in found.values())
    assert [p["name"] for p in found["extras"]["packages"]] == ["extras", "lcd", "ups"]
    assert [m["name"] for m in found["extras"]["packages"][0]["disabledMembers"]] == ["ups"]
    assert found["wireless"]["packages"][0]["payload"]
    assert [c["name"] for c in found["ntp"]["packages"][0]["conflicts"]] == ["sntp"]

    system = {f["name"]: f for f in found["system"]["packages"][0]["files"]}
    assert {"boot/vmlinuz", "boot/initrd.img", "boot/extlinux.conf", "bin/kiln", "bin/extlinux",
            "lib64/ld-linux-x86-64.so.2"} <= set(system)
    assert system["bin/kiln"]["mode"] & 0o111 and system["bin/extlinux"]["mode"] & 0o111

    defpacks = (packages[0].parent / "defpacks").read_text().split()
    assert defpacks and set(defpacks) <= set(found)


@pytest.mark.parametrize("size_mb, partitions", [(256, 2), (64, 1)], ids=["large disk", "small disk"])
def test_the_packages_install_together(packages, tmp_path, size_mb, partitions):
    disk = prepare_disk(tmp_path / "disk.img", size_mb, packages)
    image = DiskImage(disk)
    assert len(image.partitions()) == partitions

    records = {r["name"]: (r["version"], r["disabled"], r["userForced"]) for r in database(disk)}
    assert records == INSTALLED
    assert all(r["pending"] == "none" for r in database(disk))

    data = partitions
    # The boot files land on partition 1 on either layout: the boot
    # partition is mounted on /boot, the only partition holds /boot itself.
    boot_dir = '"$1"' if partitions == 2 else '"$1/boot"'
    assert {"extlinux.conf", "initrd.img", "vmlinuz"} <= set(image.run_mounted(1, f"ls {boot_dir}").split())
    assert image.read_file(data, "bin/kiln").startswith(b"\x7fELF")
    # The payload package keeps its copy; the others keep their metadata.
    assert image.read_file(data, "var/pdb/wireless/image")[:4] == bytes.fromhex("1ef1d0ba")
    assert image.read_file(data, "var/pdb/routing/deps").split()[0] == b"ipv6"
    for number in range(1, partitions + 1):
        code, report = image.fsck(number)
        assert code == 0, report


def test_a_key_of_its_own_signs_the_packages_and_must_be_the_trusted_one(tmp_path):
    key = tmp_path / "own"
    subprocess.run([str(TPK), "keygen", "--out", str(key)], check=True, capture_output=True)
    out = tmp_path / "out"
    result = subprocess.run([str(SOURCE / "demo" / "build-packages"), "--build", str(BUILD), "--key", str(key), str(out)],
                            capture_output=True, text=True, timeout=300)
    # This build trusts its development key, so packages signed with another
    # key are no demo packages for it, and the cause is named.
    assert result.returncode != 0
    assert f"they are signed with {key}, which the build {BUILD} does not trust" in result.stderr, result.stderr
    # What was made carries that key's signature.
    made = sorted(out.glob("*.tpk"))
    assert made
    assert subprocess.run([str(TPK), "verify", "--pubkey", f"{key}.pub", *map(str, made)]).returncode == 0
    assert subprocess.run([str(TPK), "verify", *map(str, made)], capture_output=True).returncode == 1
