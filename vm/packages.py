"""Small signed packages for tests, made by the build's own tpk."""

import os
import pathlib
import subprocess
import tempfile


def tpk_path():
    build = os.environ.get("PROJECT_BINARY_DIR") or str(pathlib.Path(__file__).resolve().parent.parent / "build" / "release")
    return pathlib.Path(build) / "tools" / "tpk" / "tpk"


def build_package(out, name, version="1.0", files=None):
    """Writes the package NAME at out, holding files ({path: text}; by
    default one small file), signed with the build's key; returns out."""
    with tempfile.TemporaryDirectory(prefix="package-") as tree:
        for path, text in (files or {"hello": "hello\n"}).items():
            target = pathlib.Path(tree) / path.lstrip("/")
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_text(text)
        result = subprocess.run([str(tpk_path()), "build", "--out", str(out), "--name", name, "--version", version,
                                 tree], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"tpk build {name}: {result.stderr}")
    return pathlib.Path(out)
