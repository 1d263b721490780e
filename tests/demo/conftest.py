import os
import pathlib
import sys

import pytest

sys.path.insert(0, os.environ.get("PROJECT_SOURCE_DIR", str(pathlib.Path(__file__).resolve().parents[2])))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
# Its checks of the first start report through pytest's assertions.
pytest.register_assert_rewrite("target_disk")
