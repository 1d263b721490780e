import pytest

# Its checks of the first start report through pytest's assertions.
pytest.register_assert_rewrite("tests.demo.target_disk")
