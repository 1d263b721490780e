"""Private network namespaces for the protocol tests, the demo and the
benchmarks: every namespace is named after this process, joined only by the
veth pairs, bridges and tap devices made here, and deleted afterwards, also
when a test fails."""

import os
import signal
import subprocess
import time


def run(*command, timeout=30):
    return subprocess.run(list(map(str, command)), check=True, capture_output=True, text=True, timeout=timeout)


class Lab:
    """A set of namespaces with the processes started in them."""

    def __init__(self, tag="net"):
        self.prefix = f"{tag}{os.getpid()}x"
        self.namespaces = []
        self.processes = []

    def namespace(self, name):
        full = self.prefix + name
        run("ip", "netns", "add", full)
        self.namespaces.append(full)
        self.ip(full, "link", "set", "dev", "lo", "up")
        return full

    def ip(self, namespace, *args):
        return run("ip", "netns", "exec", namespace, "ip", *args)

    def veth(self, namespace, name, peer_namespace, peer_name):
        self.ip(namespace, "link", "add", "name", name, "type", "veth", "peer", "name", peer_name, "netns", peer_namespace)
        self.ip(namespace, "link", "set", "dev", name, "up")
        self.ip(peer_namespace, "link", "set", "dev", peer_name, "up")

    def tap(self, namespace, name, address):
        """A tap device in the namespace for a VM started there, up, with the
        address given (such as 10.203.0.1/24): its subnet exists only there."""
        self.ip(namespace, "tuntap", "add", "dev", name, "mode", "tap")
        self.ip(namespace, "link", "set", "dev", name, "up")
        self.ip(namespace, "addr", "add", address, "dev", name)

    def bridge(self, namespace, name):
        self.ip(namespace, "link", "add", "name", name, "type", "bridge")
        self.ip(namespace, "link", "set", "dev", name, "up")

    def command(self, namespace, *command):
        return ["ip", "netns", "exec", namespace, *map(str, command)]

    def start(self, namespace, *command, **options):
        process = subprocess.Popen(self.command(namespace, *command), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                   text=True, **options)
        self.processes.append(process)
        return process

    def drop(self, namespace, percent, match=""):
        """Drops that share of the protocol's datagrams arriving in the namespace (optionally only those matching)."""
        rules = (f"table inet loss {{\n chain input {{\n  type filter hook input priority 0;\n"
                 f"  udp dport 5000 {match} numgen random mod 100 < {percent} drop\n }}\n}}\n")
        subprocess.run(self.command(namespace, "nft", "-f", "-"), input=rules, text=True, check=True, timeout=10)

    def close(self):
        # Asked first, so that a server ends the children it started; what is
        # still alive in a namespace after that would keep it in being.
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for namespace in self.namespaces:
            pids = subprocess.run(["ip", "netns", "pids", namespace], capture_output=True, text=True, timeout=30)
            for pid in pids.stdout.split():
                try:
                    os.kill(int(pid), signal.SIGKILL)
                except ProcessLookupError:
                    pass
            subprocess.run(["ip", "netns", "del", namespace], capture_output=True, timeout=30)


def output(process, timeout):
    """What the process printed, once it has ended within the time given."""
    try:
        text, _ = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        text, _ = process.communicate()
        raise AssertionError(f"{process.args} did not end within {timeout} s; it printed:\n{text}")
    return text


def wait_for_line(process, needle, timeout):
    """Reads the process's output until a line contains needle; the lines read."""
    deadline = time.monotonic() + timeout
    lines = []
    os.set_blocking(process.stdout.fileno(), False)
    while time.monotonic() < deadline:
        line = process.stdout.readline()
        if line:
            lines.append(line)
            if needle in line:
                return lines
        elif process.poll() is not None:
            break
        else:
            time.sleep(0.02)
    raise AssertionError(f"no line with {needle!r} within {timeout} s; got:\n{''.join(lines)}")
