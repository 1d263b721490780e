import os
import pathlib
import sys

import pytest

sys.path.insert(0, os.environ.get("PROJECT_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2])))
# The demo's disk helpers: the system that starts, and the check of its
# first start against the disk read on the host.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "demo"))
pytest.register_assert_rewrite("target_disk")
import target_disk  # noqa: E402


@pytest.fixture(scope="session")
def demo_system(tmp_path_factory):
    """The demo's "system" package, whose kiln installs EXTLINUX, so that
    the installed disk starts on its own."""
    return target_disk.demo_system(tmp_path_factory.mktemp("demo"))
