"""Small signed packages for the tests and the benchmarks, made by the
build's own tpk."""

import pathlib
import subprocess
import tempfile

from host.build import TPK


def build_package(folder, name, files=None, version="6.50", depends=(), description=None, key=None,
                  file_name=None):
    """Writes the package NAME into folder as NAME.tpk (or file_name) and
    returns its path. files maps a path in the installed tree to its bytes
    or text, or to (bytes, mode); by default one small file. Signed with
    key, else with tpk's default, the build's development key."""
    out = pathlib.Path(folder) / (file_name or f"{name}.tpk")
    with tempfile.TemporaryDirectory(prefix="package-") as tree:
        for path, content in (files or {"hello": b"hello\n"}).items():
            data, mode = content if isinstance(content, tuple) else (content, 0o644)
            target = pathlib.Path(tree) / path.lstrip("/")
            target.parent.mkdir(parents=True, exist_ok=True)
            target.write_bytes(data.encode() if isinstance(data, str) else data)
            target.chmod(mode)
        command = [str(TPK), "build", "--out", str(out), "--name", name, "--version", version,
                   "--description", description or f"the {name} package"]
        for reference in depends:
            command += ["--depends", reference]
        if key is not None:
            command += ["--key", str(key)]
        result = subprocess.run(command + [tree], capture_output=True, text=True)
    if result.returncode != 0:
        raise RuntimeError(f"tpk build {name}: {result.stderr}")
    return out
