"""An RTSP client for the program's mirror receiver (TCP 51040), run in the rig's "rx"
namespace (the receiver's address) by test_hostile_receiver.py. Sends the named requests on
one connection, in order, and prints one JSON line per request: {"step", "reply" (the head
as text, null when the connection was closed), "body_length", "seconds"}.

usage: rx_rtsp_client.py HOST PORT STEP...
  options                  OPTIONS
  challenge                OPTIONS with a 16-byte Apple-Challenge
  setup:arrays:N           SETUP whose body is N nested arrays
  setup:dicts:N            SETUP whose body is N nested dictionaries
  teardown:mixed:N         TEARDOWN whose body is N dictionaries and arrays by turns
  setup:shared-SHAPE:N     SETUP whose body of N bytes holds one text or data object 8,000
                           times, SHAPE one of rig/bplist.py's SHARED_SHAPES (teardown: too)
  setup:colliding:N        SETUP whose body of N bytes holds 8,000 objects numbered to collide
                           in a hash of the numbers (consecutive: numbered 2 to 8,001)
"""
import base64
import functools
import json
import os
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from rig import bplist  # noqa: E402

BODIES = {"arrays": bplist.nested_arrays, "dicts": bplist.nested_dicts, "mixed": bplist.nested_mixed,
          "colliding": bplist.colliding, "consecutive": bplist.consecutive}
BODIES.update({f"shared-{shape}": functools.partial(bplist.shared, shape) for shape in bplist.SHARED_SHAPES})
REPLY_SECONDS = 60


def request(step, cseq):
    if step == "options":
        return f"OPTIONS * RTSP/1.0\r\nCSeq: {cseq}\r\n\r\n".encode()
    if step == "challenge":
        challenge = base64.b64encode(bytes(range(16))).rstrip(b"=").decode()
        return f"OPTIONS * RTSP/1.0\r\nCSeq: {cseq}\r\nApple-Challenge: {challenge}\r\n\r\n".encode()
    method, kind, depth = step.split(":")
    body = BODIES[kind](int(depth))
    head = f"{method.upper()} rtsp://198.18.0.1/1 RTSP/1.0\r\nCSeq: {cseq}\r\nContent-Length: {len(body)}\r\n\r\n"
    return head.encode() + body


def read_reply(sock, buffered):
    """(head text or None when closed, body length, the bytes behind the reply)."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            return None, 0, b""
        data += chunk
    end = data.index(b"\r\n\r\n") + 4
    head = data[:end].decode("latin-1")
    length = 0
    for line in head.split("\r\n"):
        if line.lower().startswith("content-length:"):
            length = int(line.split(":", 1)[1])
    while len(data) < end + length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return head, length, data[end + length:]


def main():
    host, port, steps = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    with socket.create_connection((host, port), timeout=10) as sock:
        sock.settimeout(REPLY_SECONDS)
        buffered = b""
        for cseq, step in enumerate(steps, start=1):
            message = request(step, cseq)
            started = time.monotonic()
            try:
                sock.sendall(message)
                head, length, buffered = read_reply(sock, buffered)
            except OSError as error:
                head, length = None, 0
                print(json.dumps({"step": step, "reply": None, "error": str(error)}), flush=True)
                break
            print(json.dumps({"step": step, "reply": head, "body_length": length,
                              "seconds": round(time.monotonic() - started, 3)}), flush=True)
            if head is None:
                break


if __name__ == "__main__":
    main()
