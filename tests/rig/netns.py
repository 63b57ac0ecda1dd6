"""Two private network namespaces, "pc" (this PC) and "rx" (the fake receiver), joined by a
veth pair with addresses from 198.18.0.0/15 and default routes both ways, so that
broadcasts and `ip route get` behave as on a LAN without reaching any real network.

Names carry the owning process id. A detached guard removes the namespaces (and kills
what runs in them) when that process dies without cleaning up; stale namespaces of dead
owners are also swept whenever a new pair is made.
"""
import ctypes
import os
import re
import secrets
import subprocess
import sys

from . import procs

PC_ADDR = "198.18.0.1"
RX_ADDR = "198.18.0.2"
PREFIX_LEN = 24
BROADCAST = "198.18.0.255"

_NAME_RE = re.compile(r"^tvc-(\d+)-[0-9a-f]+-(pc|rx)$")


def _ip(*args, check=True):
    return subprocess.run(["ip", *args], capture_output=True, text=True, timeout=20, check=check)


CLONE_NEWNET = 0x40000000


def enter_private_network():
    """Moves this process, and what it starts from then on, into a network namespace of its
    own with its loopback up. For tests on loopback of a component that takes a port the test
    names (the file server's port search): there nobody else takes that port, or the next,
    between the test's look and the component's bind, and the test takes none of anyone's.
    Call it before any thread is started; the rig's pairs can still be made from there."""
    if os.geteuid() != 0:
        raise PermissionError("a network namespace of its own needs root (run the tests as root)")
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        errno = ctypes.get_errno()
        raise OSError(errno, f"unshare(CLONE_NEWNET): {os.strerror(errno)}")
    _ip("link", "set", "lo", "up")


def list_namespaces():
    out = _ip("netns", "list", check=False).stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()]


def remove_namespace(name):
    """Kills every process in the namespace, then deletes it."""
    pids = _ip("netns", "pids", name, check=False).stdout.split()
    for pid in pids:
        try:
            os.kill(int(pid), 9)
        except (ProcessLookupError, ValueError):
            pass
    _ip("netns", "del", name, check=False)


def sweep_stale():
    """Removes namespaces left behind by rig owners that no longer run."""
    for name in list_namespaces():
        match = _NAME_RE.match(name)
        if match and not procs.pid_alive(int(match.group(1))):
            remove_namespace(name)


class NetnsPair:
    def __init__(self):
        if os.geteuid() != 0:
            raise PermissionError("network namespaces need root (run the tests as root)")
        tag = f"{os.getpid()}-{secrets.token_hex(3)}"
        self.names = {"pc": f"tvc-{tag}-pc", "rx": f"tvc-{tag}-rx"}
        suffix = secrets.token_hex(3)
        self.links = {"pc": f"tvp{suffix}", "rx": f"tvr{suffix}"}
        self.addr = {"pc": PC_ADDR, "rx": RX_ADDR}
        self._created = []

    def create(self):
        sweep_stale()
        try:
            for side in ("pc", "rx"):
                _ip("netns", "add", self.names[side])
                self._created.append(self.names[side])
            self._start_guard()
            _ip("link", "add", self.links["pc"], "netns", self.names["pc"], "type", "veth",
                "peer", "name", self.links["rx"], "netns", self.names["rx"])
            for side, other in (("pc", "rx"), ("rx", "pc")):
                ns = self.names[side]
                _ip("-n", ns, "link", "set", "lo", "up")
                _ip("-n", ns, "addr", "add", f"{self.addr[side]}/{PREFIX_LEN}",
                    "broadcast", BROADCAST, "dev", self.links[side])
                _ip("-n", ns, "link", "set", self.links[side], "up")
                _ip("-n", ns, "route", "add", "default", "via", self.addr[other])
        except Exception:
            self.destroy()
            raise
        return self

    def _start_guard(self):
        # The guard double-forks so that it is nobody's child: a test runner that kills
        # the test's process tree leaves it alive to clean up.
        subprocess.run([sys.executable, "-m", "rig.netns_guard", str(os.getpid()), *self._created],
                       env=dict(os.environ, PYTHONPATH=os.path.dirname(os.path.dirname(__file__))),
                       check=True, timeout=10, stdin=subprocess.DEVNULL)

    def add_address(self, side, address):
        """Gives one side a further address on its veth link (e.g. a second peer)."""
        _ip("-n", self.names[side], "addr", "add", f"{address}/{PREFIX_LEN}", "dev", self.links[side])

    def prefix(self, side):
        return ["ip", "netns", "exec", self.names[side]]

    def run(self, side, argv, **kwargs):
        kwargs.setdefault("timeout", 60)
        return subprocess.run(self.prefix(side) + list(argv), **kwargs)

    def popen(self, side, argv, **kwargs):
        return subprocess.Popen(self.prefix(side) + list(argv), **kwargs)

    def destroy(self):
        for name in reversed(self._created):
            remove_namespace(name)
        self._created = []

    def __enter__(self):
        return self.create()

    def __exit__(self, *exc):
        self.destroy()
