"""Network installation benchmark, run by hand as root:

    bench/network/network-benchmark [--build build/release] [--rounds 5] [--megabytes 100]
                                       [--per-client 20] [--clients 1,10,50] [--workers 4]
                                       [--ports shared,isolated] [--parts pair,bridge,profile]

Everything runs in network namespaces made here and removed afterwards,
joined only by veth pairs and one bridge, none of them linked to the host's
network. Over one veth pair, one file is fetched, each contender timed as a
whole client process (start, handshake and transfer):

  ours         net-client (the installer's protocol code) from install-server;
  pingpong     bench_pingpong: 24-byte requests answered by 4096-byte replies,
               one at a time: the stop-and-wait limit of the link for the
               protocol's own datagram sizes (a RETR and a full data frame);
  pingpong waiting
               the same ping-pong, its client waiting as the installer must:
               each request broadcast from a socket tied to the interface,
               select() before every receive, every reply written to
               /dev/null; the limit of the protocol's own way of waiting;
  tftp4076     Debian's tftpd-hpa with the atftp client, and with curl's, at
               block size 4076 (RFC 2348): the same payload per datagram as
               ours, and the same stop-and-wait; the faster client of each
               round is the fair peer;
  tftp1468     tftpd-hpa and atftp at the block size that fits a 1500-byte
               link unfragmented, the usual setting.

dnsmasq's TFTP server is no contender: it cuts any block size to its
interface's MTU less 32 bytes (1468 here), whatever the client asks.

Each pair run also counts the datagrams the client's namespace read (its
UDP counters): file bytes over that count shows that every contender moved
the same payload per datagram (a TFTP peer that ignored the block size would
show 512 or 1468 there, and the run fails).

On a bridge, 1, 10 and 50 clients (each in its own namespace, only the
running ones attached) fetch a file each from one install-server (with
--workers 4) at once, the server on the bridge itself. With shared ports
the bridge floods every client's request broadcasts to every other client,
as a hub would; with isolated ports (`bridge link set ... isolated on`) the
clients reach only the server, which is what a switch gives: it floods the
broadcasts in hardware, and here every copy costs the one machine's
processors. The aggregate rate is all bytes over the time from the first
client's start to the last one's end, the spread the slowest client's
transfer time over the fastest's.

The server's CPU time (user and system, with its workers and the children it
reaped, read from /proc while it serves) is taken over each client's run
and given per GB of file data sent. A process is charged with the kernel's
work on what it sends, and on a veth link that reaches into the receiver:
the link's delivery, the reassembly of fragments and the receiving socket's
queue fall on the sender's processor time.

The contenders take turns within every round, each round starting one
later; every figure and ratio is shown as min / median / max over the
rounds, the ratios taken round by round.
"""

import argparse
import os
import signal
import statistics
import subprocess
import tempfile
import time

from bench.format.format_benchmark import machine_load
from bench.network import link_profile
from host import netns

# The programs of the build under test (--build).
SERVER = CLIENT = PINGPONG = None
SERVER_ADDRESS = "10.201.0.1"
CLIENT_ADDRESS = "10.201.0.2"
PAYLOAD = 4076
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def timed(lab, namespace, *command):
    started = time.monotonic()
    result = subprocess.run(lab.command(namespace, *command), capture_output=True, text=True, timeout=600)
    elapsed = time.monotonic() - started
    if result.returncode != 0:
        raise RuntimeError(f"{command} failed: {result.stdout}{result.stderr}")
    return elapsed, result.stdout


def cpu_seconds(pid):
    """User and system time of a process, of the children it has reaped and
    of those still running (with theirs), in seconds."""
    total = 0
    pending = [pid]
    while pending:
        current = pending.pop()
        try:
            with open(f"/proc/{current}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as f:
                    pending.extend(int(child) for child in f.read().split())
        except (FileNotFoundError, ProcessLookupError):
            continue
        # utime, stime, cutime and cstime: fields 14 to 17 of stat.
        total += sum(int(value) for value in fields[11:15])
    return total / CLOCK_TICKS


def children_ended(pid, timeout):
    """Waits until the process has reaped every child (their times are then its own)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                if not f.read().split():
                    return
        except FileNotFoundError:
            return
        time.sleep(0.01)
    raise RuntimeError(f"process {pid} still has children after {timeout} s")


def first_child(pid, timeout):
    """The first child the process starts, once it has started it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            children = f.read().split()
        if children:
            return int(children[0])
        time.sleep(0.01)
    raise RuntimeError(f"process {pid} started no child within {timeout} s")


def task_clock_seconds(path):
    """The task clock that perf stat --field-separator , wrote, in seconds."""
    with open(path) as f:
        for line in f:
            fields = line.strip().split(",")
            if len(fields) > 2 and fields[2].startswith("task-clock"):
                return float(fields[0]) / 1000
    raise RuntimeError(f"no task clock in {path}")


def datagrams_read(lab, namespace):
    """The UDP datagrams that the namespace's sockets have handed to their readers."""
    text = subprocess.run(lab.command(namespace, "cat", "/proc/net/snmp"), capture_output=True, text=True,
                          check=True, timeout=30).stdout
    names, values = [line.split()[1:] for line in text.splitlines() if line.startswith("Udp:")]
    return int(dict(zip(names, values))["InDatagrams"])


def wait_until_serving(process, needle, timeout=30):
    """Reads the server's output until it says that it serves (output read on later stays in the pipe)."""
    netns.wait_for_line(process, needle, timeout)


def stop(process):
    if process.returncode is None:
        process.terminate()
        netns.output(process, 30)


class PairBench:
    """One server and one client namespace on a veth pair. Each contender
    gives MB/s, the server's CPU seconds per GB and the file bytes per
    datagram the client read."""

    def __init__(self, lab, folder, size):
        self.lab, self.folder, self.size = lab, folder, size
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

    def measure(self, client, cpu_before, cpu_after):
        """Times the client against the running server; the figures of the
        run, with the server's CPU seconds as the two calls give them."""
        cpu = cpu_before()
        read = datagrams_read(self.lab, self.client)
        elapsed, _ = timed(self.lab, self.client, *client)
        cpu = cpu_after() - cpu
        read = datagrams_read(self.lab, self.client) - read
        return {"rate": self.size / elapsed / 1e6, "cpu": cpu / (self.size / 1e9), "per datagram": self.size / max(read, 1)}

    def served_by(self, server, client):
        try:
            return self.measure(client, lambda: cpu_seconds(server.pid), lambda: cpu_seconds(server.pid))
        finally:
            stop(server)

    def ours(self):
        server = self.lab.start(self.server, SERVER, "--interface", "srv0", "--plain", self.file)
        wait_until_serving(server, "serving on")
        return self.served_by(server, [CLIENT, "--no-drivers", "--to-null"])

    def pingpong(self, as_protocol=False):
        server = self.lab.start(self.server, PINGPONG, "serve", "0.0.0.0" if as_protocol else SERVER_ADDRESS, "6000",
                                str(20 + PAYLOAD))
        time.sleep(0.2)
        if as_protocol:
            return self.served_by(server, [PINGPONG, "ask-as-protocol", "cli0", "6000", "24", str(PAYLOAD), str(self.size)])
        return self.served_by(server, [PINGPONG, "ask", SERVER_ADDRESS, "6000", "24", str(PAYLOAD), str(self.size)])

    def tftp(self, block, client):
        # tftpd-hpa serves each transfer in a child of its own, which it
        # leaves to the kernel to reap (its time then goes nowhere), so the
        # server runs under perf stat, whose task clock takes in every child
        # as it ends. The server's own start-up is taken off.
        counted = os.path.join(self.folder, "tftpd-task-clock")
        server = self.lab.start(self.server, "perf", "stat", "--field-separator", ",", "--event", "task-clock",
                                "--output", counted, "--", "in.tftpd", "--listen", "--foreground", "--address",
                                f"{SERVER_ADDRESS}:69", "--secure", "--user", "root", self.folder)
        try:
            tftpd = first_child(server.pid, 10)
            time.sleep(0.2)
            if client == "atftp":
                command = ["atftp", "--option", f"blksize {block}", "--get", "-r", "bench.scr", "-l", "/dev/null",
                           SERVER_ADDRESS, "69"]
            else:
                command = ["curl", "--silent", "--show-error", "--tftp-blksize", str(block), "--output", "/dev/null",
                           f"tftp://{SERVER_ADDRESS}/bench.scr"]

            def stopped():
                children_ended(tftpd, 10)
                os.kill(tftpd, signal.SIGTERM)
                netns.output(server, 30)
                return task_clock_seconds(counted)

            figures = self.measure(command, lambda: cpu_seconds(tftpd), stopped)
        finally:
            stop(server)
        if figures["per datagram"] < block * 0.98:
            raise RuntimeError(f"TFTP at block size {block} with {client} moved only {figures['per datagram']:.0f} "
                               "bytes per datagram: the block size was not honoured")
        return figures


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
        """Exactly the first count ports on the bridge (idle clients would
        take in the others' broadcasts), each isolated or not."""
        for index in range(count, self.attached):
            self.lab.ip(self.hub, "link", "set", "dev", f"p{index}", "nomaster")
        for index in range(count):
            if index >= self.attached:
                self.lab.ip(self.hub, "link", "set", "dev", f"p{index}", "master", "br0")
            netns.run("ip", "netns", "exec", self.hub, "bridge", "link", "set", "dev", f"p{index}",
                      "isolated", "on" if isolated else "off")
        self.attached = count

    def run(self, count, isolated):
        self.attach(count, isolated)
        server = self.lab.start(self.hub, SERVER, "--interface", "br0", "--plain",
                                "--workers", str(min(count, self.workers)), self.file)
        wait_until_serving(server, "serving on")
        start_at = int((time.time() + 1.0 + 0.02 * count) * 1e6)
        processes = [self.lab.start(namespace, CLIENT, "--no-drivers", "--to-null", "--label", f"c{i}",
                                    "--start-at", str(start_at)) for i, namespace in enumerate(self.clients[:count])]
        while time.time() * 1e6 < start_at - 200000:
            time.sleep(0.05)
        cpu = cpu_seconds(server.pid)
        windows = []
        try:
            for process in processes:
                text = netns.output(process, 600)
                if process.returncode != 0:
                    raise RuntimeError(text)
                words = next(line.split() for line in text.splitlines() if line.startswith("window"))
                windows.append((int(words[1]), int(words[2])))
            cpu = cpu_seconds(server.pid) - cpu
        finally:
            stop(server)
        span = max(end for _, end in windows) - min(start for start, _ in windows)
        durations = [end - start for start, end in windows]
        return {"aggregate": count * self.size / span, "spread": max(durations) / min(durations),
                "cpu": cpu / (count * self.size / 1e9)}


def summary(values):
    return f"{min(values):8.2f} {statistics.median(values):8.2f} {max(values):8.2f}"


def rotated(names, round_number):
    return [names[(round_number + i) % len(names)] for i in range(len(names))]


def column(figures, key):
    return [figure[key] for figure in figures]


def report_pair(figures, args):
    rounds = range(args.rounds)
    print(f"\n{args.megabytes} MB over a veth pair ({args.rounds} rounds: min median max)")
    print(f"  {'':16} {'MB/s':>26}   {'server CPU s per GB':>26}   bytes per datagram read")
    for name, runs in figures.items():
        print(f"  {name:16} {summary(column(runs, 'rate'))}   {summary(column(runs, 'cpu'))}   "
              f"{statistics.median(column(runs, 'per datagram')):.0f}")
    ours = column(figures["ours"], "rate")
    best_tftp = [max(figures["tftp4076 atftp"][r]["rate"], figures["tftp4076 curl"][r]["rate"]) for r in rounds]
    print("ratios of rates (per round)")
    ratios = {
        "ours / pingpong": [ours[r] / figures["pingpong"][r]["rate"] for r in rounds],
        "ours / pingpong waiting": [ours[r] / figures["pingpong waiting"][r]["rate"] for r in rounds],
        "pingpong waiting / pingpong": [figures["pingpong waiting"][r]["rate"] / figures["pingpong"][r]["rate"] for r in rounds],
        "ours / faster tftp4076": [ours[r] / best_tftp[r] for r in rounds],
        "ours / tftp1468 atftp": [ours[r] / figures["tftp1468 atftp"][r]["rate"] for r in rounds],
    }
    for name, values in ratios.items():
        print(f"  {name:28} {summary(values)}")


def report_bridge(figures, modes, counts, args):
    rounds = range(args.rounds)
    print(f"\n{args.per_client} MB to each client on one bridge, install-server --workers {args.workers}")
    print(f"  {'':26} {'aggregate MB/s':>26}   {'slowest/fastest':>26}   {'server CPU s per GB':>26}")
    for mode in modes:
        for count in counts:
            runs = figures[(mode, count)]
            print(f"  {mode + ' ports, ' + str(count) + ' clients':26} {summary(column(runs, 'aggregate'))}   "
                  f"{summary(column(runs, 'spread'))}   {summary(column(runs, 'cpu'))}")
    if 1 in counts:
        print("aggregate over one client's rate on the same ports (per round)")
        for mode in modes:
            alone = column(figures[(mode, 1)], "aggregate")
            for count in counts:
                if count != 1:
                    many = column(figures[(mode, count)], "aggregate")
                    print(f"  {mode + ' ports, ' + str(count) + ' clients':26} {summary([many[r] / alone[r] for r in rounds])}")


def main():
    parser = argparse.ArgumentParser(prog="bench/network/network-benchmark", description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--megabytes", type=int, default=100, help="the file fetched over the veth pair")
    parser.add_argument("--per-client", type=int, default=20, help="megabytes for each client on the bridge")
    parser.add_argument("--clients", default="1,10,50")
    parser.add_argument("--ports", default="shared,isolated", help="how the bridge's client ports are set")
    parser.add_argument("--parts", default="pair,bridge",
                        help="pair, bridge and profile (one perf record of each side of ours and the ping-pongs)")
    parser.add_argument("--workers", type=int, default=4, help="install-server --workers on the bridge (at most one per client)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    os.environ["PROJECT_BINARY_DIR"] = build
    global SERVER, CLIENT, PINGPONG
    SERVER = os.path.join(build, "tools", "install-server", "install-server")
    CLIENT = os.path.join(build, "tests", "network", "net-client")
    PINGPONG = os.path.join(build, "bench", "network", "bench_pingpong")
    parts = args.parts.split(",")
    counts = [int(c) for c in args.clients.split(",")] if "bridge" in parts else []
    modes = args.ports.split(",") if "bridge" in parts else []

    machine_load("before")
    lab = netns.Lab("nb")
    pair_figures, bridge_figures = {}, {}
    try:
        with tempfile.TemporaryDirectory() as folder:
            contenders = {}
            if "pair" in parts or "profile" in parts:
                pair = PairBench(lab, folder, args.megabytes * 1000000)
            if "pair" in parts:
                contenders = {"ours": pair.ours, "pingpong": pair.pingpong,
                              "pingpong waiting": lambda: pair.pingpong(as_protocol=True),
                              "tftp4076 atftp": lambda: pair.tftp(4076, "atftp"),
                              "tftp4076 curl": lambda: pair.tftp(4076, "curl"),
                              "tftp1468 atftp": lambda: pair.tftp(1468, "atftp")}
            if counts:
                bridge = BridgeBench(lab, folder, max(counts), args.per_client * 1000000, args.workers)
            runs = [(mode, count) for mode in modes for count in counts]
            for round_number in range(args.rounds if contenders or runs else 0):
                for name in rotated(list(contenders), round_number):
                    pair_figures.setdefault(name, []).append(contenders[name]())
                for mode, count in rotated(runs, round_number):
                    bridge_figures.setdefault((mode, count), []).append(bridge.run(count, mode == "isolated"))
                print(f"round {round_number + 1}: " + ", ".join(f"{name} {runs[-1]['rate']:.1f}" for name, runs in pair_figures.items())
                      + "; " + ", ".join(f"{mode} {count} {runs[-1]['aggregate']:.1f}" for (mode, count), runs in bridge_figures.items())
                      + " MB/s", flush=True)
            if "profile" in parts:
                link_profile.run(pair, folder, SERVER, CLIENT, PINGPONG, PAYLOAD, SERVER_ADDRESS)
    finally:
        lab.close()

    if pair_figures:
        report_pair(pair_figures, args)
    if bridge_figures:
        report_bridge(bridge_figures, modes, counts, args)
    machine_load("after")


if __name__ == "__main__":
    main()
