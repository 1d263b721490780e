"""A real router beside a flood of made-up hardware addresses, run by hand as root:

    bench/network/flood-benchmark [--build build/release] [--rounds 5] [--megabytes 128]
                                  [--addresses 100000] [--rate 20000] [--head-start 1]

Three network namespaces on one bridge: the server's (install-server on
the bridge itself, with its status page), a real router's (net-client, the
installer's protocol code, fetching one file of --megabytes thrown away as it
arrives) and a flooder's (tests/network/peer.py sending a DSCV from each of
--addresses made-up hardware addresses, --rate a second). Three contenders
take turns within every round, each against a fresh server:

- alone: the router installs with nothing else on the segment;
- flood: the flood starts first, the router --head-start seconds later
  (with that many sessions already made), and the flood must still be
  running when the router has finished, so that the whole transfer ran
  beside it. The flood's broadcasts reach the router too, as on a hub;
- flood-isolated: the same with the ports isolated (bridge link set ...
  isolated on): only the server takes the flood in, as behind a switch
  with port isolation, so its ratio is the server's own share of the
  slowdown.

Per run: the router's transfer rate (its own count of bytes over its
transfer time), the server's peak resident memory (VmHWM; one process)
beyond the file it holds, its CPU seconds over the run, and how many
datagrams it took in (its /metrics). The ratios to alone are taken round
by round.
"""

import os
import re
import subprocess
import tempfile
import time

from bench.network.rack_benchmark import benchmark_parser, programs, summary
from host import netns

SERVER = CLIENT = None
PEER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "network", "peer.py")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def status_kb(pid, field):
    with open(f"/proc/{pid}/status") as f:
        return next(int(line.split()[1]) for line in f if line.startswith(field + ":"))


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


class Segment:
    def __init__(self, lab, folder, size):
        self.lab = lab
        self.hub = lab.namespace("hub")
        lab.bridge(self.hub, "br0")
        self.router, self.flooder = lab.namespace("real"), lab.namespace("flood")
        for index, namespace in enumerate((self.router, self.flooder)):
            lab.veth(self.hub, f"p{index}", namespace, "cli0")
            lab.ip(self.hub, "link", "set", "dev", f"p{index}", "master", "br0")
        # The flooder is a plain UDP socket: its interface needs an address to send broadcasts.
        lab.ip(self.flooder, "addr", "add", "10.211.0.3/24", "dev", "cli0")
        self.file = os.path.join(folder, "flood.scr")  # a script name: sent as it is
        self.size = size
        with open(self.file, "wb") as f:
            f.write(os.urandom(size))
        os.chmod(folder, 0o755)
        os.chmod(self.file, 0o644)

    def metric(self, name):
        text = subprocess.run(self.lab.command(self.hub, "curl", "-sf", "http://127.0.0.1:8090/metrics"),
                              capture_output=True, text=True, timeout=30, check=True).stdout
        return int(re.search(rf"^{name} (\d+)$", text, re.MULTILINE).group(1))

    def run(self, addresses, rate, head_start, isolated=False):
        for index in range(2):
            netns.run("ip", "netns", "exec", self.hub, "bridge", "link", "set", "dev", f"p{index}",
                      "isolated", "on" if isolated else "off")
        server = self.lab.start(self.hub, SERVER, "--interface", "br0", "--plain", "--status", "8090", self.file)
        try:
            netns.wait_for_line(server, "status page on", 30)
            cpu = cpu_seconds(server.pid)
            flood = None
            if addresses:
                flood = self.lab.start(self.flooder, "/usr/bin/python3", PEER, "cli0", "flood", str(addresses), str(rate))
                time.sleep(head_start)
            router = self.lab.start(self.router, CLIENT, "--no-drivers", "--to-null", "--label", "real1")
            text = netns.output(router, 600)
            if router.returncode != 0 or not text.endswith("terminated\n"):
                raise RuntimeError(f"the real router failed: {text}")
            beside = flood is None or flood.poll() is None
            if flood is not None:
                flooded = netns.output(flood, 600)
                if not flooded.startswith(f"flooded {addresses}"):
                    raise RuntimeError(f"the flood failed: {flooded}")
            figures = {
                "rate": next(int(line.split()[1]) / int(line.split()[4])
                             for line in text.splitlines() if line.startswith("received")),
                # The file is held in memory whole: what the sessions cost is beyond it.
                "memory_mb": status_kb(server.pid, "VmHWM") / 1024 - self.size / 2**20,
                "cpu": cpu_seconds(server.pid) - cpu,
                "beside": beside,
                "datagrams": self.metric("install_server_datagrams_received_total"),
            }
        finally:
            if server.returncode is None:
                server.terminate()
                netns.output(server, 30)
        return figures


def main():
    parser = benchmark_parser("bench/network/flood-benchmark", __doc__)
    parser.add_argument("--megabytes", type=float, default=128, help="the file the real router fetches")
    parser.add_argument("--addresses", type=int, default=100000)
    parser.add_argument("--rate", type=float, default=20000, help="made-up DSCV a second")
    parser.add_argument("--head-start", type=float, default=1.0, help="seconds of flood before the router starts")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    global SERVER, CLIENT
    SERVER, CLIENT = programs(build)
    print(f"load before: {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors", flush=True)
    contenders = {"alone": (0, False), "flood": (args.addresses, False), "flood-isolated": (args.addresses, True)}
    rounds = {name: [] for name in contenders}
    lab = netns.Lab("fl")
    try:
        with tempfile.TemporaryDirectory() as folder:
            segment = Segment(lab, folder, int(args.megabytes * 1e6))
            for number in range(args.rounds):
                order = list(contenders) if number % 2 == 0 else list(reversed(contenders))
                for name in order:
                    rounds[name].append(segment.run(contenders[name][0], args.rate, args.head_start,
                                                    contenders[name][1]))
                print(f"round {number + 1}: " + "; ".join(
                    f"{name} {rounds[name][-1]['rate']:.1f} MB/s, {rounds[name][-1]['memory_mb']:.1f} MB"
                    for name in order), flush=True)
    finally:
        lab.close()
    print(f"load after: {os.getloadavg()[0]:.1f}")
    alone = rounds["alone"]
    print(f"\nthe real router's {args.megabytes:g} MB beside {args.addresses} made-up addresses at {args.rate:g} a second"
          f" (min median max over {args.rounds} rounds)")
    for name in contenders:
        runs = rounds[name]
        print(f"  {name:14} router MB/s                       {summary([r['rate'] for r in runs])}")
        print(f"  {name:14} peak memory MB beyond the file    {summary([r['memory_mb'] for r in runs])}")
        print(f"  {name:14} server CPU s                      {summary([r['cpu'] for r in runs])}")
        print(f"  {name:14} datagrams the server took in      {summary([r['datagrams'] for r in runs])}")
    for name in ("flood", "flood-isolated"):
        flood = rounds[name]
        print(f"  {name:14} / alone, router rate             {summary([f['rate'] / a['rate'] for f, a in zip(flood, alone)])}")
        print(f"  {name:14} - alone, peak memory MB          {summary([f['memory_mb'] - a['memory_mb'] for f, a in zip(flood, alone)])}")
        print(f"  {name:14} rounds whose flood outlasted the router's transfer: {sum(r['beside'] for r in flood)} of {args.rounds}")

if __name__ == "__main__":
    main()
