"""kiln refuses to work anywhere but in the root of a router system: run by
mistake elsewhere it must not touch that machine's boot sectors. Checked in
an empty root of its own (a private mount namespace and chroot), where even
a kiln that went on would find nothing to run."""

import os
import shutil
import subprocess

import pytest

from host.build import BUILD

KILN = BUILD / "demo" / "system" / "kiln"

pytestmark = pytest.mark.skipif(os.geteuid() != 0, reason="chroot needs root")


@pytest.mark.parametrize("arguments, code, says", [
    ([], 2, "usage: kiln kiln"),
    (["install"], 2, "usage: kiln kiln"),
    (["kiln"], 1, "kiln: FAILED: no /var/pdb, so this is not a router system"),
])
def test_kiln_outside_a_router_system_does_nothing(tmp_path, arguments, code, says):
    root = tmp_path / "root"
    (root / "bin").mkdir(parents=True)
    shutil.copy(KILN, root / "bin" / "kiln")
    result = subprocess.run(["unshare", "--mount", "--propagation", "private", "chroot", str(root), "/bin/kiln",
                             *arguments], capture_output=True, text=True)
    assert result.returncode == code
    assert says in result.stdout + result.stderr
    assert sorted(os.listdir(root)) == ["bin"]
