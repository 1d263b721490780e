"""A router of the installation protocol written from its frame layout, not
from the installer's code, for the cases the installer never makes: made-up
hardware addresses by the thousand, hostile text, over-long datagrams, a
router that stops half-way. Run inside a test's network namespace:

    peer.py IFACE discover MAC LABEL [--version V]   DSCV until OFFR; prints "offer TEXT"
    peer.py IFACE stall MAC LABEL                    offer, accept, start, one file begun; then silent
    peer.py IFACE release MAC RELEASE                one DRVR with that release (bytes as \\xHH escapes)
    peer.py IFACE flood COUNT [RATE]                 DSCV from COUNT made-up addresses, RATE a second
    peer.py IFACE oversize MAC                       a 5,096-byte DSCV, then a 4,096-byte one; prints the answers
    peer.py IFACE wtrm MAC LABEL                     offer, accept, then WTRM at once; prints the answer

MAC "own" is the interface's own address, so that replies reach this
process."""
import os
import select
import socket
import struct
import sys
import time

PORT = 5000
HEADER = struct.Struct("<6s6sHHHH")
ZERO = bytes(6)


def frame(source, destination, payload, sequence, acknowledgement):
    return HEADER.pack(source, destination, 0, len(payload), sequence, acknowledgement) + payload


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1")


def own_mac(interface):
    with open(f"/sys/class/net/{interface}/address") as f:
        return bytes.fromhex(f.read().strip().replace(":", ""))


class Router:
    def __init__(self, interface, mac):
        self.mac = own_mac(interface) if mac == "own" else bytes.fromhex(mac.replace(":", ""))
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, interface.encode() + b"\0")
        self.socket.bind(("0.0.0.0", PORT))
        self.server = ZERO
        self.sent = 0
        self.received = 0

    def send(self, data):
        self.socket.sendto(data, ("255.255.255.255", PORT))

    def reply(self, timeout):
        """The next frame for this router within the time, as (header, payload), or None."""
        deadline = time.monotonic() + timeout
        while (left := deadline - time.monotonic()) > 0:
            if not select.select([self.socket], [], [], left)[0]:
                break
            data = self.socket.recv(65536)
            if len(data) < HEADER.size:
                continue
            source, destination, _, length, sequence, acknowledgement = HEADER.unpack_from(data)
            if destination == self.mac and source != self.mac:
                return (source, sequence, acknowledgement), data[HEADER.size:HEADER.size + length]
        return None

    def broadcast(self, payload, tag, tries=10):
        for _ in range(tries):
            self.send(frame(self.mac, ZERO, payload, 1, 0))
            answer = self.reply(1.0)
            if answer and answer[1].startswith(tag):
                self.server = answer[0][0]
                self.sent, self.received = 0, 1
                return answer[1]
        return None

    def request(self, payload, tries=10):
        self.sent += 1
        data = frame(self.mac, self.server, payload, self.sent, self.received)
        for _ in range(tries):
            self.send(data)
            answer = self.reply(0.5)
            if answer and answer[0][1] == self.received + 1:
                self.received += 1
                return answer[1]
        return None


def discover_payload(label, version="peer"):
    return b"DSCV\n" + version.encode("latin-1") + b"\n\n" + label + b"\ni386\n0.0\n\0"


def main(interface, mode, *args):
    if mode == "flood":
        count, rate = int(args[0]), float(args[1]) if len(args) > 1 else 20000.0
        router = Router(interface, "02:00:00:00:00:00")
        started = time.monotonic()
        for index in range(count):
            mac = struct.pack(">HI", 0x0266, index)
            router.send(frame(mac, ZERO, discover_payload(b"flood%d" % index), 1, 0))
            if index % 100 == 99:
                ahead = (index + 1) / rate - (time.monotonic() - started)
                if ahead > 0:
                    time.sleep(ahead)
        print(f"flooded {count} in {time.monotonic() - started:.1f} s", flush=True)
        return 0
    router = Router(interface, args[0])
    if mode == "release":
        router.send(frame(router.mac, ZERO, b"DRVR\n" + unescape(args[1]) + b"\0", 1, 0))
        print("sent", flush=True)
        return 0
    if mode == "oversize":
        payload = discover_payload(b"big")
        for size in (5096, 4096):
            data = frame(router.mac, ZERO, payload.ljust(size - HEADER.size, b"\0"), 1, 0)
            # The header names the length of the first 4,096 bytes, which
            # is what a receiver that cut the datagram would see.
            data = data[:14] + struct.pack("<H", 4096 - HEADER.size) + data[16:]
            router.send(data)
            answer = router.reply(2.0)
            print(f"{size} {'answered' if answer else 'silent'}", flush=True)
        return 0
    label = unescape(args[1])
    version = args[3] if len(args) > 3 and args[2] == "--version" else "peer"
    offer = router.broadcast(discover_payload(label, version), b"OFFR")
    if offer is None:
        print("no offer", flush=True)
        return 1
    print("offer", offer.split(b"\n")[1].decode("latin-1"), flush=True)
    if mode == "discover":
        return 0
    if router.request(b"YACK\n") is None:
        print("accept unanswered", flush=True)
        return 1
    if mode == "wtrm":
        answer = router.request(b"WTRM", tries=3)
        print("wtrm", "unanswered" if answer is None else answer.decode("latin-1"), flush=True)
        return 0
    if router.request(b"STRT") is None or router.request(b"RETR") is None or router.request(b"RETR") is None:
        print("start unanswered", flush=True)
        return 1
    print("stalled", flush=True)
    time.sleep(3600)
    return 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
