"""The receiver's side of UDP discovery: answers each 50-byte "FindNimbraBox" query with
the receiver's ':'-separated text reply.

Options:
  port            48689      UDP port to listen on (the client queries and listens on it)
  name            "Room-1"   receiver name in the default reply
  feature         "0"        feature word (hex text) in the default reply
  replies         [text]     replies sent for every query instead of the default
                             "a:<name>:x:y:z:sn=<feature>"; "\\u0000" gives a zero byte
  replies_hex     [hex]      the same as raw bytes (added after "replies")
  reply_port      48689      port the replies go to (the querier's port when null)
  answer_queries  null       answer only the first N queries, then stay silent
  silent_after_s  null       stop answering this many seconds after start
  push_every_s    null       also send the replies every N seconds to the last querier,
                             query or not (replies that arrive while the client pauses)
Events:
  query     {peer, dst, data, size, valid}  every datagram received; dst is the
            destination address of the IP header, valid whether it is the 50-byte query
  reply     {to, data}                      every datagram sent
  ignored   {peer, reason}                  a query left unanswered (silent)
"""
import socket
import struct
import time

from . import core

IP_PKTINFO = 8  # Linux <netinet/in.h>; not exported by Python's socket module
QUERY_NAME = b"FindNimbraBox"


def is_find_query(data):
    """The 50-byte UdpCommandDatagram with code 0 and the name "FindNimbraBox"."""
    if len(data) != 50:
        return False
    code, zero1, zero2, length, zero3 = struct.unpack(">5I", data[:20])
    name = data[20:20 + length] if length <= 30 else b""
    return (code == 0 and zero1 == zero2 == zero3 == 0 and name == QUERY_NAME
            and data[20 + length:] == bytes(30 - length))


@core.service("discovery")
class DiscoveryService(core.Service):
    def start(self):
        opts = self.options
        self.port = int(opts.get("port", 48689))
        replies = [text.encode("utf-8") for text in opts.get("replies", [])]
        replies += [bytes.fromhex(h) for h in opts.get("replies_hex", [])]
        if not replies:
            name = opts.get("name", "Room-1")
            feature = opts.get("feature", "0")
            replies = [f"a:{name}:x:y:z:sn={feature}".encode("utf-8")]
        self.replies = replies
        self.reply_port = opts.get("reply_port", 48689)
        self.answer_queries = opts.get("answer_queries")
        self.silent_after = opts.get("silent_after_s")
        self.push_every = opts.get("push_every_s")
        self.started = time.monotonic()
        self.answered = 0
        self.last_querier = None
        # Bound to the any-address so that broadcasts reach the socket too.
        self.sock = core.udp_socket("0.0.0.0", self.port, broadcast=True)
        self.sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        self.spawn(self._loop)
        if self.push_every:
            self.spawn(self._push_loop)

    def _silent(self):
        if self.silent_after is not None and time.monotonic() - self.started > self.silent_after:
            return "silent_after_s"
        if self.answer_queries is not None and self.answered >= self.answer_queries:
            return "answer_queries"
        return None

    def _send_replies(self, host, port):
        for reply in self.replies:
            self.sock.sendto(reply, (host, port))
            self.record("reply", to=[host, port], data=reply)

    def _loop(self):
        while not self.stopping.is_set():
            try:
                data, ancillary, _flags, peer = self.sock.recvmsg(65536, 256)
            except socket.timeout:
                continue
            except OSError:
                break
            dst = None
            for level, kind, payload in ancillary:
                if level == socket.IPPROTO_IP and kind == IP_PKTINFO and len(payload) >= 12:
                    dst = socket.inet_ntoa(payload[8:12])
            valid = is_find_query(data)
            self.record("query", peer=list(peer), dst=dst, data=data, size=len(data), valid=valid)
            if not valid or peer[0] in self._own_addresses():
                continue
            self.last_querier = peer
            reason = self._silent()
            if reason:
                self.record("ignored", peer=list(peer), reason=reason)
                continue
            self.answered += 1
            self._send_replies(peer[0], self.reply_port or peer[1])
        self.sock.close()

    def _own_addresses(self):
        return {self.bind}

    def _push_loop(self):
        while not self.stopping.wait(float(self.push_every)):
            if self.last_querier and not self._silent():
                self._send_replies(self.last_querier[0], self.reply_port or self.last_querier[1])
