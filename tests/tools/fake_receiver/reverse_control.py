"""Reverse control (TCP 52020): the receiver's side of the 8-byte key and pointer messages
that steer this PC. Every connection gets the scripted messages at their times.

Options:
  "port": 52020
  "steps": [step, ...], each sent at "at" seconds after the connection was accepted:
     {"at": 0.5, "key": 65293, "down": true}             key event (type 4)
     {"at": 0.5, "pointer": [type, code, x, y, wheel]}   pointer event; type 6 is sent
                                                          little-endian, others big-endian
     {"at": 0.5, "hex": "0503057d02bf0000"}               raw bytes
   and optionally "split": [3, 5] (send in pieces of these sizes, the rest last) with
   "gap": seconds between the pieces (0.2).
  "close_after": seconds after the accept to close the connection (default: keep it open
   until the peer closes it or the receiver stops).
  "pointer_port": also listen on this UDP port (the receiver's is 51050) for the PC's
   pointer position datagrams (default: off).

Events: "connected" {peer}; "sent" {step, data} per piece written; "received" {data} for
anything the peer writes; "closed" {peer, by: "receiver" | "peer" | "stop"};
"pointer_position" {peer, magic, moved, x, y, data} per 32-byte datagram, "pointer_bad"
{peer, data} for any other datagram.
"""
import socket
import struct
import time

from . import core


def encode(step):
    if "hex" in step:
        return bytes.fromhex(step["hex"])
    if "key" in step:
        return struct.pack(">BBxxI", 4, 1 if step.get("down", True) else 0, int(step["key"]))
    if "pointer" in step:
        kind, code, x, y, wheel = (list(step["pointer"]) + [0])[:5]
        order = "<" if kind == 6 else ">"
        return struct.pack(order + "BBHHH", kind, code, x, y, wheel)
    raise ValueError(f"reverse_control: a step needs hex, key or pointer: {step}")


def pieces(data, split):
    out, offset = [], 0
    for size in split or []:
        if offset < len(data):
            out.append(data[offset:offset + size])
            offset += size
    if offset < len(data):
        out.append(data[offset:])
    return out


@core.service("reverse_control")
class ReverseControlService(core.Service):
    def start(self):
        self.steps = [dict(step, data=encode(step)) for step in self.options.get("steps", [])]
        core.TcpServer(self, int(self.options.get("port", 52020)), self._serve)
        if self.options.get("pointer_port") is not None:
            self.udp = core.udp_socket(self.bind, int(self.options["pointer_port"]))
            self.spawn(self._pointer_loop)

    def _pointer_loop(self):
        while not self.stopping.is_set():
            try:
                data, peer = self.udp.recvfrom(65536)
            except OSError:
                continue
            if len(data) == 32:
                magic, moved, x, y = struct.unpack_from("<4I", data)
                self.record("pointer_position", peer=list(peer), magic=magic, moved=moved, x=x, y=y, data=data)
            else:
                self.record("pointer_bad", peer=list(peer), data=data)
        self.udp.close()

    def _serve(self, conn, peer):
        self.record("connected", peer=list(peer))
        accepted = time.monotonic()
        for index, step in enumerate(self.steps):
            for number, piece in enumerate(pieces(step["data"], step.get("split"))):
                due = accepted + float(step.get("at", 0)) + number * float(step.get("gap", 0.2))
                if not self._wait_until(conn, peer, due):
                    return
                conn.sendall(piece)
                self.record("sent", step=index, data=piece)
        close_after = self.options.get("close_after")
        end = accepted + float(close_after) if close_after is not None else float("inf")
        if self._wait_until(conn, peer, end):
            conn.shutdown(socket.SHUT_RDWR)
            self.record("closed", peer=list(peer), by="receiver")

    def _wait_until(self, conn, peer, due):
        """Reads what the peer writes until the time is due; False when the connection ended."""
        while True:
            left = due - time.monotonic()
            if left <= 0:
                return True
            if self.stopping.is_set():
                self.record("closed", peer=list(peer), by="stop")
                return False
            conn.settimeout(min(left, 0.05))
            try:
                data = conn.recv(4096)
            except socket.timeout:
                continue
            if not data:
                self.record("closed", peer=list(peer), by="peer")
                return False
            self.record("received", data=data)
