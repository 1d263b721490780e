import tempfile

import pytest


@pytest.fixture
def workdir():
    with tempfile.TemporaryDirectory() as path:
        yield path
