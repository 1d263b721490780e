"""What install-server keeps and tells about the routers it served, checked
against what the routers (the installer's protocol code in namespaces)
really received: the receipts, /status.json and /metrics, the routers'
own file lists, the configuration file's comments and errors, and the
systemd unit and example configuration that ship beside the server."""
import hashlib
import json
import os
import subprocess
import time

import pytest

from host import netns
from host.build import INSTALL_SERVER, NET_CLIENT, SOURCE
from test_install_server import RELEASE, content, digest, lab, make_package, pair  # noqa: F401  (fixtures)

PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "peer.py")


def fetch(lab, namespace, path, port=8080):
    result = subprocess.run(lab.command(namespace, "curl", "-sf", "--max-time", "10", f"http://127.0.0.1:{port}{path}"),
                            capture_output=True, text=True, timeout=30)
    assert result.returncode == 0, result.stderr
    return result.stdout


def metric(text, name):
    return {line.split(" ")[0]: float(line.split(" ")[1]) for line in text.splitlines()
            if line.startswith(name) and not line.startswith("#")}


def client(lab, namespace, out, label, *extra):
    out.mkdir(exist_ok=True)
    return lab.start(namespace, NET_CLIENT, "--out", out, "--release", RELEASE, "--label", label, *extra)


def test_receipts_json_and_metrics_tell_what_the_routers_received(lab, tmp_path, content):  # noqa: F811
    hub = lab.namespace("hub")
    lab.bridge(hub, "br0")
    namespaces = []
    for index in range(3):
        namespace = lab.namespace(f"c{index}")
        lab.veth(hub, f"p{index}", namespace, "eth0")
        lab.ip(hub, "link", "set", "dev", f"p{index}", "master", "br0")
        namespaces.append(namespace)
    receipts = tmp_path / "receipts"
    server = lab.start(hub, INSTALL_SERVER, "--interface", "br0", "--drivers", content["drivers"], "--plain",
                       "--status", "8080", "--receipts", receipts, "--exit-after", "3", "--workers", "2",
                       *content["files"])
    netns.wait_for_line(server, "status page on", 20)
    outs = [tmp_path / f"c{index}" for index in range(3)]
    routers = [client(lab, namespace, out, f"lab{index}") for index, (namespace, out) in enumerate(zip(namespaces, outs))]
    for router in routers:
        assert netns.output(router, 120).endswith("terminated\n")
    # The board the page reads has every router whole, from both workers.
    deadline = time.monotonic() + 10
    while True:
        status = json.loads(fetch(lab, hub, "/status.json"))
        if [r["state"] for r in status["routers"]].count("finished") == 3 or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    metrics = fetch(lab, hub, "/metrics")
    log = netns.output(server, 60)
    assert server.returncode == 0, log

    sizes = [os.path.getsize(f) for f in content["files"]]
    assert status["server"]["interfaces"] == ["br0"]
    assert status["server"]["files"] == [{"name": f.name, "size": s} for f, s in zip(content["files"], sizes)]
    assert len(status["routers"]) == 3
    for router in status["routers"]:
        assert router["state"] == "finished" and router["result"] == "finished"
        assert router["files_done"] == router["files_total"] == 3
        assert router["bytes"] == router["bytes_total"] == sum(sizes)
        assert router["version"] == "net-client" and router["started"] and router["finished"]
    assert sorted(r["label"] for r in status["routers"]) == ["lab0", "lab1", "lab2"]
    assert metric(metrics, "install_server_routers")['install_server_routers{state="finished"}'] == 3
    assert metric(metrics, "install_server_file_bytes_sent_total")["install_server_file_bytes_sent_total"] == 3 * sum(sizes)

    found = sorted(receipts.iterdir())
    assert len(found) == 3 and not [f for f in found if f.name.startswith(".")], found
    by_label = {}
    for path in found:
        receipt = json.loads(path.read_text())
        assert path.name.startswith(receipt["mac"].replace(":", "-") + "_") and path.suffix == ".json"
        by_label[receipt["label"]] = receipt
    for index, out in enumerate(outs):
        receipt = by_label[f"lab{index}"]
        assert receipt["result"] == "finished" and receipt["bytes"] == sum(sizes)
        assert receipt["offer"] == "install-server" and receipt["keep"] is False
        assert [(f["name"], f["size"], f["sha256"]) for f in receipt["files"]] == [
            (f.name, os.path.getsize(out / f.name), digest(out / f.name)) for f in content["files"]]
        assert receipt["started"] < receipt["ended"]


def test_a_router_that_takes_no_file_is_never_finished(lab, tmp_path, content):  # noqa: F811
    server_ns, client_ns = pair(lab)
    lab.ip(client_ns, "addr", "add", "10.77.0.2/24", "dev", "cli0")
    receipts = tmp_path / "receipts"
    server = lab.start(server_ns, INSTALL_SERVER, "--interface", "srv0", "--plain", "--receipts", receipts,
                       "--exit-after", "1", *content["files"])
    netns.wait_for_line(server, "serving on", 20)
    peer = lab.start(client_ns, "/usr/bin/python3", PEER, "cli0", "wtrm", "own", "lab9")
    assert "wtrm unanswered" in netns.output(peer, 60)
    # A WTRM right after the offer finishes nothing and does not count for --exit-after.
    time.sleep(1)
    assert server.poll() is None
    assert not list(receipts.iterdir())
    router = client(lab, client_ns, tmp_path / "out", "lab1", "--no-drivers")
    assert netns.output(router, 60).endswith("terminated\n")
    assert "lab1 finished 3 files" in netns.output(server, 30)
    assert server.returncode == 0


def test_routers_get_their_own_files_after_the_common_ones(lab, tmp_path, content):  # noqa: F811
    own_script = tmp_path / "rack7.scr"
    own_script.write_text("/system identity set name=rack7\n")
    extra = make_package(tmp_path, "extra", 5000)
    config = tmp_path / "server.conf"
    config.write_text(f"interface br0   # the lab's own segment\nexit-after 3\nplain\n"
                      f"file {content['files'][0]}\n"
                      f"router lab7 rack7.scr {extra.name}  # by label, paths from this folder\n"
                      f"router 02:00:00:00:07:08 {extra}\n")
    hub = lab.namespace("hub")
    lab.bridge(hub, "br0")
    namespaces = []
    for index, mac in enumerate(["02:00:00:00:07:07", "02:00:00:00:07:08", "02:00:00:00:07:09"]):
        namespace = lab.namespace(f"c{index}")
        lab.veth(hub, f"p{index}", namespace, "eth0")
        lab.ip(namespace, "link", "set", "dev", "eth0", "address", mac)
        lab.ip(hub, "link", "set", "dev", f"p{index}", "master", "br0")
        namespaces.append(namespace)
    server = lab.start(hub, INSTALL_SERVER, "--config", config)
    netns.wait_for_line(server, "serving on", 20)
    received = {}
    for namespace, label in zip(namespaces, ("lab7", "lab8", "lab9")):
        out = tmp_path / label
        router = client(lab, namespace, out, label, "--no-drivers")
        lines = netns.output(router, 60).splitlines()
        assert lines[-1] == "terminated", lines
        received[label] = [line.split()[1] for line in lines if line.startswith("file ")]
        for name in received[label]:
            source = content["files"][0] if name == content["files"][0].name else tmp_path / name
            assert digest(out / name) == digest(source)
    assert received == {"lab7": ["system.tpk", "rack7.scr", "extra.tpk"], "lab8": ["system.tpk", "extra.tpk"],
                        "lab9": ["system.tpk"]}
    assert server.wait(30) == 0


@pytest.mark.parametrize("lines,problems", [
    (["interface srv0", "offer Rack 3 # second row", "bogus thing", "workers lots", "keep yes", "file missing.tpk",
      "router lab1", "client"],
     ["server.conf:3: unknown option 'bogus'", "server.conf:4: --workers needs a count", "server.conf:5: keep takes no value",
      "server.conf:7: router needs a hardware address or label", "server.conf:8: client needs a value"]),
])
def test_configuration_errors_name_file_and_line_and_all_are_told(tmp_path, lines, problems):
    config = tmp_path / "server.conf"
    config.write_text("\n".join(lines) + "\n")
    result = subprocess.run([INSTALL_SERVER, "--config", config], capture_output=True, text=True, timeout=60)
    assert result.returncode == 2
    for problem in problems:
        assert problem in result.stderr, result.stderr
    assert "second row" not in result.stderr


def test_the_preflight_tells_every_problem_before_serving(tmp_path, content):  # noqa: F811
    result = subprocess.run([INSTALL_SERVER, "--interface", "none0", "--receipts", tmp_path / "no" / "such" / "folder",
                             "--user", "no-such-user-here", tmp_path / "missing.tpk", content["files"][1]],
                            capture_output=True, text=True, timeout=60)
    assert result.returncode == 1
    for problem in ("missing.tpk: No such file", "no-such-user-here: no such user", "interface none0: no such interface",
                    "--receipts"):
        assert problem in result.stderr, result.stderr


def test_offer_comment_is_not_sent(lab, tmp_path, content):  # noqa: F811
    config = tmp_path / "server.conf"
    config.write_text("interface srv0\noffer Rack 3 # second row\nexit-after 1\n" +
                      "".join(f"file {f}\n" for f in content["files"]))
    server_ns, client_ns = pair(lab)
    lab.ip(client_ns, "addr", "add", "10.77.0.2/24", "dev", "cli0")
    server = lab.start(server_ns, INSTALL_SERVER, "--config", config, "--plain")
    netns.wait_for_line(server, "serving on", 20)
    peer = lab.start(client_ns, "/usr/bin/python3", PEER, "cli0", "discover", "own", "lab1")
    assert netns.output(peer, 30).strip() == "offer Rack 3"


def test_a_served_interface_that_is_down_is_warned_about(lab, tmp_path, content):  # noqa: F811
    server_ns, _ = pair(lab)
    lab.ip(server_ns, "link", "set", "dev", "srv0", "down")
    server = lab.start(server_ns, INSTALL_SERVER, "--interface", "srv0", "--plain", *content["files"])
    lines = netns.wait_for_line(server, "serving on", 20)
    assert any("WARNING: interface srv0 is down" in line for line in lines), lines


def test_the_shipped_unit_and_example_configuration_hold(lab, tmp_path):  # noqa: F811
    folder = SOURCE / "tools" / "install-server"
    unit = tmp_path / "install-server.service"
    unit.write_text((folder / "install-server.service").read_text().replace("/usr/local/bin/install-server",
                                                                           str(INSTALL_SERVER)))
    verified = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True, text=True, timeout=60)
    assert verified.returncode == 0 and not verified.stderr.strip(), verified.stderr
    # Every line of the example reads; only what a lab must provide is missing.
    [namespace, _] = pair(lab)
    server = lab.start(namespace, INSTALL_SERVER, "--config", folder / "install-server.conf.example")
    log = netns.output(server, 60)
    assert server.returncode == 1, log
    assert "conf.example:" not in log, log
    for problem in ("/srv/install/system.tpk: No such file", "/srv/install/router2.scr: No such file",
                    "interface eth1: no such interface"):
        assert problem in log, log
