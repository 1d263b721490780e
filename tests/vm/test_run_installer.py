# vm/run-installer as a user runs it: options it refuses at once, the
# network card it gives QEMU, and a blank machine installed from the
# network inside a namespace of the harness's own, which is gone afterwards.

import re
import subprocess

import pytest

import vm
from host import netns
from host.build import SOURCE
from host.packages import build_package
from vm.machine import network_card

RUN_INSTALLER = SOURCE / "vm" / "run-installer"


def run_installer(*args, timeout=60):
    return subprocess.run([str(RUN_INSTALLER), *map(str, args)], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout)


def namespaces():
    return subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, check=True).stdout


@pytest.mark.parametrize("nic, netdev, expected", [
    (None, None, ["-nic", "none"]),
    ("e1000", None, ["-device", "e1000"]),
    # The form the help shows: the card is joined to the backend.
    ("e1000", "tap,ifname=tap0,script=no", ["-netdev", "tap,id=n0,ifname=tap0,script=no", "-device", "e1000,netdev=n0"]),
    ("e1000", "tap,id=x,ifname=tap0", ["-netdev", "tap,id=x,ifname=tap0", "-device", "e1000,netdev=x"]),
    (None, "tap,id=x,ifname=tap0", ["-netdev", "tap,id=x,ifname=tap0", "-device", "e1000,netdev=x"]),
    ("e1000,netdev=n0", "tap,id=n0,ifname=tap0", ["-netdev", "tap,id=n0,ifname=tap0", "-device", "e1000,netdev=n0"]),
    ("rtl8139,mac=52:54:00:00:00:07", "tap,ifname=t1", ["-netdev", "tap,id=n0,ifname=t1",
                                                       "-device", "rtl8139,mac=52:54:00:00:00:07,netdev=n0"]),
])
def test_the_card_is_joined_to_its_backend(nic, netdev, expected):
    assert network_card(nic, netdev) == expected


def test_a_card_on_a_tap_device_comes_up_in_the_guest(tmp_path):
    # The documented --nic/--netdev form, on a tap device of a namespace of
    # the test's own: QEMU starts (no "has no peer") and the installer of a
    # net medium finds the card.
    lab = netns.Lab("vr")
    try:
        namespace = lab.namespace("n")
        lab.tap(namespace, "tap0", "10.209.0.1/24")
        machine = vm.boot(tmp_path, type_text="net\n", nic="e1000", netdev="tap,ifname=tap0,script=no,downscript=no",
                          limit=240, log_dir=tmp_path)
        machine.command = lab.command(namespace, *machine.command)
        with machine:
            machine.expect("mac-address: 52:54:00:12:34:56", timeout=200)
    finally:
        lab.close()


@pytest.mark.parametrize("args, message", [
    (["--boot", "cd"], "--boot cd needs --cdrom ISO"),
    (["--boot", "disk"], "--boot disk needs --disk IMAGE"),
    (["--boot", "cd", "--cdrom", "/nonexistent.iso"], "/nonexistent.iso: no such file"),
    (["--boot", "net"], "--boot net needs either --serve FILE..."),
    (["--boot", "net", "--netns", "x", "--nic", "e1000"], "leave out --nic and --netdev"),
    (["--serve", "/etc/hostname"], "are for --boot net"),
    (["--boot", "net", "--netns", "no-such-namespace-here"], "there is no network namespace 'no-such-namespace-here'"),
])
def test_refused_at_once(args, message):
    result = run_installer(*args, timeout=30)
    assert result.returncode in (1, 2), result
    assert message in result.stderr, result.stderr


def test_a_tap_device_made_in_a_named_namespace_goes_again(tmp_path):
    lab = netns.Lab("vr")
    try:
        namespace = lab.namespace("n")
        lab.bridge(namespace, "br0")
        disk = vm.make_disk(tmp_path / "disk.img", 16)
        # Nothing serves there, so the machine only runs out its limit.
        result = run_installer("--boot", "net", "--netns", namespace, "--bridge", "br0", "--tap", "tap7",
                               "--disk", disk, "--limit", "5", timeout=60)
        assert result.returncode == 1
        assert "ran over its limit of 5 s" in result.stdout
        links = lab.ip(namespace, "-o", "link", "show").stdout
        assert "br0" in links and "tap7" not in links
    finally:
        lab.close()


def test_a_blank_machine_installs_from_the_harness_own_server(tmp_path):
    package = build_package(tmp_path, "system", {"etc/motd": "hello\n"})
    script = tmp_path / "lab01.scr"
    script.write_bytes(b"/system identity set name=lab01\n")
    disk = vm.make_disk(tmp_path / "disk.img", 256)
    result = run_installer("--boot", "net", "--disk", disk, "--limit", "400", "--serve", package, script, timeout=600)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr
    assert "Software installed." in result.stdout
    # The server's own account of it is printed when the machine has ended.
    assert "[install-server]" in result.stdout and "finished 2 files" in result.stdout
    image = vm.DiskImage(disk)
    assert image.read_file(2, "lab01.scr") == script.read_bytes()
    assert image.read_file(2, "etc/motd") == b"hello\n"
    assert all(image.fsck(number)[0] == 0 for number in (1, 2))
    # Nothing of the network is left behind.
    namespace = re.search(r"install-server serves in namespace (\S+) ", result.stdout).group(1)
    assert namespace not in namespaces().split()
