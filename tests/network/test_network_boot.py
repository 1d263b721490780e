"""install-server --pxe in a namespace of its own, asked from a second one
over a veth pair: its DHCP answers only machines asking for a network boot
and hands them no router or name server, its TFTP listens on the served
interface alone and serves the boot files but not the leases."""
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
mac = bytes.fromhex("02aabbccdd01")
packet = struct.pack("!BBBBIHH4s4s4s4s16s64s128s", 1, 1, 6, 0, 0x1234abcd, 0, 0x8000, bytes(4), bytes(4), bytes(4),
                     bytes(4), mac, bytes(64), bytes(128))
options = b"\x63\x82\x53\x63" + b"\x35\x01\x01"
if vendor:
    options += b"\x3c" + bytes([len(vendor)]) + vendor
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
"""


def start_server(lab, server, tmp_path, content):
    kernel = tmp_path / "vmlinuz"
    kernel.write_bytes(b"kernel")
    initrd = tmp_path / "initrd.img"
    initrd.write_bytes(b"initrd")
    lab.ip(server, "addr", "add", f"{SERVER_ADDRESS}/24", "dev", "srv0")
    process = lab.start(server, INSTALL_SERVER, "--interface", "srv0", "--drivers", content["drivers"], "--plain",
                        "--pxe", "--pxe-kernel", kernel, "--pxe-initrd", initrd, *content["files"])
    for _ in range(100):
        listening = subprocess.run(lab.command(server, "ss", "-uln"), capture_output=True, text=True).stdout
        if ":69 " in listening and ":67 " in listening:
            return process, listening
        time.sleep(0.1)
    raise AssertionError("dnsmasq did not start listening:\n" + netns.output(process, 5))


def ask(lab, client, vendor):
    result = subprocess.run(lab.command(client, "/usr/bin/python3", "-c", ASK, vendor), capture_output=True,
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
