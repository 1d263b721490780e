# The abort path. The serial line is not the installer's controlling
# terminal, so Ctrl-C there raises no signal. The kernel itself sends SIGINT
# to the first process when Ctrl-Alt-Delete is pressed on the keyboard and
# its ctrl-alt-del setting is 0 (set on the kernel command line). The tests
# press those keys on the VM's PS/2 keyboard, with the installer started
# under a name without "init", so that it is the first process itself.

from test_cdrom_drivers_vm import empty_cd
from vm import CTRL_ALT_DEL_SENDS_SIGINT, boot


def start_cdrom_without_disk(vm):
    vm.expect("Looking for harddrives...")
    # Drive discovery now probes for 20 seconds: the flow is running.
    vm.expect("..")


def test_interrupt_aborts_a_running_flow(tmp_path):
    with boot(tmp_path, type_text="cdrom\n", init_names=("installer",), cdrom=empty_cd(tmp_path / "cd.iso"),
              args=["rdinit=/installer", CTRL_ALT_DEL_SENDS_SIGINT]) as vm:
        start_cdrom_without_disk(vm)
        vm.send_ctrl_alt_delete()
        vm.expect("\n\nInstallation aborted\nPress ENTER to reboot\n".replace("\n", "\r\r\n"), timeout=10)
        vm.quiet_for(1.5, forbidden="no harddrives found")
        vm.send("\n")
        log = vm.wait_exit(timeout=20)
    # The abort path restarts straight away, and the interrupted flow never went on.
    after = log.split("Installation aborted", 1)[1]
    assert "Rebooting..." not in after
    assert "FATAL ERROR" not in log


def test_interrupt_after_the_flow_finished_does_nothing(tmp_path):
    with boot(tmp_path, type_text=None, init_names=("installer",), lists=(),
              args=["rdinit=/installer", CTRL_ALT_DEL_SENDS_SIGINT]) as vm:
        vm.expect("Press ENTER to reboot")
        vm.send_ctrl_alt_delete()
        vm.quiet_for(1.5, forbidden="aborted")
        vm.send("\n")
        vm.expect("Rebooting...")
        log = vm.wait_exit()
    assert "Installation aborted" not in log
