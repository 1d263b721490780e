# Network installations in a VM: a medium with no packages and no disk
# drivers, the machine's e1000 card on a tap device inside a network
# namespace of the test's own, where install-server answers. The driver
# exchange brings the disk drivers (the kernel's modules in the installer's
# list paths, as one driver package), then the packages and scripts arrive;
# the server's TERM ends the run with the restart. A blank machine boots
# the medium itself from the server (PXE through dnsmasq). The namespace,
# its tap device and the server are vm.bootnetwork's.

import io
import subprocess

import pytest

from host.build import INSTALL_SERVER, INSTALLER, RENAMING_SERVER, TPK
from host.packages import build_package
from installed import LARGE_DISK_MB, Installed
from media.driverpackage import make_drivers
from media.initramfs import build_initramfs
from media.kernel import debian_kernel
from media.modules import MEDIUM_LISTS
from runs import ends_waiting_for_enter
from tests.demo.target_disk import check_first_start, prepare_disk
from testmedia import KILN_PROBE, standard_packages
from vm import make_disk
from vm.bootnetwork import BootNetwork

SCRIPT = b"/system identity set name=lab01\n"


@pytest.fixture(scope="module")
def kernel():
    return debian_kernel()


@pytest.fixture(scope="module")
def served(tmp_path_factory, kernel):
    folder = tmp_path_factory.mktemp("served")
    drivers = folder / "drivers"
    drivers.mkdir()
    # The package `mkmedia drivers` makes, named after the kernel release.
    make_drivers(drivers / f"{kernel.release}.tpk", kernel, TPK, log=io.StringIO())
    script = folder / "setup.scr"
    script.write_bytes(SCRIPT)
    empty = folder / "empty.scr"
    empty.write_bytes(b"")
    initrd = build_initramfs(folder / "net-initrd.img", INSTALLER, kernel, type_text="net\n", lists=MEDIUM_LISTS["net"])
    return {"drivers": drivers, "packages": standard_packages(folder), "script": script, "empty": empty,
            "initrd": initrd}


def network_run(tmp_path, kernel, served, disk, files, *options, limit=400, blank=False, server=INSTALL_SERVER, fatal=None):
    """One installation from install-server; the console log and the server's.
    A blank machine has no kernel given: its firmware boots from the network.
    A run expected to fail ends in the fatal line and waits for Enter; the
    server, which never saw the end, has no log then."""
    tmp_path.mkdir(exist_ok=True)
    with BootNetwork(tag="vi") as network:
        boot = dict(kernel=kernel.bzimage, initrd=served["initrd"]) if blank else {}
        network.serve(files, served["drivers"], tmp_path / "server.log", options=options, server=server, **boot)
        if blank:
            machine = network.machine(None, None, disks=[disk], boot="n", limit=limit, log_dir=tmp_path)
        else:
            machine = network.machine(kernel, served["initrd"], disks=[disk], args=["ipv6.disable=1"], limit=limit,
                                      log_dir=tmp_path)
        with machine as vm:
            if fatal:
                return ends_waiting_for_enter(vm, fatal, timeout=limit), None
            vm.expect("Software installed.", timeout=limit)
            log = vm.wait_exit(timeout=60)
        return log, network.server_log(must_end=True)


def installed_after_failure(disk):
    """The disk after a run that failed once packages were in: it restarts
    with the data partition still mounted, whose journal holds the installed
    package's last records."""
    installed = Installed(disk)
    with installed.disk.attached(installed.data, read_only=False) as device:
        subprocess.run(["e2fsck", "-fy", device], capture_output=True, check=False)
    installed.check_clean()
    return installed


def test_install_from_the_server_then_again_keeping_the_configuration(tmp_path, kernel, served):
    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    packages = list(served["packages"].values())
    log, server_log = network_run(tmp_path / "first", kernel, served, disk, packages + [served["script"], served["empty"]])
    for line in ("mac-address: 52:54:00:12:34:56", "Retrieving drivers...", "Loading drivers", "disk label: Quorvane",
                 "Writing configuration...", "Software installed."):
        assert line in log
    assert "FATAL ERROR" not in log
    assert "Found server at" in log
    assert f"drivers offered for kernel release {kernel.release}" in server_log
    assert "Quorvane finished 5 files" in server_log
    installed = Installed(disk)
    installed.check_clean()
    assert set(installed.packages()) == {"system", "ppp", "dhcp"}
    assert installed.read("/setup.scr") == SCRIPT
    assert installed.read("/kiln-ran") == b"/bin/kiln\nkiln\n"
    # A script arrived, so the new system keeps it rather than resetting.
    assert not installed.exists("/rw/RESET") and not installed.exists("/empty.scr")

    # Kept by the offer, the old configuration stays; no script, no reset.
    installed.edit('mkdir -p "$1/rw/store"; echo kept > "$1/rw/store/config"')
    log, _ = network_run(tmp_path / "second", kernel, served, disk, packages, "--keep")
    assert "Software installed." in log
    installed = Installed(disk)
    installed.check_clean()
    assert installed.read("/rw/store/config") == b"kept\n"
    assert not installed.exists("/rw/RESET")


def test_without_script_or_keep_the_new_system_resets(tmp_path, kernel, served):
    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    log, _ = network_run(tmp_path, kernel, served, disk, [served["packages"]["system"]])
    assert "Software installed." in log
    installed = Installed(disk)
    assert installed.read("/rw/RESET") == b". /tern/lib/reset/reset"


def test_a_script_name_with_a_nul_is_a_broken_connection_and_writes_nothing(tmp_path, kernel, served):
    # Cut at its NUL, the name would be the system's own loader, which the
    # finishing step runs as root.
    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    files = [served["packages"]["system"], served["script"]]
    log, _ = network_run(tmp_path, kernel, served, disk, files, "--rename", "1=bin/kiln\\0.scr", server=RENAMING_SERVER,
                         fatal="\nFATAL ERROR: bad network connection")
    assert "installed system-6.50" in log
    assert "Writing configuration..." not in log and "Software installed." not in log
    installed = installed_after_failure(disk)
    assert installed.read("/bin/kiln") == KILN_PROBE.read_bytes()
    assert not installed.exists("/kiln-ran")


def test_a_script_never_lands_through_a_link_of_the_kept_configuration(tmp_path, kernel, served):
    # The old system's store, kept by the offer, brings its links along; this
    # one points at the loader that the finishing step runs as root.
    disk = prepare_disk(tmp_path / "disk.img", LARGE_DISK_MB, [served["packages"]["system"]])
    Installed(disk).edit('mkdir -p "$1/rw/store"; ln -s ../../bin/kiln "$1/rw/store/k.scr"; '
                         'echo kept > "$1/rw/store/config"')
    files = [served["packages"]["system"], served["script"]]
    log, _ = network_run(tmp_path / "run", kernel, served, disk, files, "--keep", "--rename", "1=rw/store/k.scr",
                         server=RENAMING_SERVER, fatal="\nFATAL ERROR: couldn't make a file")
    assert "/flash/rw/store/k.scr: Too many levels of symbolic links" in log
    installed = installed_after_failure(disk)
    assert installed.read("/bin/kiln") == KILN_PROBE.read_bytes()
    assert installed.read("/rw/store/config") == b"kept\n"


def test_blank_machine_boots_from_the_server_and_installs(tmp_path, kernel, served, demo_system):
    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    # The demo's system, whose kiln sets up EXTLINUX: the disk then starts alone.
    files = [demo_system, served["packages"]["ppp"], served["script"]]
    log, server_log = network_run(tmp_path, kernel, served, disk, files, blank=True)
    assert "PXELINUX" in log and "Retrieving drivers..." in log and "Software installed." in log
    assert "Quorvane finished 3 files" in server_log
    installed = Installed(disk)
    installed.check_clean()
    assert set(installed.packages()) == {"system", "ppp"}
    assert installed.read("/setup.scr") == SCRIPT
    print(f"installed disk: banner {check_first_start(disk):.1f} s after power-on")


def test_a_refused_package_is_named_and_the_run_waits_without_ending_the_exchange(tmp_path, kernel, served):
    disk = make_disk(tmp_path / "disk.img", LARGE_DISK_MB)
    lonely = build_package(tmp_path, "lonely", depends=["absent"])
    files = [served["packages"]["system"], lonely, served["packages"]["ppp"]]
    log, _ = network_run(tmp_path, kernel, served, disk, files, fatal="ERROR: not installed: lonely-6.50")
    assert "installed ppp-6.50" in log and "Software installed." not in log
    installed = Installed(disk)
    installed.check_clean()
    assert set(installed.packages()) == {"system", "ppp"}
