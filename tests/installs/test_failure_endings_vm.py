# A failure that leaves the installation incomplete is reported as one and
# takes the mode's failure ending; it never ends in "Software installed.".
# The network mode's case is in test_network_vm.py, beside its server.

import re
import subprocess

import pytest

from host.build import TPK
from host.packages import build_package
from installed import LARGE_DISK_MB, Installed
from testmedia import make_cd, make_hdd, standard_packages
from runs import ends_waiting_for_enter
from vm import boot, make_disk
from vm.menu import answer_menu


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    return standard_packages(tmp_path_factory.mktemp("packages"))


@pytest.fixture(scope="module")
def refused(tmp_path_factory):
    """Two packages an installer takes off the medium and then refuses: one
    signed with a key it does not trust, one whose dependency is nowhere."""
    folder = tmp_path_factory.mktemp("refused")
    subprocess.run([str(TPK), "keygen", "--out", str(folder / "other.key")], check=True, capture_output=True)
    return {
        "foreign-6.50": build_package(folder, "foreign", depends=["system"], key=folder / "other.key"),
        "lonely-6.50": build_package(folder, "lonely", depends=["absent"]),
    }


def not_installed(log):
    """The names of the ending's "not installed" line."""
    line = re.search(r"ERROR: not installed: ([^\r\n]*)", log).group(1)
    return set(line.split(", "))


def test_a_cd_installation_with_refused_packages_installs_the_rest_and_says_which_not(tmp_path, packages, refused):
    cd = make_cd(tmp_path / "cd.iso", [*packages.values(), *refused.values()])
    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    with boot(tmp_path, type_text="cdrom\n", disks=[disk], cdrom=cd, limit=300) as vm:
        answer_menu(vm, "ai")
        log = ends_waiting_for_enter(vm, "ERROR: not installed:", timeout=200)
    assert "ERROR: installation of foreign-6.50 failed: broken package" in log
    assert not_installed(log) == set(refused)
    assert "Software installed." not in log
    installed = Installed(disk)
    installed.check_clean()
    assert set(installed.packages()) == {"system", "ppp", "dhcp"}


def test_a_hard_disk_installation_with_a_refused_package_waits_instead_of_restarting(tmp_path, packages, refused):
    image = make_hdd(tmp_path / "disk.img", LARGE_DISK_MB, [*packages.values(), refused["lonely-6.50"]])
    with boot(tmp_path, args=["-hdd-install"], disks=[image], limit=300) as vm:
        log = ends_waiting_for_enter(vm, "ERROR: not installed: lonely-6.50", timeout=200)
    assert "Software installed." not in log
    installed = Installed(image)
    installed.check_clean()
    assert set(installed.packages()) == {"system", "ppp", "dhcp"}


def test_a_disk_that_refuses_the_boot_program_ends_the_installation(tmp_path, packages):
    cd = make_cd(tmp_path / "cd.iso", packages.values())
    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    conf = tmp_path / "first-sector.conf"
    conf.write_text('[inject-error]\nevent = "none"\niotype = "write"\nerrno = "5"\nsector = "0"\n')
    with boot(tmp_path, type_text="cdrom\n", disks=[(f"blkdebug:{conf}:{disk}", "ide")], cdrom=cd, limit=300) as vm:
        answer_menu(vm, "i")
        log = ends_waiting_for_enter(vm, "\nFATAL ERROR: could not write the boot program", timeout=120)
    # The cause first, and nothing of the disk was prepared.
    assert "could not write MBR: Input/output error" in log.split("FATAL ERROR")[0]
    assert "Formatting" not in log and "Software installed." not in log
