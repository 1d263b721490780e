"""A machine of the harness on a network of its own: its card sits on a tap
device inside a network namespace, never on this host's network, where an
installation server answers it. The namespace is either the harness's own
(made here, with the project's `install-server` serving the files given,
and deleted afterwards with everything in it), or an existing one that the
user named, where an installation server already serves; there only the tap
device, when the harness had to make it, is removed again.

What the VM tests, the demo and vm/run-installer share:

    with BootNetwork(tag="demo") as network:
        network.serve(files, drivers, log_path, kernel=bzimage, initrd=initrd)   # install-server --pxe
        with network.machine(None, None, disks=[disk], boot="n", limit=600) as vm:
            vm.expect("Software installed.")
        server_log = network.server_log(must_end=True)

Without kernel and initrd the server only speaks the installation protocol,
for a machine that is given its kernel and initramfs directly."""

import pathlib
import shlex
import subprocess
import threading

from host import netns
from host.build import INSTALL_SERVER

from .machine import Machine

# The own namespace's tap device and its subnet, which exists only there:
# the server's address; dnsmasq hands out the upper half.
TAP = "tap0"
SERVER_ADDRESS = "10.208.0.1/24"
# The network medium's kernel command line. Without IPv6 the first replies
# after the link comes up are not held back.
PXE_APPEND = "console=ttyS0 panic=-1 ipv6.disable=1"
# The server checks its packages and starts dnsmasq before it says so.
SERVER_START_SECONDS = 60


class NetworkBootError(RuntimeError):
    """The namespace, its tap device or the server could not be had."""


def _namespaces():
    listing = subprocess.run(["ip", "netns", "list"], capture_output=True, text=True, timeout=30).stdout
    return {line.split()[0] for line in listing.splitlines() if line.strip()}


class BootNetwork:
    """Use as a context manager. namespace None makes the harness's own
    (named after tag and this process); otherwise the named namespace must
    exist, and tap is the device the machine's card uses there: an existing
    one, or one made now (joined to bridge when given, so that a server on
    that bridge hears it)."""

    def __init__(self, namespace=None, tap=TAP, bridge=None, tag="vmnet"):
        self.own = namespace is None
        self.namespace, self.tap, self.bridge, self.tag = namespace, tap, bridge, tag
        self.server = None
        self._made_tap = False

    def __enter__(self):
        self.lab = netns.Lab(self.tag)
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

    def serve(self, files, drivers, log_path, kernel=None, initrd=None, append=f"{PXE_APPEND} quiet", options=(),
              server=INSTALL_SERVER, echo=None):
        """Starts the installation server on the tap device for one machine
        (it ends once that machine has finished) and waits until it serves.
        With kernel and initrd it boots the machine too (--pxe, with append
        as the kernel's command line). Its log goes to log_path, and each
        line also to echo when given. Returns the command it runs."""
        command = [server, "--interface", self.tap, "--plain", "--exit-after", "1", "--drivers", drivers]
        if kernel or initrd:
            command += ["--pxe", "--pxe-kernel", kernel, "--pxe-initrd", initrd, "--pxe-append", append]
        command = self.enclose([*command, *options, *files])
        self.log_path = pathlib.Path(log_path)
        self._lines, self._serving = [], False
        ready = threading.Event()
        self.server = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, text=True, errors="replace")
        self.lab.processes.append(self.server)
        self._follower = threading.Thread(target=self._follow, args=(ready, echo), daemon=True)
        self._follower.start()
        if not ready.wait(SERVER_START_SECONDS) or not self._serving:
            raise NetworkBootError(f"install-server did not start ({shlex.join(command)}):\n" + "".join(self._lines))
        return command

    def _follow(self, ready, echo):
        with open(self.log_path, "w") as log:
            for line in self.server.stdout:
                self._lines.append(line)
                log.write(line)
                log.flush()
                if echo:
                    echo(line)
                if "serving on " in line:
                    self._serving = True
                    ready.set()
        # Ended, or closed its output, before it served.
        ready.set()

    def card(self, model="e1000", mac=None):
        """Machine's nic and netdev for a card of that model on the tap device."""
        return dict(nic=model + (f",mac={mac}" if mac else ""),
                    netdev=f"tap,id=n0,ifname={self.tap},script=no,downscript=no")

    def enclose(self, command):
        """The command run inside the namespace."""
        return self.lab.command(self.namespace, *command)

    def machine(self, kernel, initrd, model="e1000", mac=None, **options):
        """A Machine (not started yet) with a card of that model on the tap
        device, run inside the namespace; the other options are Machine's."""
        machine = Machine(kernel, initrd, **self.card(model, mac), **options)
        machine.command = self.enclose(machine.command)
        return machine

    def server_log(self, timeout=30, must_end=False):
        """The server's log once it has ended on its own (after its machine);
        None without a server. Past the timeout it is stopped, or with
        must_end that is an error."""
        if self.server is None:
            return None
        try:
            self.server.wait(timeout)
        except subprocess.TimeoutExpired:
            if must_end:
                raise NetworkBootError(f"install-server did not end within {timeout} s after its machine:\n"
                                       + "".join(self._lines)) from None
            self.server.terminate()
            self.server.wait(10)
        self._follower.join(10)
        return "".join(self._lines)

    def close(self):
        # The lab ends the server and deletes the own namespace; in a
        # foreign one only the tap device made here goes.
        self.lab.close()
        if self.server is not None:
            self._follower.join(10)
        if self._made_tap:
            subprocess.run(self.lab.command(self.namespace, "ip", "link", "del", "dev", self.tap),
                           capture_output=True, timeout=30)
            self._made_tap = False
