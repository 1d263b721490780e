"""A rack of routers at once, run by hand as root:

    bench/network/rack-benchmark [--build build/release] [--routers 250] [--rounds 5]
                                 [--megabytes 4] [--workers 8]

ROUTERS network namespaces on one bridge, each running the installer's
protocol code (net-client, the whole exchange: drivers, discovery, the
file, termination), all starting at the same moment, against one
install-server with --workers and its status page. While they install, the
page and /status.json are fetched every half second over one kept
connection from the server's namespace and their answer times kept. Every router's file must arrive
whole (its CRC-32 and size checked against the file's). Per round: each
router's rate, the aggregate (all bytes over the time from the first
router's start to the last one's end), slowest / fastest, the server's CPU
seconds (its workers included) and memory (the peak resident size of each
of its processes, the largest proportional set size they reached together,
sampled five times a second), and the page's answer times.

The routers broadcast every request, as the protocol has them do, so on a
plain bridge each request reaches every other router too: ROUTERS squared
copies of every round of requests. The same run is repeated with the
routers' ports isolated (bridge link set ... isolated on), where requests
reach only the server, as on a switch with port isolation. Beside both, as
the peer a lab could pick instead, Debian's tftpd-hpa serves the same file
to ROUTERS atftp clients at once with block size 4076 (the protocol's own
datagram size), over the plain bridge. The three take turns within every
round; figures are min / median / max over the rounds.
"""

import argparse
import os
import statistics
import subprocess
import tempfile
import threading
import time
import zlib

from host import netns

SERVER = CLIENT = None
RELEASE = "6.1.0-bench-amd64"
HUB_ADDRESS = "10.210.0.1"

# Starts a command in a client namespace at a wall-clock time and prints
# what it printed, then its window (start and end in microseconds) once it
# has succeeded.
AT = r"""
import os, subprocess, sys, time
at = float(sys.argv[1])
time.sleep(max(0.0, at - time.time()))
started = time.time()
result = subprocess.run(sys.argv[2:], capture_output=True)
ended = time.time()
sys.stdout.write(result.stdout.decode() + result.stderr.decode())
if result.returncode != 0:
    sys.exit(1)
print("window %d %d" % (started * 1e6, ended * 1e6))
"""


def programs(build):
    """install-server and net-client of the build under test."""
    return (os.path.join(build, "tools", "install-server", "install-server"),
            os.path.join(build, "tests", "network", "net-client"))


def benchmark_parser(prog, doc):
    """The arguments every benchmark of a server takes: the build and the rounds."""
    parser = argparse.ArgumentParser(prog=prog, description=doc, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--rounds", type=int, default=5)
    return parser


def summary(values):
    return f"{min(values):9.2f} {statistics.median(values):9.2f} {max(values):9.2f}"


def process_tree(pid):
    """The pid and its descendants' pids."""
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        try:
            for task in os.listdir(f"/proc/{current}/task"):
                with open(f"/proc/{current}/task/{task}/children") as f:
                    todo += [int(child) for child in f.read().split()]
        except OSError:
            pass
    return found


def memory_kb(pids):
    """The proportional set size of the processes added up: pages they
    share (the files every worker holds) counted once over all of them."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            pass
    return total


class Rack:
    def __init__(self, lab, build, folder, routers, size, workers):
        self.lab, self.routers, self.size, self.workers = lab, routers, size, workers
        self.hub = lab.namespace("hub")
        lab.bridge(self.hub, "br0")
        lab.ip(self.hub, "addr", "add", f"{HUB_ADDRESS}/16", "dev", "br0")
        self.namespaces = []
        for index in range(routers):
            namespace = lab.namespace(f"r{index}")
            lab.veth(self.hub, f"p{index}", namespace, "eth0")
            lab.ip(self.hub, "link", "set", "dev", f"p{index}", "master", "br0")
            lab.ip(namespace, "addr", "add", f"10.210.{1 + index // 250}.{1 + index % 250}/16", "dev", "eth0")
            self.namespaces.append(namespace)
        # Signed packages of the build's own tpk, as a lab would serve them.
        os.environ["PROJECT_BINARY_DIR"] = build
        from host.packages import build_package
        self.folder = folder
        self.file = str(build_package(folder, "rack", {"/bin/payload": os.urandom(size)}))
        with open(self.file, "rb") as f:
            data = f.read()
        self.size, self.crc = len(data), zlib.crc32(data)
        os.makedirs(os.path.join(folder, "drivers"))
        build_package(os.path.join(folder, "drivers"), "drivers", {"/lib/modules/x.ko": os.urandom(20000)},
                      file_name=f"{RELEASE}.tpk")
        os.chmod(folder, 0o755)
        os.chmod(self.file, 0o644)

    def start_all(self, command_for):
        at = time.time() + 2.0 + 0.01 * self.routers
        return [self.lab.start(namespace, "/usr/bin/python3", "-c", AT, str(at), *command_for(index))
                for index, namespace in enumerate(self.namespaces)]

    def windows(self, processes, failures_allowed=False):
        """Each client's window and output; with failures_allowed, a client
        that gave up is counted instead (what the peer does under load)."""
        windows, outputs, failed = [], [], 0
        for process in processes:
            text = netns.output(process, 900)
            if process.returncode != 0:
                if not failures_allowed:
                    raise RuntimeError(text)
                failed += 1
                continue
            words = next(line.split() for line in text.splitlines() if line.startswith("window"))
            windows.append((int(words[1]), int(words[2])))
            outputs.append(text)
        return windows, outputs, failed

    def figures(self, windows):
        """Rates of the clients given, the aggregate as if all ROUTERS had come."""
        durations = [(end - start) / 1e6 for start, end in windows]
        span = (max(end for _, end in windows) - min(start for start, _ in windows)) / 1e6
        rates = [self.size / d / 1e6 for d in durations]
        return {"aggregate": self.routers * self.size / span / 1e6, "spread": max(durations) / min(durations),
                "rate_min": min(rates), "rate_median": statistics.median(rates), "rate_max": max(rates)}

    def isolate(self, on):
        for index in range(self.routers):
            subprocess.run(self.lab.command(self.hub, "bridge", "link", "set", "dev", f"p{index}", "isolated",
                                            "on" if on else "off"), check=True, capture_output=True, timeout=30)

    def ours(self, isolated=False):
        self.isolate(isolated)
        server = self.lab.start(self.hub, SERVER, "--interface", "br0", "--drivers", os.path.join(self.folder, "drivers"),
                                "--plain", "--workers", str(self.workers), "--status", "8080", "--exit-after",
                                str(self.routers), self.file)
        netns.wait_for_line(server, "status page on", 30)
        log = Drain(server)
        log.start()
        time.sleep(0.5)  # the workers have started
        pids = process_tree(server.pid)
        page = PagePoller(self.lab, self.hub)
        page.start()
        processes = self.start_all(lambda index: [CLIENT, "--release", RELEASE, "--discard", "--label", f"rack{index}"])
        peak = 0
        while any(p.poll() is None for p in processes):
            peak = max(peak, memory_kb(pids))
            time.sleep(0.2)
        windows, outputs, _ = self.windows(processes)
        page.stop()
        server.wait(120)
        log.join()
        log = "".join(log.lines)
        for text in outputs:
            line = next(line for line in text.splitlines() if line.startswith("file "))
            name, size, _, crc = line.split()[1:]
            if (name, int(size), int(crc, 16)) != ("rack.tpk", self.size, self.crc):
                raise RuntimeError(f"a router received other bytes: {line}")
        if f"served {self.routers} finished clients" not in log:
            raise RuntimeError(log[-2000:])
        result = self.figures(windows)
        result.update(cpu=float(log.split("server CPU time ")[1].split()[0]), memory_mb=peak / 1024,
                      page_median_ms=statistics.median(page.times) * 1e3, page_max_ms=max(page.times) * 1e3,
                      page_looks=len(page.times))
        return result

    def tftp(self):
        self.isolate(False)
        server = self.lab.start(self.hub, "in.tftpd", "--listen", "--foreground", "--address", f"{HUB_ADDRESS}:69",
                                "--secure", "--user", "root", self.folder)
        time.sleep(0.3)
        try:
            processes = self.start_all(lambda index: ["atftp", "--option", "blksize 4076", "--get", "-r", "rack.tpk",
                                                      "-l", "/dev/null", HUB_ADDRESS, "69"])
            windows, _, failed = self.windows(processes, failures_allowed=True)
        finally:
            server.terminate()
            server.wait()
        result = self.figures(windows)
        # The aggregate counts only what arrived.
        result["aggregate"] *= len(windows) / self.routers
        result["failed"] = failed
        return result


class Drain(threading.Thread):
    """Reads a process's output as it comes, as a terminal or the journal would."""

    def __init__(self, process):
        super().__init__(daemon=True)
        self.process, self.lines = process, []

    def run(self):
        os.set_blocking(self.process.stdout.fileno(), True)
        for line in self.process.stdout:
            self.lines.append(line)


# Fetches the page and /status.json every half second over one kept
# connection from inside the server's namespace, printing each answer's
# time in seconds, so that what is timed is the server, not a fetching
# program's start.
POLL = r"""
import http.client, json, sys, time
connection = http.client.HTTPConnection("127.0.0.1", 8080, timeout=30)
while True:
    for path in ("/status.json", "/"):
        started = time.monotonic()
        connection.request("GET", path)
        answer = connection.getresponse()
        body = answer.read()
        if answer.status != 200:
            sys.exit(f"{path}: {answer.status}")
        if path == "/status.json":
            json.loads(body)
        print(time.monotonic() - started, flush=True)
    time.sleep(0.5)
"""


class PagePoller:
    """Keeps the page's answer times while the routers install."""

    def __init__(self, lab, namespace):
        self.lab, self.namespace, self.times = lab, namespace, []

    def start(self):
        self.process = self.lab.start(self.namespace, "/usr/bin/python3", "-c", POLL)

    def stop(self):
        if self.process.poll() is not None:
            raise RuntimeError("the page stopped answering: " + self.process.stdout.read())
        self.process.terminate()
        text, _ = self.process.communicate(timeout=30)
        self.times = [float(line) for line in text.split() if line[0].isdigit()]
        if not self.times:
            raise RuntimeError("the page never answered")


def main():
    parser = benchmark_parser("bench/network/rack-benchmark", __doc__)
    parser.add_argument("--routers", type=int, default=250)
    parser.add_argument("--megabytes", type=float, default=4, help="the file each router fetches")
    parser.add_argument("--workers", type=int, default=8)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    global SERVER, CLIENT
    SERVER, CLIENT = programs(build)
    print(f"load before: {os.getloadavg()[0]:.1f} on {os.cpu_count()} processors", flush=True)
    lab = netns.Lab("rk")
    contenders = {"ours": lambda rack: rack.ours(), "ours-isolated": lambda rack: rack.ours(True),
                  "tftp4076": lambda rack: rack.tftp()}
    rounds = {name: [] for name in contenders}
    try:
        with tempfile.TemporaryDirectory() as folder:
            started = time.monotonic()
            rack = Rack(lab, build, folder, args.routers, int(args.megabytes * 1e6), args.workers)
            print(f"{args.routers} namespaces on one bridge in {time.monotonic() - started:.0f} s", flush=True)
            for number in range(args.rounds):
                order = list(contenders) if number % 2 == 0 else list(reversed(contenders))
                for name in order:
                    rounds[name].append(contenders[name](rack))
                print(f"round {number + 1}: " + "; ".join(
                    f"{name} aggregate {rounds[name][-1]['aggregate']:.0f} MB/s spread {rounds[name][-1]['spread']:.2f}"
                    + (f" cpu {rounds[name][-1]['cpu']:.1f} s" if "cpu" in rounds[name][-1] else "")
                    for name in order), flush=True)
    finally:
        lab.close()
    print(f"load after: {os.getloadavg()[0]:.1f}")
    tftp = rounds["tftp4076"]
    print(f"\n{args.routers} routers, {args.megabytes:g} MB each, {args.workers} workers (min median max over {args.rounds} rounds)")
    for label, key in (("per-router MB/s, slowest router", "rate_min"), ("per-router MB/s, median router", "rate_median"),
                       ("per-router MB/s, fastest router", "rate_max"), ("aggregate MB/s", "aggregate"),
                       ("slowest / fastest", "spread")):
        for name in contenders:
            print(f"  {name:13} {label:34} {summary([r[key] for r in rounds[name]])}")
    gigabytes = args.routers * args.megabytes / 1000
    for name in ("ours", "ours-isolated"):
        ours = rounds[name]
        print(f"  {name:13} server CPU s                       {summary([r['cpu'] for r in ours])}")
        print(f"  {name:13} server CPU s per GB sent           {summary([r['cpu'] / gigabytes for r in ours])}")
        print(f"  {name:13} server memory MB (PSS, all procs)  {summary([r['memory_mb'] for r in ours])}")
        print(f"  {name:13} page answer ms, median             {summary([r['page_median_ms'] for r in ours])}")
        print(f"  {name:13} page answer ms, slowest            {summary([r['page_max_ms'] for r in ours])}")
        print(f"  {name:13} / tftp4076 aggregate               {summary([o['aggregate'] / t['aggregate'] for o, t in zip(ours, tftp)])}")
    print(f"  tftp4076 clients that gave up                 {summary([t['failed'] for t in tftp])}")


if __name__ == "__main__":
    main()
