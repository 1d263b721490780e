"""The installer's protocol code (net-client) against install-server, each in
a network namespace of its own joined by a veth pair or a bridge: the driver
exchange, discovery, the file list, termination, the server's refusals, loss
and many clients at once."""
import hashlib
import json
import os
import subprocess

import pytest

from host import netns
from host.build import BUILD, INSTALL_SERVER, NET_CLIENT, RENAMING_SERVER, TPK
from host.packages import build_package

RELEASE = "6.1.0-test-amd64"


def digest(path):
    return hashlib.sha256(open(path, "rb").read()).hexdigest()


def make_package(folder, name, size):
    return build_package(folder, name, {"/bin/payload": os.urandom(size)})


@pytest.fixture
def lab():
    lab = netns.Lab("nt")
    try:
        yield lab
    finally:
        lab.close()


@pytest.fixture
def content(tmp_path):
    drivers = tmp_path / "drivers"
    drivers.mkdir()
    make_package(tmp_path, "disk-drivers", 20000).rename(drivers / f"{RELEASE}.tpk")
    package = make_package(tmp_path, "system", 3 * 4076 * 10)
    script = tmp_path / "setup.scr"
    script.write_text("/interface print\n")
    empty = tmp_path / "empty.scr"
    empty.write_bytes(b"")
    return {"drivers": drivers, "files": [package, script, empty]}


def pair(lab):
    server, client = lab.namespace("s"), lab.namespace("c")
    lab.veth(server, "srv0", client, "cli0")
    return server, client


def serve(lab, namespace, content, *extra, interface="srv0"):
    return lab.start(namespace, INSTALL_SERVER, "--interface", interface, "--drivers", content["drivers"], *extra,
                     *content["files"])


def client_lines(text):
    return [line for line in text.splitlines() if line]


@pytest.mark.parametrize("keep", [True, False])
def test_drivers_offer_files_and_termination(lab, tmp_path, content, keep):
    server_ns, client_ns = pair(lab)
    server = serve(lab, server_ns, content, "--exit-after", "1", "--offer", "Rack 3", *(["--keep"] if keep else []))
    out = tmp_path / "received"
    out.mkdir()
    client = lab.start(client_ns, NET_CLIENT, "--out", out, "--release", RELEASE, "--label", "lab01")
    lines = client_lines(netns.output(client, 60))
    assert client.returncode == 0, lines
    sizes = [os.path.getsize(f) for f in content["files"]]
    assert lines[0] == f"drivers {RELEASE}.tpk {os.path.getsize(content['drivers'] / f'{RELEASE}.tpk')}"
    assert lines[1] == f"keep {'yes' if keep else 'no'}"
    assert lines[3:6] == [f"file {f.name} {size}" for f, size in zip(content["files"], sizes)]
    assert lines[6] == "list ended" and lines[-1] == "terminated"
    for f in content["files"]:
        assert digest(out / f.name) == digest(f)
    assert digest(out / f"{RELEASE}.tpk") == digest(content["drivers"] / f"{RELEASE}.tpk")
    log = netns.output(server, 30)
    assert server.returncode == 0
    assert "lab01 finished 3 files" in log
    assert "served 1 finished clients" in log


def test_a_name_with_a_nul_breaks_the_transfer_and_lands_nowhere(lab, tmp_path, content):
    # Cut at its NUL, "setup\0.scr" would be the file "setup".
    server_ns, client_ns = pair(lab)
    lab.start(server_ns, RENAMING_SERVER, "--rename", "1=setup\\0.scr",
              "--interface", "srv0", "--drivers", content["drivers"], *content["files"])
    out = tmp_path / "received"
    out.mkdir()
    client = lab.start(client_ns, NET_CLIENT, "--out", out, "--release", RELEASE, "--no-drivers")
    lines = client_lines(netns.output(client, 60))
    assert client.returncode == 1 and lines[-1] == "FAILED: broken reply while asking for the next file", lines
    assert sorted(os.listdir(out)) == ["system.tpk"]


def test_no_driver_package_for_the_release_is_logged_and_left_unanswered(lab, tmp_path, content):
    server_ns, client_ns = pair(lab)
    server = serve(lab, server_ns, content)
    client = lab.start(client_ns, NET_CLIENT, "--out", tmp_path / "nothing", "--release", "9.9.9-other")
    with pytest.raises(subprocess.TimeoutExpired):
        client.wait(timeout=3.5)
    lines = netns.wait_for_line(server, "no driver package for kernel release 9.9.9-other", 5)
    server.terminate()
    rest = netns.output(server, 10)
    # One line for the release however often the client asks; nothing offered.
    assert "".join(lines + [rest]).count("no driver package") == 1
    assert "offered" not in rest


@pytest.mark.parametrize("allowed,served", [
    ("lab01", True), ("lab02", False), ("02:00:00:00:00:01", False),
])
def test_client_filter(lab, tmp_path, content, allowed, served):
    server_ns, client_ns = pair(lab)
    server = serve(lab, server_ns, content, "--client", allowed, "--exit-after", "1")
    out = tmp_path / "received"
    out.mkdir()
    client = lab.start(client_ns, NET_CLIENT, "--out", out, "--release", RELEASE, "--label", "lab01",
                       "--no-drivers")
    if served:
        assert "terminated" in netns.output(client, 30)
        assert "lab01 finished" in netns.output(server, 30)
    else:
        netns.wait_for_line(server, "not in the client list", 5)
        assert client.poll() is None


def test_refuses_to_start_without_what_it_must_send(tmp_path, content):
    other_key = tmp_path / "other"
    subprocess.run([TPK, "keygen", "--out", other_key], check=True, capture_output=True)
    foreign = build_package(tmp_path, "f", {"f": "x"}, version="1.0", key=other_key, file_name="foreign.tpk")
    huge = tmp_path / "huge.tpk"
    with open(huge, "wb") as f:
        f.truncate(65535 * 4076)
    cases = [
        ([tmp_path / "missing.tpk"], "missing.tpk: No such file"),
        ([foreign], "foreign.tpk does not verify"),
        ([huge], "the installation needs"),
        (["--drivers", tmp_path / "nowhere", content["files"][1]], "nowhere"),
        (["--offer", "x" * 513, content["files"][1]], "at most 512"),
    ]
    for args, message in cases:
        # Refused before any socket is opened: the interface need not exist.
        result = subprocess.run([INSTALL_SERVER, "--interface", "none0", *map(str, args)], capture_output=True, text=True,
                                timeout=60)
        assert result.returncode != 0, args
        assert message in result.stderr, (args, result.stderr)


def test_configuration_file(lab, tmp_path, content):
    config = tmp_path / "server.conf"
    config.write_text("# lab rack\ninterface srv0\nkeep\n" + f"drivers {content['drivers']}\n" +
                      "".join(f"file {f.name}\n" for f in content["files"]) + "exit-after 1\n")
    server_ns, client_ns = pair(lab)
    server = lab.start(server_ns, INSTALL_SERVER, "--config", config)
    (tmp_path / "received").mkdir()
    client = lab.start(client_ns, NET_CLIENT, "--out", tmp_path / "received", "--release", RELEASE)
    text = netns.output(client, 30)
    assert "keep yes" in text and "terminated" in text
    assert netns.output(server, 30).count("sent ") == 4


@pytest.mark.parametrize("percent,match", [
    (10, ""),
    # The handshake frames, which the protocol tries only five times, are
    # spared at 30%: there a start request fails once in thirty runs by
    # design. File requests and data blocks are dropped both ways.
    (30, "@th,224,32 0x52455452"),
])
def test_transfer_survives_loss(lab, tmp_path, content, percent, match):
    server_ns, client_ns = pair(lab)
    package = make_package(tmp_path, "lossy", 600000)
    content["files"] = [package, content["files"][1]]
    lab.drop(server_ns, percent, match)
    lab.drop(client_ns, percent, "udp length > 200" if match else "")
    server = serve(lab, server_ns, content, "--exit-after", "1")
    out = tmp_path / "received"
    out.mkdir()
    client = lab.start(client_ns, NET_CLIENT, "--out", out, "--release", RELEASE)
    text = netns.output(client, 240)
    assert client.returncode == 0, text
    for f in content["files"]:
        assert digest(out / f.name) == digest(f)
    netns.output(server, 30)


def test_fifty_clients_on_one_bridge(lab, tmp_path, content):
    clients = 50
    hub = lab.namespace("hub")
    lab.bridge(hub, "br0")
    names = []
    for index in range(clients):
        namespace = lab.namespace(f"c{index}")
        lab.veth(hub, f"p{index}", namespace, "eth0")
        lab.ip(hub, "link", "set", "dev", f"p{index}", "master", "br0")
        names.append(namespace)
    # Four worker processes share the clients by hardware address.
    server = serve(lab, hub, content, "--exit-after", str(clients), "--plain", "--workers", "4", interface="br0")
    outs = []
    started = []
    for index, namespace in enumerate(names):
        out = tmp_path / f"c{index}"
        out.mkdir()
        outs.append(out)
        started.append(lab.start(namespace, NET_CLIENT, "--out", out, "--release", RELEASE, "--label", f"lab{index}"))
    rates = []
    for process, out in zip(started, outs):
        text = netns.output(process, 180)
        assert process.returncode == 0, text
        received = next(line.split() for line in text.splitlines() if line.startswith("received"))
        rates.append(int(received[1]) / int(received[4]))  # bytes per microsecond = MB/s
        for f in content["files"]:
            assert digest(out / f.name) == digest(f)
    log = netns.output(server, 60)
    assert f"served {clients} finished clients" in log
    cpu = float(log.split("server CPU time ")[1].split()[0])
    figures = {"clients": clients, "rate_MBps_min": min(rates), "rate_MBps_max": max(rates),
               "rate_MBps_median": sorted(rates)[clients // 2], "server_cpu_s": cpu}
    print(json.dumps(figures))
    with open(BUILD / "tests" / "network" / "fifty_clients.json", "w") as f:
        json.dump(figures, f)
