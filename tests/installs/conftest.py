import pytest

# The demo's disk helpers: the system that starts, and the check of its
# first start against the disk read on the host.
pytest.register_assert_rewrite("tests.demo.target_disk")
from tests.demo import target_disk  # noqa: E402


@pytest.fixture(scope="session")
def demo_system(tmp_path_factory):
    """The demo's "system" package, whose kiln installs EXTLINUX, so that
    the installed disk starts on its own."""
    return target_disk.demo_system(tmp_path_factory.mktemp("demo"))
