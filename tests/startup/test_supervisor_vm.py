# Started under a name containing "init", the installer forks: the first
# process is only the supervisor, whose SIGINT disposition is the default,
# which the kernel never delivers to init. So the Ctrl-Alt-Delete that takes
# the abort path when the installer is the first process itself
# (test_abort_vm) does nothing here, in the middle of the same flow.

import pytest

from test_cdrom_drivers_vm import empty_cd
from vm import CTRL_ALT_DEL_SENDS_SIGINT, boot


@pytest.mark.parametrize("name", ["init", "sbin/init"])
def test_under_init_the_first_process_is_only_the_supervisor(tmp_path, name):
    with boot(tmp_path, type_text="cdrom\n", init_names=(name,), cdrom=empty_cd(tmp_path / "cd.iso"),
              args=[f"rdinit=/{name}", CTRL_ALT_DEL_SENDS_SIGINT]) as vm:
        vm.expect("Looking for harddrives...")
        vm.expect("..")
        vm.send_ctrl_alt_delete()
        vm.quiet_for(2, forbidden="aborted")
