"""Where a stop-and-wait transfer's processor time goes, on both sides of
the veth pair: perf record (cpu-clock, with call chains) of the server,
attached once it serves, and of the client process, for ours and for the
two ping-pongs. Each sample is put in one group by its call chain, and the
groups are given in microseconds of processor time per 4076-byte block.

The groups, first match wins:

  delivery    the kernel handing packets on in a softirq (net_rx_action):
              on a veth link the receiver's part of a datagram (its
              reassembly, its socket's queue and its wake-up) runs on the
              sender's processor, and so does the loopback of a broadcast;
  sleep/wake  scheduling away and back (schedule, finish_task_switch);
  send, receive, wait (select, poll), write, other calls
              the rest of each system call, its entry and return included;
  user        the program's own code and its libraries;
  kernel      interrupts and faults outside any system call.
"""

import collections
import os
import re
import signal
import subprocess
import time

from host import netns

FREQUENCY = 4000
GROUPS = ["delivery", "sleep/wake", "send", "receive", "wait", "write", "other calls", "user", "kernel"]
# Each call by its name, as the kernel's entry point (__x64_sys_NAME) or
# as the C library's wrapper, where its entry and return are sampled
# (__libc_NAME, __GI___NAME, __NAME).
CALLS = [
    ("send", {"sendto", "send", "sendmsg", "sendmmsg"}),
    ("receive", {"recvfrom", "recv", "recvmsg", "recvmmsg"}),
    ("wait", {"select", "pselect6", "poll", "ppoll", "epoll_wait", "epoll_pwait"}),
    ("write", {"write"}),
]


def call_name(symbol, in_kernel):
    if in_kernel:
        return symbol[len("__x64_sys_"):] if symbol.startswith("__x64_sys_") else None
    return re.sub(r"^_*(GI_+)?(libc_)?", "", symbol)


def samples(path):
    """The call chains of a perf.data file, leaf first, as (symbol, object) pairs."""
    text = subprocess.run(["perf", "script", "-i", path, "-F", "ip,sym,dso"], capture_output=True, text=True,
                          check=True, timeout=600).stdout
    chain = []
    for line in text.splitlines() + [""]:
        if line.startswith(("\t", " ")) and line.strip():
            words = line.split()
            chain.append((words[1] if len(words) > 2 else "?", words[-1]))
        elif chain:
            yield chain
            chain = []


def group(chain):
    symbols = [symbol for symbol, _ in chain]
    if any(symbol in ("net_rx_action", "process_backlog") for symbol in symbols):
        return "delivery"
    if any(symbol in ("__schedule", "finish_task_switch.isra.0", "finish_task_switch") for symbol in symbols):
        return "sleep/wake"
    names = [call_name(symbol, "kernel" in where) for symbol, where in chain]
    for group_name, calls in CALLS:
        if any(name in calls for name in names):
            return group_name
    if any(symbol.startswith("__x64_sys_") for symbol in symbols):
        return "other calls"
    return "kernel" if "kernel" in chain[0][1] else "user"


def profile(path, blocks):
    """Microseconds per block of each group, and in all."""
    counts = collections.Counter(group(chain) for chain in samples(path))
    per_block = {name: counts[name] / FREQUENCY / blocks * 1e6 for name in GROUPS}
    per_block["all"] = sum(counts.values()) / FREQUENCY / blocks * 1e6
    return per_block


def recorded(lab, client_namespace, folder, name, start_server, client):
    """Profiles of the server (attached once serving) and of the client."""
    server = start_server()
    server_data = os.path.join(folder, f"{name}-server.data")
    client_data = os.path.join(folder, f"{name}-client.data")
    try:
        recorder = subprocess.Popen(["perf", "record", "--quiet", "-g", "-F", str(FREQUENCY), "-o", server_data,
                                     "-p", str(server.pid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        try:
            subprocess.run(lab.command(client_namespace, "perf", "record", "--quiet", "-g", "-F", str(FREQUENCY),
                                       "-o", client_data, "--", *client), check=True, capture_output=True, timeout=600)
        finally:
            recorder.send_signal(signal.SIGINT)
            recorder.wait(timeout=60)
    finally:
        server.terminate()
        netns.output(server, 30)
    return server_data, client_data


def run(pair, folder, server_binary, client_binary, pingpong_binary, payload, server_address):
    """Profiles ours, the ping-pong and the ping-pong that waits as the protocol does, and prints them."""
    lab = pair.lab
    blocks = pair.size / payload
    ours_server = lambda: started(lab, pair.server, "serving on", server_binary, "--interface", "srv0", "--plain", pair.file)
    contenders = {
        "ours": (ours_server, [client_binary, "--no-drivers", "--to-null"]),
        "pingpong": (lambda: started(lab, pair.server, None, pingpong_binary, "serve", server_address, "6000", str(20 + payload)),
                     [pingpong_binary, "ask", server_address, "6000", "24", str(payload), str(pair.size)]),
        "pingpong waiting": (lambda: started(lab, pair.server, None, pingpong_binary, "serve", "0.0.0.0", "6000", str(20 + payload)),
                             [pingpong_binary, "ask-as-protocol", "cli0", "6000", "24", str(payload), str(pair.size)]),
    }
    figures = {}
    for name, (server, client) in contenders.items():
        server_data, client_data = recorded(lab, pair.client, folder, name.replace(" ", "-"), server, client)
        figures[name] = (profile(server_data, blocks), profile(client_data, blocks))
    print(f"\nprocessor time per {payload}-byte block, microseconds (perf record -F {FREQUENCY}, one run of "
          f"{pair.size // 1000000} MB each; server attached once serving, client from its start)")
    names = list(figures)
    print(f"  {'':12}" + "".join(f"{name + ' server':>24}" for name in names) + "".join(f"{name + ' client':>24}" for name in names))
    for key in GROUPS + ["all"]:
        print(f"  {key:12}" + "".join(f"{figures[name][0][key]:24.2f}" for name in names)
              + "".join(f"{figures[name][1][key]:24.2f}" for name in names))


def started(lab, namespace, needle, *command):
    process = lab.start(namespace, *command)
    if needle:
        netns.wait_for_line(process, needle, 30)
    else:
        time.sleep(0.2)
    return process
