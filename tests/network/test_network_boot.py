"""install-server --pxe in a namespace of its own, asked from a second one
over a veth pair: its DHCP answers only machines asking for a network boot
and hands them no router or name server, its TFTP listens on the served
interface alone and serves the boot files but not the leases. Its events
reach the server's log and page, and it ends with the server however the
server ends."""
import json
import os
import signal
import subprocess
import time

from host import netns
from host.build import INSTALL_SERVER
from test_install_server import content, lab, pair  # noqa: F401  (fixtures)

SERVER_ADDRESS = "10.204.0.1"
PXE_VENDOR = b"PXEClient:Arch:00000:UNDI:002001"
ASK = r"""
import socket, struct, sys
vendor = sys.argv[1].encode()
arch = sys.argv[2] if len(sys.argv) > 2 else ""
mac = bytes.fromhex("02aabbccdd01")
packet = struct.pack("!BBBBIHH4s4s4s4s16s64s128s", 1, 1, 6, 0, 0x1234abcd, 0, 0x8000, bytes(4), bytes(4), bytes(4),
                     bytes(4), mac, bytes(64), bytes(128))
options = b"\x63\x82\x53\x63" + b"\x35\x01\x01"
if vendor:
    options += b"\x3c" + bytes([len(vendor)]) + vendor
if arch:
    options += b"\x5d\x02" + struct.pack("!H", int(arch))
options += b"\xff"
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
s.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"cli0")
s.bind(("0.0.0.0", 68))
s.settimeout(4)
s.sendto(packet + options, ("255.255.255.255", 67))
try:
    reply, _ = s.recvfrom(4096)
except socket.timeout:
    print("none")
    sys.exit(0)
codes = []
at = 240
while at < len(reply) and reply[at] != 255:
    if reply[at] == 0:
        at += 1
        continue
    codes.append(str(reply[at]))
    at += 2 + reply[at + 1]
print("offer " + " ".join(codes))
print("file " + reply[108:236].split(b"\0")[0].decode())
"""


def start_server(lab, server, tmp_path, content, *extra):
    kernel = tmp_path / "vmlinuz"
    kernel.write_bytes(b"kernel")
    initrd = tmp_path / "initrd.img"
    initrd.write_bytes(b"initrd")
    if f"{SERVER_ADDRESS}/24" not in lab.ip(server, "addr", "show", "dev", "srv0").stdout:
        lab.ip(server, "addr", "add", f"{SERVER_ADDRESS}/24", "dev", "srv0")
    process = lab.start(server, INSTALL_SERVER, "--interface", "srv0", "--drivers", content["drivers"], "--plain",
                        "--pxe", "--pxe-kernel", kernel, "--pxe-initrd", initrd, *extra, *content["files"])
    for _ in range(100):
        listening = subprocess.run(lab.command(server, "ss", "-uln"), capture_output=True, text=True).stdout
        if ":69 " in listening and ":67 " in listening:
            return process, listening
        time.sleep(0.1)
    raise AssertionError("dnsmasq did not start listening:\n" + netns.output(process, 5))


def ask(lab, client, vendor, arch=None):
    """A DHCP discover from the client's cli0, with the vendor class and the
    client architecture (option 93) when given: "none", or "offer CODES" and
    "file NAME" (the boot file) on a second line."""
    words = [vendor] + ([str(arch)] if arch is not None else [])
    result = subprocess.run(lab.command(client, "/usr/bin/python3", "-c", ASK, *words), capture_output=True,
                            text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


def test_network_boot_answers_only_network_boots_on_its_own_interface(lab, tmp_path, content):  # noqa: F811
    server, client = pair(lab)
    lab.ip(server, "link", "set", "dev", "lo", "up")
    _, listening = start_server(lab, server, tmp_path, content)
    tftp = [line for line in listening.splitlines() if ":69 " in line]
    # Its IPv4 address, and the interface's own IPv6 link-local address once
    # that has come up: nothing but the served interface.
    assert tftp and all(SERVER_ADDRESS in line or "%srv0:69 " in line for line in tftp), listening
    assert any(SERVER_ADDRESS in line for line in tftp), listening

    assert ask(lab, client, "") == "none"
    offer = ask(lab, client, PXE_VENDOR.decode())
    assert offer.startswith("offer "), offer
    codes = offer.split()[1:]
    assert "3" not in codes and "6" not in codes, offer  # no router, no name server

    lab.ip(client, "addr", "add", "10.204.0.2/24", "dev", "cli0")
    fetched = tmp_path / "fetched"
    for name, served in (("pxelinux.cfg/default", True), ("leases", False), ("../leases", False),
                         ("dnsmasq.conf", False)):
        fetched.unlink(missing_ok=True)
        # The port is given: a minimal system has no service names to look "tftp" up in.
        result = subprocess.run(lab.command(client, "atftp", "--get", "--remote-file", name, "--local-file", fetched,
                                            SERVER_ADDRESS, "69"), capture_output=True, text=True, timeout=30)
        got = result.returncode == 0 and fetched.exists() and fetched.stat().st_size > 0
        assert got == served, f"{name}: {result.stdout}{result.stderr}"
        if served:
            assert b"APPEND" in fetched.read_bytes()


def test_uefi_clients_are_given_shim_and_every_other_client_pxelinux(lab, tmp_path, content):  # noqa: F811
    # A client names its firmware in option 93 (RFC 4578): x86-64 UEFI sends
    # 7, some firmware 9; a BIOS sends 0, an old ROM nothing.
    server, client = pair(lab)
    start_server(lab, server, tmp_path, content)
    for arch, loader in ((None, "pxelinux.0"), (0, "pxelinux.0"), (7, "bootx64.efi"), (9, "bootx64.efi")):
        vendor = f"PXEClient:Arch:{arch or 0:05}:UNDI:003000"
        offer = ask(lab, client, vendor, arch)
        assert f"file {loader}" in offer.splitlines(), (arch, offer)


def dnsmasq_of(folder):
    """The pids of the dnsmasq processes serving from the boot folder."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if words[0].endswith(b"dnsmasq") and f"--conf-file={folder}/dnsmasq.conf".encode() in words:
            found.append(int(pid))
    return found


def boot_folder(process):
    line = netns.wait_for_line(process, "TFTP root is", 20)[-1]
    return line.split("TFTP root is ")[1].split()[0].rsplit("/tftp", 1)[0]


def test_dnsmasq_events_reach_the_log_and_the_page(lab, tmp_path, content):  # noqa: F811
    server, client = pair(lab)
    process, _ = start_server(lab, server, tmp_path, content, "--status", "8080")
    assert ask(lab, client, PXE_VENDOR.decode()).startswith("offer ")
    lines = netns.wait_for_line(process, "DHCPOFFER(srv0)", 20)
    status = json.loads(subprocess.run(lab.command(server, "curl", "-sf", "http://127.0.0.1:8080/status.json"),
                                       capture_output=True, text=True, timeout=30).stdout)
    process.send_signal(signal.SIGINT)
    assert "dnsmasq: " in lines[-1] and "02:aa:bb:cc:dd:01" in lines[-1]
    assert any("DHCPOFFER(srv0)" in event["text"] and "02:aa:bb:cc:dd:01" in event["text"]
               for event in status["server"]["boot_events"]), status


def test_dnsmasq_ends_with_a_killed_server_and_its_folder_goes(lab, tmp_path, content):  # noqa: F811
    server, client = pair(lab)
    process, _ = start_server(lab, server, tmp_path, content)
    folder = boot_folder(process)
    assert dnsmasq_of(folder) and os.path.isdir(folder)
    process.kill()
    process.wait(10)
    deadline = time.monotonic() + 10
    while (dnsmasq_of(folder) or os.path.exists(folder)) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not dnsmasq_of(folder) and not os.path.exists(folder)
    # Nothing is left to refuse a second server, and no TFTP answers until it runs.
    again, _ = start_server(lab, server, tmp_path, content)
    assert boot_folder(again) != folder


def test_a_dnsmasq_of_another_server_on_the_interface_is_refused(lab, tmp_path, content):  # noqa: F811
    server, client = pair(lab)
    lab.ip(server, "addr", "add", f"{SERVER_ADDRESS}/24", "dev", "srv0")
    folder = f"/tmp/install-server-boot-{os.getpid()}test"
    os.makedirs(folder)
    try:
        with open(f"{folder}/dnsmasq.conf", "w") as f:
            f.write("port=0\nbind-interfaces\ninterface=srv0\npid-file=\n")
        orphan = lab.start(server, "/usr/sbin/dnsmasq", "--keep-in-foreground", f"--conf-file={folder}/dnsmasq.conf")
        deadline = time.monotonic() + 10
        while not dnsmasq_of(folder) and time.monotonic() < deadline:
            time.sleep(0.1)
        [pid] = dnsmasq_of(folder)
        kernel = tmp_path / "vmlinuz"
        kernel.write_bytes(b"kernel")
        result = subprocess.run(lab.command(server, INSTALL_SERVER, "--interface", "srv0", "--pxe", "--pxe-kernel", kernel,
                                            "--pxe-initrd", kernel, *content["files"]),
                                capture_output=True, text=True, timeout=60)
        assert result.returncode == 1
        assert f"dnsmasq (pid {pid}) of another install-server still serves srv0 from {folder}" in result.stderr
        orphan.terminate()
    finally:
        subprocess.run(["rm", "-rf", folder], check=True)
