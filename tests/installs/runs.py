"""Driving the installer's console through whole runs of its flows."""

from vm import boot
from vm.menu import MENU, answer_menu


def ends_waiting_for_enter(vm, text, timeout=120):
    """The flow's last line, then the prompt; nothing restarts before Enter,
    and Enter restarts. Returns the whole console log."""
    vm.expect(text, timeout=timeout)
    vm.expect("Press ENTER to reboot", timeout=30)
    vm.quiet_for(1, forbidden="Rebooting...")
    vm.send("\n")
    vm.expect("Rebooting...")
    return vm.wait_exit()


def cdrom_run(workdir, disk, cd, keys, keep="n", go="y", limit=400):
    """A whole CD-ROM run, which always waits for Enter at its end; returns
    the console log."""
    workdir.mkdir(exist_ok=True)
    with boot(workdir, type_text="cdrom\n", disks=[disk], cdrom=cd, limit=limit) as vm:
        answer_menu(vm, keys, keep, go)
        return ends_waiting_for_enter(vm, "", timeout=limit)


def hard_disk_run(workdir, disks, keys=None, limit=400):
    """A successful hard-disk run: keys for the menu when it shows, then the
    restart without waiting for Enter. Returns the console log."""
    with boot(workdir, args=["-hdd-install"], disks=disks, limit=limit) as vm:
        if keys is not None:
            vm.expect(MENU, timeout=120)
            vm.send(keys)
        vm.expect("Software installed.", timeout=limit)
        vm.expect("Rebooting...", timeout=30)
        log = vm.wait_exit()
    assert "Press ENTER to reboot" not in log and "FATAL ERROR" not in log
    return log
