# The installer as init of Debian's kernel: how the mode is chosen and how a
# run ends. With no disk and no medium each mode shows itself by its own
# fatal line: the hard-disk mode finds no image, the network mode no card.

import pytest

from vm import boot

HARD_DISK = "FATAL ERROR: No hard disk found"
NETWORK = "FATAL ERROR: no network card found"
INTERNAL = "FATAL ERROR: internal error"


def test_no_mode_ends_in_internal_error_and_restarts_after_enter(tmp_path):
    # With a network card and all kernel messages shown, the card's driver
    # loads at start-up, but the kernel's words on it stay off the console
    # the installer has taken over.
    with boot(tmp_path, type_text=None, nic="e1000", quiet=False) as vm:
        before = vm.expect(INTERNAL)
        assert "Run /init as init process" in before
        assert "Intel(R) PRO/1000 Network Connection" not in before
        vm.expect("Press ENTER to reboot")
        vm.quiet_for(1, forbidden="Rebooting...")
        vm.send("x")
        vm.quiet_for(0.5, forbidden="Rebooting...")
        vm.send("\n")
        vm.expect("Rebooting...")
        log = vm.wait_exit()
    assert "ERROR: could not load module" not in log
    # The console was left in normal mode: x is echoed, and rings the bell once read.
    assert "\x07" in log.split("Press ENTER to reboot", 1)[1]


@pytest.mark.parametrize("type_text, args, expected", [
    ("net\n", ["-hdd-install"], HARD_DISK),             # the argument wins over /TYPE
    (None, ["other", "-hdd-install"], HARD_DISK),       # at any position
    ("net\ncdrom\n", ["-HDD-install", "--hdd-install"], NETWORK),  # only the exact word; only the first line counts
    ("cdrom \n", [], INTERNAL),                         # a trailing blank is another word
    ("CDROM\n", [], INTERNAL),
])
def test_mode_choice(tmp_path, type_text, args, expected):
    with boot(tmp_path, type_text=type_text, args=args, lists=()) as vm:
        vm.expect(expected, timeout=90)
        vm.expect("Press ENTER to reboot")
        vm.send("\n")
        vm.expect("Rebooting...")
        log = vm.wait_exit()
    assert log.count("FATAL ERROR") == 1
