"""Sessions set up on the program's mirror receiver from the receiver's address, run in the
rig's "rx" namespace by test_program_silent_sessions.py. Prints one JSON line per event
({"event", "seconds" since the start, ...}) as it happens.

usage: rx_mirror_sessions.py HOST UNITS COMMAND [N]
  play S     one connection with a sound SETUP, its RTP for S seconds, then closed: "done".
  silent N   N connections to TCP 51040, each with a sound SETUP (type 96) and nothing
             after it: "set_up" {ports}; at once one more connection sends OPTIONS; then
             "closed" {index} as the server closes each of the N, and "extra" {reply} when
             the one more is answered; "done" when all that has happened.
  vanish N   N connections, each with a sound SETUP; then RTP packets of sound at the real
             rate to the newest session's data port, for good: "flowing" after a second.
  unread N   N connections, each sending OPTIONS over and over and never reading a reply:
             "closed" {index} as the server closes each; once the first is closed (the
             replies have piled up), one more connection sends OPTIONS: "asked", then
             "extra" {reply} when it is answered; "done" when all that has happened.
  leave      a connection with a sound SETUP whose RTP flows, one with a mirrored-screen
             SETUP (type 110) whose stream flows on TCP 51030, and one that only asked
             OPTIONS: "ready"; then "closed" {name} as the server closes each (the stream
             connection too) while the data keeps flowing; "done" when all are closed.
  knock      one new connection to TCP 51040 that sends OPTIONS and one to TCP 51030 that
             sends a frame: "knock" {port, outcome: "refused" (closed by the server without
             a byte), "answered" {reply} or "open" (neither within 10 s)} for each.
UNITS is a file of AAC-ELD units, each behind its 16-bit big-endian length (what
mirror_receiver_probe --encode-tone writes).
"""
import json
import os
import plistlib
import select
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "mirrorreceiver"))
from test_mirror_stream_rig import UNIT_SECONDS, read_units, rtp_packet, rtsp_request, setup_sound  # noqa: E402

STARTED = time.monotonic()
# A frame of the screen stream that the de-framer skips (type 258): bytes that flow
# without reaching the preview.
SKIPPED_FRAME = struct.pack("<IH", 64, 258).ljust(128, b"\0") + bytes(64)
DEADLINE = 600


def say(event, **fields):
    print(json.dumps(dict(event=event, seconds=round(time.monotonic() - STARTED, 3), **fields)), flush=True)


def closed(sock):
    """Whether the server has closed the connection (end of stream or reset); reads away
    anything else."""
    try:
        return not sock.recv(65536)
    except (ConnectionResetError, BrokenPipeError):
        return True
    except (BlockingIOError, socket.timeout):
        return False


class RtpSender:
    """Units of sound at the real rate, each in one RTP packet, to a data port."""

    def __init__(self, host, units):
        self.host, self.units = host, units
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sequence = 0
        self.start = time.monotonic()

    def due(self):
        return self.start + self.sequence * UNIT_SECONDS - time.monotonic()

    def send(self, port):
        try:
            self.udp.sendto(rtp_packet(self.sequence, self.units[self.sequence % len(self.units)]), (self.host, port))
        except OSError:
            pass  # a port closed with its session answers with an ICMP error
        self.sequence += 1


def play(host, units, seconds):
    with socket.create_connection((host, 51040), timeout=10) as sock:
        port = setup_sound(sock)
        rtp = RtpSender(host, units)
        while rtp.sequence * UNIT_SECONDS < seconds:
            rtp.send(port)
            time.sleep(max(rtp.due(), 0))
    say("done")


def take_answer(sock, answer):
    """Adds what the one more connection has sent to its answer: (the answer, whether it is
    complete). Complete once its head is in or the server closed it: "extra" {reply}."""
    chunk = sock.recv(65536)
    answer += chunk
    if b"\r\n\r\n" in answer or not chunk:
        say("extra", reply=answer.decode("latin-1").split("\r\n\r\n")[0])
        sock.close()
        return answer, True
    return answer, False


def silent(host, count):
    connections, ports = [], []
    for _ in range(count):
        sock = socket.create_connection((host, 51040), timeout=10)
        ports.append(setup_sound(sock))
        connections.append(sock)
    say("set_up", ports=ports)
    # The table is full: this one waits in the listen queue until an entry is free.
    extra = socket.create_connection((host, 51040), timeout=10)
    extra.sendall(b"OPTIONS * RTSP/1.0\r\nCSeq: 49\r\n\r\n")
    answer = b""
    waiting = dict(enumerate(connections))
    while (waiting or extra) and time.monotonic() - STARTED < DEADLINE:
        ready, _, _ = select.select(list(waiting.values()) + ([extra] if extra else []), [], [], 1)
        for sock in ready:
            if sock is extra:
                answer, complete = take_answer(extra, answer)
                if complete:
                    extra = None
                continue
            index = next(i for i, s in waiting.items() if s is sock)
            if closed(sock):
                say("closed", index=index)
                del waiting[index]
                sock.close()
    say("done")


def vanish(host, units, count):
    connections, ports = [], []
    for _ in range(count):
        sock = socket.create_connection((host, 51040), timeout=10)
        ports.append(setup_sound(sock))
        connections.append(sock)
    rtp = RtpSender(host, units)
    flowing = False
    while True:
        rtp.send(ports[-1])
        if not flowing and rtp.sequence * UNIT_SECONDS >= 1:
            say("flowing", ports=ports)
            flowing = True
        delay = rtp.due()
        if delay > 0:
            time.sleep(delay)


def unread(host, count):
    requests = b"".join(f"OPTIONS * RTSP/1.0\r\nCSeq: {n}\r\n\r\n".encode() for n in range(100))
    stalled = {}
    for index in range(count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # A small window: the replies pile up in the server's socket soon.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
        sock.settimeout(10)
        sock.connect((host, 51040))
        sock.setblocking(False)
        stalled[index] = sock
    extra = socket.create_connection((host, 51040), timeout=10)
    answer, asked = b"", False
    while (stalled or extra) and time.monotonic() - STARTED < DEADLINE:
        if not asked and len(stalled) < count:
            extra.sendall(b"OPTIONS * RTSP/1.0\r\nCSeq: 49\r\n\r\n")
            say("asked")
            asked = True
        readable, writable, _ = select.select([extra] if asked and extra else [], list(stalled.values()), [], 1)
        for index in [i for i, s in stalled.items() if s in writable]:
            try:
                stalled[index].send(requests)
            except BlockingIOError:
                pass
            except OSError:
                say("closed", index=index)
                stalled.pop(index).close()
        if extra in readable:
            answer, complete = take_answer(extra, answer)
            if complete:
                extra = None
    say("done")


def setup_mirror(sock):
    body = plistlib.dumps({"streams": [{"type": 110}]}, fmt=plistlib.FMT_BINARY)
    head, _ = rtsp_request(sock, "SETUP", 1, [("Content-Type", "application/octet-stream")], body)
    if not head.startswith("RTSP/1.0 200 OK"):
        raise RuntimeError(head)


def leave(host, units):
    sound = socket.create_connection((host, 51040), timeout=10)
    port = setup_sound(sound)
    mirror = socket.create_connection((host, 51040), timeout=10)
    setup_mirror(mirror)
    plain = socket.create_connection((host, 51040), timeout=10)
    rtsp_request(plain, "OPTIONS", 1)
    stream = socket.create_connection((host, 51030), timeout=10)
    open_ones = {"sound": sound, "mirror": mirror, "options": plain, "stream": stream}
    for sock in open_ones.values():
        sock.setblocking(False)
    rtp = RtpSender(host, units)
    say("ready")
    while open_ones and time.monotonic() - STARTED < DEADLINE:
        rtp.send(port)
        if "stream" in open_ones:
            try:
                stream.send(SKIPPED_FRAME)
            except (BlockingIOError, BrokenPipeError, ConnectionResetError):
                pass
        ready, _, _ = select.select(list(open_ones.values()), [], [], max(rtp.due(), 0))
        for name in [n for n, s in open_ones.items() if s in ready]:
            if closed(open_ones[name]):
                say("closed", name=name)
                open_ones.pop(name).close()
    say("done")


def knock(host):
    """Whether the server still serves this address: a refused peer is closed at once."""
    for port, first in ((51040, b"OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n"), (51030, SKIPPED_FRAME)):
        with socket.create_connection((host, port), timeout=10) as sock:
            try:
                sock.sendall(first)
                reply = sock.recv(65536)
            except (ConnectionResetError, BrokenPipeError):
                reply = b""
            except socket.timeout:
                say("knock", port=port, outcome="open")
                continue
            if reply:
                say("knock", port=port, outcome="answered", reply=reply.decode("latin-1")[:200])
            else:
                say("knock", port=port, outcome="refused")
    say("done")


def main():
    host, units_path, command = sys.argv[1], sys.argv[2], sys.argv[3]
    units = read_units(units_path)
    if command == "play":
        play(host, units, float(sys.argv[4]))
    elif command == "silent":
        silent(host, int(sys.argv[4]))
    elif command == "vanish":
        vanish(host, units, int(sys.argv[4]))
    elif command == "unread":
        unread(host, int(sys.argv[4]))
    elif command == "leave":
        leave(host, units)
    elif command == "knock":
        knock(host)
    else:
        raise SystemExit("unknown command " + command)


if __name__ == "__main__":
    main()
