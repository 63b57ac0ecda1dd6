"""RTSP client scenarios against the mirror receiver's server, run inside a rig
namespace by test_msr_rtsp_rig.py; prints one JSON object with what it saw.

usage: msr_rig_client.py SCENARIO HOST PORT [SOURCE_ADDRESS]"""
import json
import select
import socket
import sys
import time

OPTIONS = b"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"


def connect(host, port, source=None, timeout=5):
    s = socket.socket()
    s.settimeout(timeout)
    if source:
        s.bind((source, 0))
    s.connect((host, port))
    return s


def read_reply(s, timeout):
    """The bytes read until a blank line or the end; b"" when nothing came, None when the
    server closed (or reset) the connection without a byte."""
    data = b""
    deadline = time.monotonic() + timeout
    while b"\r\n\r\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            return data
        ready, _, _ = select.select([s], [], [], left)
        if not ready:
            continue
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            return data or None
        data += chunk
    return data


def closed_within(s, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([s], [], [], deadline - time.monotonic())
        if ready:
            try:
                if not s.recv(65536):
                    return True
            except (ConnectionResetError, BrokenPipeError):
                return True
    return False


def answered(host, port, source=None):
    with connect(host, port, source) as s:
        s.sendall(OPTIONS)
        reply = read_reply(s, 3)
        return bool(reply) and reply.startswith(b"RTSP/1.0 200 OK\r\nCSeq: 1\r\n")


def scenario_reply(host, port, source):
    with connect(host, port, source) as s:
        s.sendall(OPTIONS)
        reply = read_reply(s, 3)
        return {"reply": reply.decode("latin-1") if reply else reply, "closed": reply is None or closed_within(s, 2)}


def scenario_early_close(host, port, source):
    for i in range(1000):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00" if i % 2 else
                     b"\x00" * 8)
        try:
            s.connect((host, port))
            if i % 3 == 0:
                s.send(b"OPTIONS * RTSP/1.0\r\nCSe")
        finally:
            s.close()
    return {"answered": answered(host, port, source)}


def scenario_big_body(host, port, source):
    """Announces and starts sending a 200 MB body; reports how much went before the server
    cut the connection."""
    out = {}
    for name, head in (("announced", b"SETUP * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 209715200\r\n\r\n"),
                       ("unannounced", b"SETUP * RTSP/1.0\r\nCSeq: 1\r\n\r\n")):
        s = connect(host, port, source)
        sent = 0
        block = b"\xa5" * 65536
        start = time.monotonic()
        try:
            s.sendall(head)
            while sent < 209715200 and time.monotonic() - start < 60:
                sent += s.send(block)
        except (BrokenPipeError, ConnectionResetError, socket.timeout):
            pass
        out[name] = {"sent": sent, "cut": sent < 209715200}
        s.close()
    s = connect(host, port, source)
    sent = 0
    try:
        s.sendall(b"OPTIONS * RTSP/1.0\r\nX-Long: ")
        while sent < (1 << 20):
            sent += s.send(b"a" * 4096)
        s.sendall(b"\r\nCSeq: 1\r\n\r\n")
        reply = read_reply(s, 3)
        out["long_header"] = {"reply": bool(reply)}
    except (BrokenPipeError, ConnectionResetError):
        out["long_header"] = {"reply": False}
    s.close()
    out["answered"] = answered(host, port, source)
    return out


def scenario_max_conns(host, port, source):
    held = []
    ok = 0
    for _ in range(48):
        s = connect(host, port, source)
        s.sendall(OPTIONS)
        if read_reply(s, 3):
            ok += 1
        held.append(s)
    extra = connect(host, port, source)
    extra.sendall(OPTIONS)
    early = read_reply(extra, 1.5)
    held.pop(0).close()
    late = read_reply(extra, 5)
    for s in held:
        s.close()
    extra.close()
    return {"served": ok, "extra_early": bool(early), "extra_after_one_closed": bool(late)}


def main():
    scenario, host, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    source = sys.argv[4] if len(sys.argv) > 4 else None
    result = globals()["scenario_" + scenario.replace("-", "_")](host, port, source)
    print(json.dumps(result))


if __name__ == "__main__":
    main()
