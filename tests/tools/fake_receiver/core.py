"""Shared machinery of the fake receiver: the event recorder, the service registry and
small threaded TCP/UDP servers."""
import json
import os
import socket
import threading
import time

_REGISTRY = {}


def service(name):
    """Class decorator: makes the class available to scripts under this name."""
    def register(cls):
        cls.name = name
        _REGISTRY[name] = cls
        return cls
    return register


def service_class(name):
    try:
        return _REGISTRY[name]
    except KeyError:
        raise SystemExit(f"fake_receiver: unknown service '{name}' (known: {', '.join(sorted(_REGISTRY))})")


class Recorder:
    """Appends one JSON object per event to events.jsonl, flushed at once."""

    def __init__(self, path):
        self.dir = os.path.dirname(path)
        self._file = open(path, "a", encoding="utf-8")
        self._lock = threading.Lock()

    def __call__(self, service_name, event, **fields):
        entry = {"t": time.time(), "service": service_name, "event": event}
        for key, value in fields.items():
            if isinstance(value, (bytes, bytearray)):
                entry[key + "_hex"] = bytes(value).hex()
            else:
                entry[key] = value
        line = json.dumps(entry)
        with self._lock:
            self._file.write(line + "\n")
            self._file.flush()

    def close(self):
        with self._lock:
            self._file.close()


class Service:
    """Base of every service: options from the script, the bind address and the recorder."""
    name = "?"

    def __init__(self, options, bind, record):
        self.options = options
        self.bind = bind
        self._record = record
        self.stopping = threading.Event()
        self._threads = []

    def record(self, event, **fields):
        self._record(self.name, event, **fields)

    def cue_given(self, name):
        """Whether the test has given the cue (FakeReceiver.cue) a scripted step waits for."""
        return os.path.exists(os.path.join(self._record.dir, "cues", name))

    def give_cue(self, name):
        """Gives a cue as the test would (FakeReceiver.cue): for a step that must follow
        something this receiver did, however late the test would see it."""
        cues = os.path.join(self._record.dir, "cues")
        os.makedirs(cues, exist_ok=True)
        with open(os.path.join(cues, name), "w"):
            pass

    def spawn(self, target, *args):
        t = threading.Thread(target=target, args=args, daemon=True)
        t.start()
        self._threads.append(t)
        return t

    def start(self):
        raise NotImplementedError

    def stop(self):
        self.stopping.set()


class TcpServer:
    """Listens on (bind, port) and runs handler(conn, peer) on a thread per connection."""

    def __init__(self, svc, port, handler):
        self.svc = svc
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((svc.bind, port))
        self.sock.listen(64)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.handler = handler
        svc.spawn(self._accept_loop)

    def _accept_loop(self):
        while not self.svc.stopping.is_set():
            try:
                conn, peer = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(None)
            self.svc.spawn(self._serve, conn, peer)
        self.sock.close()

    def _serve(self, conn, peer):
        try:
            self.handler(conn, peer)
        except OSError as error:
            self.svc.record("connection_error", peer=list(peer), error=str(error))
        finally:
            try:
                conn.close()
            except OSError:
                pass


def udp_socket(bind, port, broadcast=False):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if broadcast:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    sock.bind((bind, port))
    sock.settimeout(0.2)
    return sock


def recv_exact(conn, count):
    """Reads exactly count bytes; returns fewer only when the peer closed."""
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data
