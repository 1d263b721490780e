"""Network installation benchmark, run by hand as root:

    bench/network/network-benchmark [--build build/release] [--rounds 5] [--megabytes 100]
                                       [--per-client 20] [--clients 1,10,50] [--workers 4]

Everything runs in network namespaces made here and removed afterwards,
joined only by veth pairs and one bridge. Over one veth pair, one file is
fetched, each contender timed as a whole client process:

  ours       net-client (the installer's protocol code) from install-server;
  pingpong   bench_pingpong: 24-byte requests answered by 4096-byte replies,
             one at a time, the stop-and-wait limit of the link for the
             protocol's datagram sizes;
  tftp4076   Debian's tftpd-hpa and atftp, block size 4076: the same
             datagram size as the protocol's, the fair peer;
  tftp1468   the same with block size 1468 (what fits one Ethernet frame).

On a bridge, 1, 10 and 50 clients (each in its own namespace, only the
running ones attached, since every client's broadcasts reach every port) fetch
a file each from one install-server (with --workers 4) at once; the aggregate rate is all bytes over
the time from the first start to the last end, and the spread is the slowest
client's time over the fastest's. Each count runs twice: on a plain bridge,
where every router's broadcast requests reach every other router, and with
the routers' ports isolated (bridge link set ... isolated on), where they
reach only the server, as a switch with port isolation would have it. The
server's CPU seconds (its workers and the kernel's work on their sends
included) are given per GB sent.

The contenders take turns within every round; each figure and ratio is shown
as min / median / max over the rounds.
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import time

from host import netns

# The programs of the build under test (--build).
SERVER = CLIENT = None
SERVER_ADDRESS = "10.201.0.1"
CLIENT_ADDRESS = "10.201.0.2"


def timed(lab, namespace, *command):
    started = time.monotonic()
    result = subprocess.run(lab.command(namespace, *command), capture_output=True, text=True, timeout=600)
    elapsed = time.monotonic() - started
    if result.returncode != 0:
        raise RuntimeError(f"{command} failed: {result.stdout}{result.stderr}")
    return elapsed, result.stdout


class PairBench:
    """One server and one client namespace on a veth pair."""

    def __init__(self, lab, build, folder, size):
        self.lab, self.build, self.folder, self.size = lab, build, folder, size
        self.server = lab.namespace("ps")
        self.client = lab.namespace("pc")
        lab.veth(self.server, "srv0", self.client, "cli0")
        lab.ip(self.server, "addr", "add", f"{SERVER_ADDRESS}/24", "dev", "srv0")
        lab.ip(self.client, "addr", "add", f"{CLIENT_ADDRESS}/24", "dev", "cli0")
        self.file = os.path.join(folder, "bench.scr")  # a script name: sent as it is
        with open(self.file, "wb") as f:
            f.write(os.urandom(size))
        os.chmod(folder, 0o755)
        os.chmod(self.file, 0o644)

    def ours(self):
        server = self.lab.start(self.server, SERVER, "--interface", "srv0", "--exit-after", "1", "--plain", self.file)
        time.sleep(0.2)
        elapsed, _ = timed(self.lab, self.client, CLIENT, "--no-drivers", "--discard")
        server.terminate()
        server.wait()
        return self.size / elapsed / 1e6

    def pingpong(self):
        program = os.path.join(self.build, "bench", "network", "bench_pingpong")
        server = self.lab.start(self.server, program, "serve", SERVER_ADDRESS, "6000", "4096")
        time.sleep(0.2)
        elapsed, _ = timed(self.lab, self.client, program, "ask", SERVER_ADDRESS, "6000", "24", "4076", str(self.size))
        server.wait(timeout=10)
        return self.size / elapsed / 1e6

    def tftp(self, block):
        server = self.lab.start(self.server, "in.tftpd", "--listen", "--foreground", "--address", f"{SERVER_ADDRESS}:69",
                                "--secure", "--user", "root", self.folder)
        time.sleep(0.2)
        try:
            elapsed, _ = timed(self.lab, self.client, "atftp", "--option", f"blksize {block}", "--get", "-r", "bench.scr",
                               "-l", "/dev/null", SERVER_ADDRESS, "69")
        finally:
            server.terminate()
            server.wait()
        return self.size / elapsed / 1e6


class BridgeBench:
    """One install-server on a bridge with up to the largest count of client namespaces."""

    def __init__(self, lab, folder, clients, size, workers):
        self.lab, self.size, self.workers = lab, size, workers
        self.hub = lab.namespace("hub")
        lab.bridge(self.hub, "br0")
        self.clients = []
        for index in range(clients):
            namespace = lab.namespace(f"b{index}")
            lab.veth(self.hub, f"p{index}", namespace, "eth0")
            self.clients.append(namespace)
        self.attached = 0
        self.file = os.path.join(folder, "each.scr")
        with open(self.file, "wb") as f:
            f.write(os.urandom(size))

    def attach(self, count, isolated):
        for index in range(min(count, self.attached), max(count, self.attached)):
            self.lab.ip(self.hub, "link", "set", "dev", f"p{index}", *(["master", "br0"] if index < count else ["nomaster"]))
        self.attached = count
        for index in range(count):
            subprocess.run(self.lab.command(self.hub, "bridge", "link", "set", "dev", f"p{index}", "isolated",
                                            "on" if isolated else "off"), check=True, capture_output=True, timeout=30)

    def run(self, count, isolated):
        self.attach(count, isolated)
        server = self.lab.start(self.hub, SERVER, "--interface", "br0", "--exit-after", str(count), "--plain",
                                "--workers", str(min(count, self.workers)), self.file)
        time.sleep(0.3)
        if server.poll() is not None:
            raise RuntimeError(f"install-server ended at once: {server.stdout.read()}")
        start_at = int((time.time() + 1.0 + 0.02 * count) * 1e6)
        processes = [self.lab.start(namespace, CLIENT, "--no-drivers", "--discard", "--label", f"c{i}",
                                    "--start-at", str(start_at)) for i, namespace in enumerate(self.clients[:count])]
        windows = []
        for process in processes:
            text = netns.output(process, 600)
            if process.returncode != 0:
                raise RuntimeError(text)
            words = next(line.split() for line in text.splitlines() if line.startswith("window"))
            windows.append((int(words[1]), int(words[2])))
        log = netns.output(server, 60)
        cpu = float(log.split("server CPU time ")[1].split()[0])
        span = max(end for _, end in windows) - min(start for start, _ in windows)
        durations = [end - start for start, end in windows]
        return {"aggregate": count * self.size / span, "spread": max(durations) / min(durations), "cpu": cpu}


def summary(values):
    return f"{min(values):8.2f} {statistics.median(values):8.2f} {max(values):8.2f}"


def main():
    parser = argparse.ArgumentParser(prog="bench/network/network-benchmark", description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--megabytes", type=int, default=100)
    parser.add_argument("--per-client", type=int, default=20, help="megabytes for each client on the bridge")
    parser.add_argument("--clients", default="1,10,50")
    parser.add_argument("--workers", type=int, default=4, help="install-server --workers on the bridge (at most one per client)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ["PROJECT_BINARY_DIR"] = build
    global SERVER, CLIENT
    SERVER = os.path.join(build, "tools", "install-server", "install-server")
    CLIENT = os.path.join(build, "tests", "network", "net-client")
    counts = [int(c) for c in args.clients.split(",")]

    lab = netns.Lab("nb")
    figures = {}
    try:
        with tempfile.TemporaryDirectory(dir="/dev/shm") as folder:
            pair = PairBench(lab, build, folder, args.megabytes * 1000000)
            bridge = BridgeBench(lab, folder, max(counts), args.per_client * 1000000, args.workers)
            contenders = {"ours": pair.ours, "pingpong": pair.pingpong,
                          "tftp4076": lambda: pair.tftp(4076), "tftp1468": lambda: pair.tftp(1468)}
            for round_number in range(args.rounds):
                order = list(contenders) if round_number % 2 == 0 else list(reversed(contenders))
                for name in order:
                    figures.setdefault(name, []).append(contenders[name]())
                runs = [(count, isolated) for count in counts for isolated in (False, True)]
                for count, isolated in (runs if round_number % 2 == 0 else list(reversed(runs))):
                    result = bridge.run(count, isolated)
                    for key, value in result.items():
                        figures.setdefault(f"{key}{count}{'i' if isolated else ''}", []).append(value)
                print(f"round {round_number + 1}: " + ", ".join(f"{k} {v[-1]:.2f}" for k, v in figures.items()), flush=True)
    finally:
        lab.close()

    rounds = range(args.rounds)
    print(f"\n{args.megabytes} MB over a veth pair, MB/s (min median max over {args.rounds} rounds)")
    for name in contenders:
        print(f"  {name:22} {summary(figures[name])}")
    print("ratios (per round)")
    for other in ("pingpong", "tftp4076", "tftp1468"):
        print(f"  ours / {other:15} {summary([figures['ours'][r] / figures[other][r] for r in rounds])}")
    for suffix, ports in (("", "a plain bridge"), ("i", "a bridge with isolated ports")):
        print(f"\n{args.per_client} MB to each client on {ports}")
        for count in counts:
            key = f"{count}{suffix}"
            gigabytes = count * args.per_client / 1000
            print(f"  {count:2} clients aggregate MB/s      {summary(figures[f'aggregate{key}'])}")
            print(f"  {count:2} clients slowest/fastest     {summary(figures[f'spread{key}'])}")
            print(f"  {count:2} clients server CPU s        {summary(figures[f'cpu{key}'])}")
            print(f"  {count:2} clients server CPU s per GB {summary([c / gigabytes for c in figures[f'cpu{key}']])}")
        if 1 in counts:
            for count in counts:
                if count != 1:
                    ratios = [figures[f"aggregate{count}{suffix}"][r] / figures[f"aggregate1{suffix}"][r] for r in rounds]
                    print(f"  aggregate {count} / one client      {summary(ratios)}")


if __name__ == "__main__":
    main()
