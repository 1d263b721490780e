# A failure that leaves the installation incomplete is reported as one and
# takes the mode's failure ending; it never ends in "Software installed.".

import pytest

from installed import LARGE_DISK_MB
from testmedia import make_cd, standard_packages
from runs import answer_menu, ends_waiting_for_enter
from vm import boot, make_disk


@pytest.fixture(scope="module")
def packages(tmp_path_factory):
    return standard_packages(tmp_path_factory.mktemp("packages"))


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
