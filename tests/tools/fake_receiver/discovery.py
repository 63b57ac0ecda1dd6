"""The receiver's side of UDP discovery: answers each 50-byte "FindNimbraBox" query with
the receiver's ':'-separated text reply. One service can play several receivers, each
replying from its own address.

Options (of the service; each entry of "receivers" takes the per-receiver ones, and
without "receivers" the service's own options describe a single receiver):
  port            48689      UDP port to listen on (the client queries and listens on it)
  reply_port      48689      port the replies go to (the querier's port when null)
  receivers       [ {...} ]  several receivers, each with the options below
 per receiver:
  name            "Room-1"   receiver name in the default reply
  feature         "0"        feature word (hex text) in the default reply
  replies         [text]     replies sent for every query instead of the default
                             "a:<name>:x:y:z:sn=<feature>"; "\\u0000" gives a zero byte
  replies_hex     [hex]      the same as raw bytes (added after "replies")
  from            null       source address of its replies (an address of this
                             namespace); null: the namespace's own choice
  answer_queries  null       answer only the first N queries, then stay silent
  silent_after_s  null       stop answering this many seconds after start
  push_every_s    null       also send the replies every N seconds to the last querier,
                             query or not (replies that arrive while the client pauses)
 screenshots (the first preview's "getScreenCap" requests, code 26, on the same port):
  screenshots     []         JPEG files; each request is answered with the next one
                             (cycling), cut into chunks behind the 44-byte big-endian header
  screenshot_chunks [1]      chunk count of each answer (cycling with the requests)
  screenshot_port null       also answer screenshot requests on this UDP port (the
                             windowed receivers' 48680)
  screenshot_flood null      {"file": JPEG, "seconds": S, "chunk_bytes": 60000,
                             "every_s": 0, "end_cue": null, "quiet_cue": null}: from
                             the first screenshot request on, also send that JPEG again
                             and again, unasked, to the requester for S seconds (every_s
                             apart; 0: back to back), from the port the request came to,
                             or until the test gives the end_cue (FakeReceiver.cue) when
                             one is named, S then only a limit; requests are still
                             answered, except from the quiet_cue on while the flood lasts
Events:
  query     {peer, dst, data, size, valid}  every datagram received; dst is the
            destination address of the IP header, valid whether it is the 50-byte query
  reply     {receiver, from, to, data, pushed}  every datagram sent
  ignored   {receiver, peer, reason}        a query left unanswered (silent)
  screenshot_request {peer, port, valid}    every "getScreenCap" request
  screenshot_reply   {peer, port, index, size, chunks}  every screenshot answered
  screenshot_flood   {peer, port, action, images, cued}  the flood "started" and
                                            "ended" (images: how many were sent whole;
                                            cued: whether its end_cue ended it)
"""
import socket
import struct
import threading
import time

from . import core

IP_PKTINFO = 8  # Linux <netinet/in.h>; not exported by Python's socket module
QUERY_NAME = b"FindNimbraBox"
SCREENCAP_NAME = b"getScreenCap"


def is_find_query(data):
    """The 50-byte UdpCommandDatagram with code 0 and the name "FindNimbraBox"."""
    if len(data) != 50:
        return False
    code, zero1, zero2, length, zero3 = struct.unpack(">5I", data[:20])
    name = data[20:20 + length] if length <= 30 else b""
    return (code == 0 and zero1 == zero2 == zero3 == 0 and name == QUERY_NAME
            and data[20 + length:] == bytes(30 - length))


def is_screencap_request(data):
    """The 50-byte UdpCommandDatagram with code 26 and the name "getScreenCap"."""
    if len(data) != 50:
        return False
    code, zero1, zero2, length, zero3 = struct.unpack(">5I", data[:20])
    return (code == 26 and zero1 == zero2 == zero3 == 0 and length == len(SCREENCAP_NAME)
            and data[20:20 + length] == SCREENCAP_NAME and data[20 + length:] == bytes(30 - length))


def screenshot_chunks(image, count):
    """The image cut into count chunks, each behind its ScreenCapChunkHeader."""
    step = max(1, -(-len(image) // count))
    chunks = []
    for index in range(count):
        payload = image[index * step:(index + 1) * step]
        header = struct.pack(">iiqiiiqii", 1, 0, 0, len(image), index, count - 1, 0, len(payload), 0)
        chunks.append(header + payload)
    return chunks


class Receiver:
    def __init__(self, svc, opts, index):
        self.svc = svc
        self.name = opts.get("name", "Room-1")
        replies = [text.encode("utf-8") for text in opts.get("replies", [])]
        replies += [bytes.fromhex(h) for h in opts.get("replies_hex", [])]
        self.replies = replies or [f"a:{self.name}:x:y:z:sn={opts.get('feature', '0')}".encode("utf-8")]
        self.answer_queries = opts.get("answer_queries")
        self.silent_after = opts.get("silent_after_s")
        self.push_every = opts.get("push_every_s")
        self.answered = 0
        self.lock = threading.Lock()
        self.source = opts.get("from")
        if self.source:
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            self.sock.bind((self.source, 0))
        else:
            self.sock = svc.sock

    def silent(self):
        if self.silent_after is not None and time.monotonic() - self.svc.started > self.silent_after:
            return "silent_after_s"
        if self.answer_queries is not None and self.answered >= self.answer_queries:
            return "answer_queries"
        return None

    def answer(self, peer, pushed=False):
        with self.lock:
            reason = self.silent()
            if reason:
                if not pushed:
                    self.svc.record("ignored", receiver=self.name, peer=list(peer), reason=reason)
                return
            if not pushed:
                self.answered += 1
            target = (peer[0], self.svc.reply_port or peer[1])
            for reply in self.replies:
                self.sock.sendto(reply, target)
                self.svc.record("reply", receiver=self.name, to=list(target), data=reply,
                                pushed=pushed, **{"from": self.source})

    def push_loop(self):
        while not self.svc.stopping.wait(float(self.push_every)):
            if self.svc.last_querier:
                self.answer(self.svc.last_querier, pushed=True)


@core.service("discovery")
class DiscoveryService(core.Service):
    def start(self):
        self.port = int(self.options.get("port", 48689))
        self.reply_port = self.options.get("reply_port", 48689)
        self.started = time.monotonic()
        self.last_querier = None
        # Bound to the any-address so that broadcasts reach the socket too.
        self.sock = core.udp_socket("0.0.0.0", self.port, broadcast=True)
        self.sock.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        entries = self.options.get("receivers") or [self.options]
        self.receivers = [Receiver(self, opts, i) for i, opts in enumerate(entries)]
        self.own = {r.source for r in self.receivers if r.source} | {self.bind}
        self.screenshots = [open(path, "rb").read() for path in self.options.get("screenshots", [])]
        self.screenshot_counts = [int(c) for c in self.options.get("screenshot_chunks", [1])] or [1]
        self.screenshot_index = 0
        self.screenshot_lock = threading.Lock()
        self.flood = self.options.get("screenshot_flood")
        self.flooding = False
        self.flood_over = False
        self.spawn(self._loop)
        extra = self.options.get("screenshot_port")
        if extra is not None and int(extra) != self.port:
            self.shot_sock = core.udp_socket("0.0.0.0", int(extra))
            self.spawn(self._screenshot_loop, self.shot_sock, int(extra))
        for receiver in self.receivers:
            if receiver.push_every:
                self.spawn(receiver.push_loop)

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
            if len(data) >= 4 and struct.unpack(">I", data[:4])[0] == 26:
                self._answer_screenshot(self.sock, peer, data, self.port)
                continue
            valid = is_find_query(data)
            self.record("query", peer=list(peer), dst=dst, data=data, size=len(data), valid=valid)
            if not valid or peer[0] in self.own:
                continue
            self.last_querier = peer
            for receiver in self.receivers:
                receiver.answer(peer)
        self.sock.close()

    def _screenshot_loop(self, sock, port):
        while not self.stopping.is_set():
            try:
                data, peer = sock.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            self._answer_screenshot(sock, peer, data, port)
        sock.close()

    def _answer_screenshot(self, sock, peer, data, port):
        valid = is_screencap_request(data)
        self.record("screenshot_request", peer=list(peer), port=port, valid=valid)
        if valid and self.flood and not self.flooding:
            self.flooding = True
            self.spawn(self._flood, sock, peer, port)
        if not valid or not self.screenshots or self._quiet():
            return
        with self.screenshot_lock:
            index = self.screenshot_index
            self.screenshot_index += 1
        image = self.screenshots[index % len(self.screenshots)]
        count = self.screenshot_counts[index % len(self.screenshot_counts)]
        for chunk in screenshot_chunks(image, count):
            sock.sendto(chunk, peer)
        self.record("screenshot_reply", peer=list(peer), port=port, index=index, size=len(image),
                    chunks=count)

    def _quiet(self):
        """Whether the flood goes on alone, the test having given its quiet_cue."""
        cue = self.flood and self.flood.get("quiet_cue")
        return bool(cue) and self.flooding and not self.flood_over and self.cue_given(cue)

    def _flood(self, sock, peer, port):
        with open(self.flood["file"], "rb") as f:
            image = f.read()
        count = -(-len(image) // int(self.flood.get("chunk_bytes", 60000)))
        chunks = screenshot_chunks(image, count)
        every = float(self.flood.get("every_s", 0))
        end = time.monotonic() + float(self.flood["seconds"])
        cue = self.flood.get("end_cue")
        self.record("screenshot_flood", peer=list(peer), port=port, action="started", images=0)
        images = 0
        cued = False
        while time.monotonic() < end and not self.stopping.is_set():
            if cue and self.cue_given(cue):
                cued = True
                break
            try:
                for chunk in chunks:
                    sock.sendto(chunk, peer)
                images += 1
            except OSError:
                # The sender's own queue is full (ENOBUFS): a moment, then the next image.
                time.sleep(0.001)
            if every:
                time.sleep(every)
        self.flood_over = True
        self.record("screenshot_flood", peer=list(peer), port=port, action="ended", images=images, cued=cued)
