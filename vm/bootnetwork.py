"""Network boot for a machine of the harness: its card sits on a tap device
inside a network namespace, never on this host's network. The namespace is
either the harness's own (made here, with the project's `install-server
--pxe` serving the files given, and deleted afterwards with everything in
it), or an existing one that the user named, where an installation server
already serves; there only the tap device, when the harness had to make it,
is removed again."""

import pathlib
import subprocess
import time

from host import netns

# The own namespace's tap device and its subnet, which exists only there:
# the server's address; dnsmasq hands out the upper half.
TAP = "tap0"
SERVER_ADDRESS = "10.208.0.1/24"
# The network medium's kernel command line. Without IPv6 the first replies
# after the link comes up are not held back.
PXE_APPEND = "console=ttyS0 panic=-1 ipv6.disable=1"


class NetworkBootError(RuntimeError):
    """The namespace, its tap device or the server could not be had."""


def _namespaces():
    listing = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, timeout=30).stdout
    return {line.split()[0] for line in listing.splitlines() if line.strip()}


class BootNetwork:
    """Use as a context manager. namespace None makes the harness's own;
    otherwise the named namespace must exist, and tap is the device the
    machine's card uses there: an existing one, or one made now (joined to
    bridge when given, so that a server on that bridge hears it)."""

    def __init__(self, namespace=None, tap=TAP, bridge=None):
        self.own = namespace is None
        self.namespace, self.tap, self.bridge = namespace, tap, bridge
        self.server = None
        self._made_tap = False

    def __enter__(self):
        self.lab = netns.Lab("vmnet")
        try:
            if self.own:
                self.namespace = self.lab.namespace("n")
                self.lab.tap(self.namespace, self.tap, SERVER_ADDRESS)
            else:
                self._join_existing()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _join_existing(self):
        if self.namespace not in _namespaces():
            raise NetworkBootError(f"there is no network namespace {self.namespace!r} (ip netns list)")
        present = subprocess.run(self.lab.command(self.namespace, "ip", "link", "show", "dev", self.tap),
                                 capture_output=True, timeout=30).returncode == 0
        if present:
            if self.bridge:
                raise NetworkBootError(f"{self.tap} exists in {self.namespace} already; --bridge is for a tap "
                                       "device the harness makes")
            return
        try:
            self.lab.ip(self.namespace, "tuntap", "add", "dev", self.tap, "mode", "tap")
            self._made_tap = True
            if self.bridge:
                self.lab.ip(self.namespace, "link", "set", "dev", self.tap, "master", self.bridge)
            self.lab.ip(self.namespace, "link", "set", "dev", self.tap, "up")
        except subprocess.CalledProcessError as error:
            raise NetworkBootError(f"cannot set up {self.tap} in {self.namespace}: {error.stderr.strip()}") from None

    def serve(self, server, files, drivers, kernel, initrd, log_path, append=PXE_APPEND, options=()):
        """Starts install-server --pxe on the own tap device for one machine
        (it ends once that machine has finished) and waits until it serves;
        its plain log goes to log_path."""
        command = [server, "--interface", self.tap, "--plain", "--exit-after", "1", "--drivers", drivers,
                   "--pxe", "--pxe-kernel", kernel, "--pxe-initrd", initrd, "--pxe-append", append,
                   *options, *files]
        self.log_path = pathlib.Path(log_path)
        with open(self.log_path, "w") as log:
            self.server = subprocess.Popen(self.lab.command(self.namespace, *command), stdout=log,
                                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.lab.processes.append(self.server)
        # Its packages are checked and dnsmasq started before it says so.
        deadline = time.monotonic() + 60
        while "serving on " not in self.log_path.read_text(errors="replace"):
            if self.server.poll() is not None or time.monotonic() > deadline:
                raise NetworkBootError("install-server did not start:\n" + self.log_path.read_text(errors="replace"))
            time.sleep(0.1)

    def card(self, model="e1000", mac=None):
        """Machine's nic and netdev for a card of that model on the tap device."""
        return dict(nic=model + (f",mac={mac}" if mac else ""),
                    netdev=f"tap,id=n0,ifname={self.tap},script=no,downscript=no")

    def enclose(self, command):
        """The command run inside the namespace."""
        return self.lab.command(self.namespace, *command)

    def server_log(self, timeout=30):
        """The server's log, once it has ended on its own (after its machine)
        or, past the timeout, was stopped; None without a server."""
        if self.server is None:
            return None
        try:
            self.server.wait(timeout)
        except subprocess.TimeoutExpired:
            self.server.terminate()
            self.server.wait(10)
        return self.log_path.read_text(errors="replace")

    def close(self):
        # The lab ends the server and deletes the own namespace; in a
        # foreign one only the tap device made here goes.
        self.lab.close()
        if self._made_tap:
            subprocess.run(self.lab.command(self.namespace, "ip", "link", "del", "dev", self.tap),
                           capture_output=True, timeout=30)
            self._made_tap = False
