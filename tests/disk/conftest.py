import os
import pathlib
import sys
import tempfile

import pytest

sys.path.insert(0, os.environ.get("PROJECT_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2])))


@pytest.fixture
def workdir():
    with tempfile.TemporaryDirectory() as path:
        yield path
