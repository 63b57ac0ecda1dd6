"""Runs fileserve_probe (the file server as a file offer starts it) and talks HTTP to it:
with curl, the independent client, and with raw sockets where a request must reach the
server exactly as written.

The server takes its port on every address and searches upwards from the one it is given:
the tests run in a network namespace of their own (`netns.enter_private_network()` in
`setUpModule`), where the ports they pick stay free and another suite takes none of them."""
import os
import re
import socket
import subprocess
import tempfile

from rig import procs

BUILD_DIR = os.environ.get("TVC_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
PROBE = os.path.join(BUILD_DIR, "tests", "tools", "fileserve_probe")

LOG_PREFIX = r"\[\d{10}\] \[error\] \[client [\d.]+\] "


def free_port(host="127.0.0.1"):
    """A free port with the next one free too (the probe may move on); in the tests' own
    network namespace both stay free."""
    for _ in range(50):
        with socket.socket() as s:
            s.bind((host, 0))
            port = s.getsockname()[1]
        if port < 65535:
            with socket.socket() as t:
                try:
                    t.bind((host, port + 1))
                    return port
                except OSError:
                    pass
    raise RuntimeError("no free pair of ports")


class Probe:
    """fileserve_probe serving `offer` to `peer`; .port, .pid, .stdout(), .stderr()."""

    def __init__(self, offer, peer="127.0.0.1", port=None, idle_time=None, env=None, prefix=()):
        self.offer = offer
        self.peer = peer
        self.start_port = port if port is not None else free_port()
        self.idle_time = idle_time
        self.env = env
        self.prefix = list(prefix)
        self.proc = None
        self.port = None
        self._tmp = tempfile.TemporaryDirectory(prefix="tvc-fileserve-")

    def start(self):
        argv = self.prefix + [PROBE, "--port", str(self.start_port), "--offer", self.offer, "--peer", self.peer]
        if self.idle_time is not None:
            argv += ["--idle-time", str(self.idle_time)]
        self._out = open(os.path.join(self._tmp.name, "stdout"), "wb")
        self._err = open(os.path.join(self._tmp.name, "stderr"), "wb")
        self.proc = subprocess.Popen(argv, stdout=self._out, stderr=self._err, env=self.env,
                                     stdin=subprocess.DEVNULL)
        try:
            line = procs.wait_for(lambda: self._port_line() or self.proc.poll() is not None, 10.0,
                                  what="the probe to print PORT=")
            if line is True:
                raise RuntimeError(f"probe ended ({self.proc.returncode}): {self.stderr()}")
            self.port = int(line)
        except Exception:
            self.stop()
            raise
        return self

    def _port_line(self):
        match = re.search(r"^PORT=(\d+)$", self.stdout(), re.M)
        return match.group(1) if match else None

    @property
    def pid(self):
        # Under `ip netns exec` the probe is exec'd in place, so the pid is the probe's.
        return self.proc.pid

    def stdout(self):
        with open(os.path.join(self._tmp.name, "stdout"), "rb") as f:
            return f.read().decode(errors="replace")

    def stderr(self):
        with open(os.path.join(self._tmp.name, "stderr"), "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        procs.stop(self.proc)
        for f in (getattr(self, "_out", None), getattr(self, "_err", None)):
            if f:
                f.close()
        self._tmp.cleanup()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def read_until_closed(sock):
    """Everything the server sends until it closes the connection."""
    out = b""
    while True:
        chunk = sock.recv(65536)
        if not chunk:
            return out
        out += chunk


def raw_request(host, port, data, timeout=10, source=None):
    """Sends data as it is, reads until the server closes; the bytes, or None when refused
    or reset before any reply."""
    try:
        with socket.create_connection((host, port), timeout=timeout,
                                      source_address=(source, 0) if source else None) as s:
            s.sendall(data)
            s.shutdown(socket.SHUT_WR)
            return read_until_closed(s)
    except (ConnectionResetError, ConnectionRefusedError, BrokenPipeError):
        return None


def split_reply(reply):
    """(status line, [(name, value)...], body) of an HTTP reply."""
    head, _, body = reply.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = [tuple(line.split(": ", 1)) for line in lines[1:]]
    return lines[0], headers, body


def curl(args, prefix=(), timeout=30):
    """Runs curl; (exit code, headers text, body bytes)."""
    with tempfile.NamedTemporaryFile() as headers, tempfile.NamedTemporaryFile() as body:
        argv = list(prefix) + ["curl", "-s", "-D", headers.name, "-o", body.name] + list(args)
        code = subprocess.run(argv, timeout=timeout).returncode
        return code, headers.read().decode("latin-1"), body.read()
