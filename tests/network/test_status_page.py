"""The status page in a real browser (Debian's headless Chromium through
chromium-driver) while twenty routers (the installer's protocol code, each
in a namespace of its own on one bridge, a third of its file requests lost
so that the installations take a few seconds) install from one server
with two workers: the rows read from the DOM show the states and the
files, progress that grows, and at the end every router finished, as the
routers themselves received it. A screenshot is kept beside the build's
test output."""
import json
import os

from host import netns
from host.build import BUILD, INSTALL_SERVER, NET_CLIENT
from test_install_server import RELEASE, content, digest, lab, make_package  # noqa: F401  (fixtures)

READER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "page_reader.py")
ROUTERS = 20


def test_the_page_shows_twenty_routers_progress_and_finish(lab, tmp_path, content):  # noqa: F811
    hub = lab.namespace("hub")
    lab.bridge(hub, "br0")
    namespaces = []
    for index in range(ROUTERS):
        namespace = lab.namespace(f"c{index}")
        lab.veth(hub, f"p{index}", namespace, "eth0")
        lab.ip(hub, "link", "set", "dev", f"p{index}", "master", "br0")
        # Data blocks lost on the way in: each loss costs the router a 30 ms wait.
        lab.drop(namespace, 30, "udp length > 200")
        namespaces.append(namespace)
    package = make_package(tmp_path, "system", 2 << 20)
    files = [package, content["files"][1]]
    server = lab.start(hub, INSTALL_SERVER, "--interface", "br0", "--drivers", content["drivers"], "--plain",
                       "--workers", "2", "--status", "8080", "--exit-after", str(ROUTERS), *files)
    netns.wait_for_line(server, "status page on", 20)
    screenshot = os.path.join(BUILD, "tests", "network", "status_page.png")
    reader = lab.start(hub, "/usr/bin/python3", READER, "http://127.0.0.1:8080/", ROUTERS, 240, screenshot)
    # The routers start once the page is open, so that it sees them from their first row.
    first = netns.wait_for_line(reader, '"rows"', 120)
    outs = []
    routers = []
    for index, namespace in enumerate(namespaces):
        out = tmp_path / f"c{index}"
        out.mkdir()
        outs.append(out)
        routers.append(lab.start(namespace, NET_CLIENT, "--out", out, "--release", RELEASE, "--label", f"rack{index}"))
    macs = {}
    for index, (router, out) in enumerate(zip(routers, outs)):
        text = netns.output(router, 240)
        assert text.endswith("terminated\n"), text
        for f in files:
            assert digest(out / f.name) == digest(f)
    looks = [json.loads(line) for line in first + netns.output(reader, 300).splitlines() if line.startswith("{")]
    assert reader.returncode == 0
    netns.output(server, 60)

    final = looks[-1]["rows"]
    assert len(final) == ROUTERS
    assert sorted(row["label"] for row in final) == sorted(f"rack{index}" for index in range(ROUTERS))
    total = sum(os.path.getsize(f) for f in files)
    for row in final:
        assert row["state"] == "finished" and row["value"] == row["max"] == total, row
        macs[row["mac"]] = row["label"]
    # While they installed: rows in the middle of a file, naming it, whose bar grew from one look to a later one.
    seen = {}
    grew = set()
    for look in looks[:-1]:
        for row in look["rows"]:
            if row["state"] == "installing" and 0 < row["value"] < row["max"]:
                assert row["file"] in {f.name for f in files}, row
                if row["mac"] in seen and row["value"] > seen[row["mac"]]:
                    grew.add(row["mac"])
                seen.setdefault(row["mac"], row["value"])
    assert grew, looks[:5]
    assert os.path.getsize(screenshot) > 10000
