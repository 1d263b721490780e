"""install-server against routers that misbehave, each a process in a
network namespace of its own: text made to forge log lines or move a
terminal's cursor, datagrams longer than a frame, a router that stops
half-way while the server is interrupted, a flood of made-up hardware
addresses beside a real installation, and the server's own privileges."""
import json
import os
import signal
import subprocess
import time

from host import netns
from host.build import INSTALL_SERVER, NET_CLIENT
from test_install_server import RELEASE, content, digest, lab, make_package, pair  # noqa: F401  (fixtures)

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer.py")
NOBODY = 65534
CAP_NET_RAW = 1 << 13


def peer(lab, namespace, *arguments):
    return lab.start(namespace, "/usr/bin/python3", PEER, "cli0", *arguments)


def peer_pair(lab):
    server, client = pair(lab)
    # The peer is a plain UDP socket: its interface needs an address to take broadcasts in.
    lab.ip(client, "addr", "add", "10.77.0.2/24", "dev", "cli0")
    return server, client


def proc_status(pid):
    with open(f"/proc/{pid}/status") as f:
        return dict(line.rstrip("\n").split(":\t", 1) for line in f if ":\t" in line)


def test_every_byte_a_router_sends_is_escaped_in_the_log_and_the_json(lab, tmp_path, content):  # noqa: F811
    server_ns, client_ns = peer_pair(lab)
    server = lab.start(server_ns, INSTALL_SERVER, "--interface", "srv0", "--drivers", content["drivers"], "--plain",
                       "--status", "8080", *content["files"])
    netns.wait_for_line(server, "status page on", 20)
    forged = r"6.1\n12:00:00 02:00:00:00:00:99 lab1 finished 3 files"
    assert "sent" in netns.output(peer(lab, client_ns, "release", "own", forged), 30)
    label = r"lab\x1b[2J\x1b[31mred\\"
    offered = netns.output(peer(lab, client_ns, "discover", "own", label, "--version", "6.50\x07beta"), 30)
    assert offered.startswith("offer"), offered
    status = json.loads(subprocess.run(lab.command(server_ns, "curl", "-sf", "http://127.0.0.1:8080/status.json"),
                                       capture_output=True, text=True, timeout=30).stdout)
    page = subprocess.run(lab.command(server_ns, "curl", "-sf", "http://127.0.0.1:8080/"), capture_output=True,
                          text=True, timeout=30).stdout
    server.send_signal(signal.SIGINT)
    log = netns.output(server, 30)
    lines = log.splitlines()
    # The forged line is part of the refusal's line, escaped; no line starts with it.
    assert not [line for line in lines if line.startswith("12:00:00 02:00:00:00:00:99")], log
    assert "no driver package for kernel release 6.1\\x0A12:00:00 02:00:00:00:00:99 lab1 finished 3 files" in log
    assert "\x1b" not in log and "\x07" not in log
    assert "lab\\x1B[2J\\x1B[31mred\\\\ offered an installation (installer 6.50\\x07beta)" in log
    router = status["routers"][0]
    assert router["label"] == "lab\x1b[2J\x1b[31mred\\" and router["version"] == "6.50\x07beta"
    assert "\x1b" not in page and "lab\\x1B[2J\\x1B[31mred\\\\" in page


def test_a_datagram_longer_than_a_frame_is_dropped_not_cut(lab, tmp_path, content):  # noqa: F811
    server_ns, client_ns = peer_pair(lab)
    server = lab.start(server_ns, INSTALL_SERVER, "--interface", "srv0", "--plain", "--status", "8080",
                       *content["files"])
    netns.wait_for_line(server, "status page on", 20)
    assert netns.output(peer(lab, client_ns, "oversize", "own"), 30).split("\n")[:2] == ["5096 silent", "4096 answered"]
    metrics = subprocess.run(lab.command(server_ns, "curl", "-sf", "http://127.0.0.1:8080/metrics"),
                             capture_output=True, text=True, timeout=30).stdout
    assert 'install_server_ignored_datagrams_total{reason="too_long"} 1' in metrics


def test_a_stop_signal_with_unfinished_routers_fails_and_counts_them(lab, tmp_path, content):  # noqa: F811
    server_ns, client_ns = peer_pair(lab)
    receipts = tmp_path / "receipts"
    server = lab.start(server_ns, INSTALL_SERVER, "--interface", "srv0", "--plain", "--receipts", receipts,
                       *content["files"])
    netns.wait_for_line(server, "serving on", 20)
    stalled = peer(lab, client_ns, "stall", "own", "lab5")
    netns.wait_for_line(stalled, "stalled", 30)
    server.send_signal(signal.SIGTERM)
    log = netns.output(server, 30)
    assert server.returncode == 1, log
    assert "stopped with 1 unfinished router" in log and "lab5 interrupted 0 files" in log, log
    [receipt] = [json.loads(path.read_text()) for path in receipts.iterdir()]
    assert receipt["result"] == "interrupted" and receipt["label"] == "lab5" and receipt["files"] == []


def test_the_server_runs_as_nobody_with_only_the_packet_capability(lab, tmp_path, content):  # noqa: F811
    server_ns, client_ns = pair(lab)
    receipts = tmp_path / "receipts"
    server = lab.start(server_ns, INSTALL_SERVER, "--interface", "srv0", "--drivers", content["drivers"], "--plain",
                       "--receipts", receipts, "--exit-after", "1", *content["files"])
    netns.wait_for_line(server, "serving on", 20)
    status = proc_status(server.pid)
    assert status["Uid"].split() == [str(NOBODY)] * 4 and status["Gid"].split()[0] == str(NOBODY)
    assert int(status["CapEff"], 16) == CAP_NET_RAW and int(status["CapPrm"], 16) == CAP_NET_RAW
    assert int(status["CapBnd"], 16) == CAP_NET_RAW and int(status["CapInh"], 16) == 0
    assert status["NoNewPrivs"].strip() == "1"
    out = tmp_path / "out"
    out.mkdir()
    router = lab.start(client_ns, NET_CLIENT, "--out", out, "--release", RELEASE, "--label", "lab1")
    assert netns.output(router, 60).endswith("terminated\n")
    assert netns.output(server, 30) and server.returncode == 0
    [receipt] = list(receipts.iterdir())
    assert receipt.stat().st_uid == NOBODY and json.loads(receipt.read_text())["result"] == "finished"


def test_a_flood_of_made_up_addresses_leaves_memory_bounded_while_a_router_installs(lab, tmp_path, content):  # noqa: F811
    hub = lab.namespace("hub")
    lab.bridge(hub, "br0")
    real, flooder = lab.namespace("real"), lab.namespace("flood")
    for index, namespace in enumerate((real, flooder)):
        lab.veth(hub, f"p{index}", namespace, "cli0")
        lab.ip(hub, "link", "set", "dev", f"p{index}", "master", "br0")
    lab.ip(flooder, "addr", "add", "10.77.0.3/24", "dev", "cli0")
    package = make_package(tmp_path, "large", 8 << 20)
    server = lab.start(hub, INSTALL_SERVER, "--interface", "br0", "--drivers", content["drivers"], "--plain",
                       package, content["files"][1])
    netns.wait_for_line(server, "serving on", 20)
    baseline = status_memory(server.pid)
    with open(f"/proc/{server.pid}/maps") as f:
        sanitized = "libasan" in f.read()
    addresses = 100000
    flood = peer(lab, flooder, "flood", str(addresses), "20000")
    out = tmp_path / "out"
    out.mkdir()
    time.sleep(1)
    router = lab.start(real, NET_CLIENT, "--out", out, "--release", RELEASE, "--label", "real1")
    text = netns.output(router, 180)
    assert text.endswith("terminated\n"), text
    assert digest(out / package.name) == digest(package)
    flooded = netns.output(flood, 180)
    assert flooded.startswith(f"flooded {addresses}"), flooded
    peak = status_memory(server.pid)
    server.send_signal(signal.SIGINT)
    log = netns.output(server, 30)
    received = next(line.split() for line in text.splitlines() if line.startswith("received"))
    rate = int(received[1]) / int(received[4])
    print(json.dumps({"addresses": addresses, "rss_before_kb": baseline, "rss_peak_kb": peak,
                      "real_router_MBps": round(rate, 1)}))
    # A sanitizer build keeps freed memory in quarantine: only the real one is measured.
    if not sanitized:
        assert peak < 64 * 1024, (baseline, peak)
    assert "real1 finished 2 files" in log


def status_memory(pid):
    """The peak resident memory of the process so far, in KB."""
    return int(proc_status(pid)["VmHWM"].split()[0])
