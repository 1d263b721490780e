"""Every benchmark's launcher starts: its module and what it imports from
the demo, the harness and the media load, and argparse answers --help. The
benchmarks run only by hand, so nothing else notices when a module they
lean on changes under them."""

import os
import pathlib
import subprocess

import pytest

SOURCE = pathlib.Path(os.environ.get("PROJECT_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
LAUNCHERS = sorted(path for path in (SOURCE / "bench").glob("*/*")
                   if path.is_file() and os.access(path, os.X_OK) and not path.suffix)


def test_there_are_launchers():
    assert SOURCE / "bench" / "memory" / "smallest-memory" in LAUNCHERS


@pytest.mark.parametrize("launcher", LAUNCHERS, ids=lambda path: path.name)
def test_the_launcher_starts(launcher):
    result = subprocess.run([str(launcher), "--help"], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("usage: "), result.stdout
