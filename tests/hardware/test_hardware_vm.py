# A representative few cells of the hardware matrix (tests/hardware/matrix.py):
# the CD on AHCI installing onto NVMe, the ISO written to a USB stick onto a
# virtio-scsi disk, and a blank machine with a virtio network card installing
# from install-server. Each installed disk then starts alone and reports.

import pytest

from tests.hardware.matrix import CELL, CELLS, REPRESENTATIVE, Media, listed_modules, run_cell


@pytest.fixture(scope="module")
def media(tmp_path_factory):
    return Media(tmp_path_factory.mktemp("media"))


@pytest.mark.parametrize("name", REPRESENTATIVE)
def test_the_cell_installs_and_its_disk_starts(name, media, tmp_path):
    result = run_cell(CELL[name], media, tmp_path / "cell")
    assert result.passed, result.details or result.failure
    print(f"{name}: found {result.found}; installed in {result.installed_after:.0f} s, "
          f"started {result.started_after:.1f} s after power-on")


def test_every_driver_of_the_matrix_is_in_the_installers_lists():
    assert {name for cell in CELLS for name in cell.drivers()} <= listed_modules()
