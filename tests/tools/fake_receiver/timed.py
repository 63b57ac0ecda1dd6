"""Timed, optionally split sends for the text services of the fake receiver (control
channel, mirror-state channel). Not a service itself.

A push is {"at": seconds after the connection was accepted, and one of
  "lines": [object or text, ...]   each JSON-encoded (texts as they are) and ended by "\\n",
                                   all in one segment;
  "raw": text                      sent as it is (UTF-8), no line feed added;
  "flood": {"lines": [object or text, ...], "seconds": S, "every": E}
                                   the lines over and over, as fast as the connection takes
                                   them (or one line every E seconds when "every" is given),
                                   for S seconds; "{n}" in a line (in a text, or in any
                                   text value of an object) becomes the running count, so
                                   every line can differ. Written in large segments and
                                   recorded as one "flood" event {peer, lines, bytes, seconds,
                                   last (the last line sent, as text)} instead of "sent" events;
                                   "count": N instead of "seconds": the first N lines in one
                                   segment, then the flood ends;
                                   "insert": [{"at": s, "lines": [...]}] sends those lines
                                   between the flood's segments s seconds after it began
                                   ({"after_lines": n, ...} instead: once n lines of the
                                   flood have gone since the insert before it), in the
                                   order given, each recorded as a "flood_insert" event
                                   {peer, data};
                                   "end_cue": name ends it early once the test has given
                                   that cue (for a flood that lasts as long as a user's step
                                   needs on a busy machine);
 optional "split_at": [byte offset, ...]  cut the bytes there into separate segments,
 optional "gap": seconds between those segments (0.2),
 optional "delay": seconds        waited after "at" and the cue (the previous push's send
                                counts: pushes at one "at" then go that far apart),
 optional "cue": name           not sent before the test has given that cue (a file of that
                                name in the record folder's "cues", FakeReceiver.cue): for
                                what must happen after something the program shows, however
                                long a busy machine takes to show it}.
The pushes go in the order of "at"; one waiting for its cue holds those after it.
"""
import json
import socket
import threading
import time


def encode_lines(lines):
    out = b""
    for line in lines:
        text = line if isinstance(line, str) else json.dumps(line, ensure_ascii=False)
        out += text.encode("utf-8") + b"\n"
    return out


def push_bytes(push):
    if "raw" in push:
        return push["raw"].encode("utf-8")
    return encode_lines(push.get("lines", []))


def segments(data, split_at):
    cuts = [0] + sorted(int(c) for c in split_at if 0 < int(c) < len(data)) + [len(data)]
    return [data[a:b] for a, b in zip(cuts, cuts[1:]) if b > a]


class Connection:
    """One accepted connection: serialised writes, every send recorded."""

    def __init__(self, svc, conn, peer):
        self.svc = svc
        self.conn = conn
        self.peer = list(peer)
        self.accepted = time.monotonic()
        self.lock = threading.Lock()
        self.closed = threading.Event()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

    def send(self, data, split_at=(), gap=0.2):
        # The whole message holds the connection: nothing else (a heartbeat reply) goes out
        # between its segments, as a receiver writing one line at a time would.
        with self.lock:
            for i, part in enumerate(segments(data, split_at)):
                if i:
                    time.sleep(gap)
                if self.closed.is_set():
                    return
                try:
                    self.conn.sendall(part)
                except OSError as error:
                    self.svc.record("send_error", peer=self.peer, error=str(error))
                    return
                self.svc.record("sent", peer=self.peer, data=part)

    def sleep_until(self, seconds_after_accept):
        delay = self.accepted + seconds_after_accept - time.monotonic()
        if delay > 0:
            self.closed.wait(delay)
        return not self.closed.is_set() and not self.svc.stopping.is_set()

    def wait_for_cue(self, name):
        while not self.svc.cue_given(name):
            if self.closed.wait(0.05) or self.svc.stopping.is_set():
                return False
        return True

    def _send_whole(self, data):
        """Sends data as one segment; False (recorded) when the connection refused it."""
        with self.lock:
            try:
                self.conn.sendall(data)
            except OSError as error:
                self.svc.record("send_error", peer=self.peer, error=str(error))
                return False
        return True

    def flood(self, spec):
        """Sends spec's lines cyclically for spec["seconds"], at full speed or one every
        spec["every"] seconds (or spec["count"] of them at once). Heartbeat replies and other
        sends still go out between the segments."""
        templates = [line if isinstance(line, str) else json.dumps(line, ensure_ascii=False)
                     for line in spec["lines"]]
        deadline = time.monotonic() + float(spec.get("seconds", 3600))
        limit = spec.get("count")
        every = float(spec.get("every", 0))
        count = sent_bytes = 0
        last = ""
        began = time.monotonic()
        inserts = list(spec.get("insert", []))
        inserted_at = 0  # the flood's count when the last insert went
        end_cue = spec.get("end_cue")
        while time.monotonic() < deadline and not self.closed.is_set() and not self.svc.stopping.is_set():
            if end_cue and self.svc.cue_given(end_cue):
                break
            if every and self.closed.wait(max(0.0, began + count * every - time.monotonic())):
                break
            while inserts and (time.monotonic() - began >= float(inserts[0]["at"]) if "at" in inserts[0]
                               else count - inserted_at >= int(inserts[0]["after_lines"])):
                data = encode_lines(inserts.pop(0)["lines"])
                inserted_at = count
                if self._send_whole(data):
                    self.svc.record("flood_insert", peer=self.peer, data=data)
            batch = []
            for _ in range(1 if every else int(limit) if limit else 256):
                last = templates[count % len(templates)].replace("{n}", str(count))
                batch.append(last.encode("utf-8") + b"\n")
                count += 1
            data = b"".join(batch)
            if not self._send_whole(data):
                break
            sent_bytes += len(data)
            if limit:
                break
        self.svc.record("flood", peer=self.peer, lines=count, bytes=sent_bytes,
                        seconds=round(time.monotonic() - began, 3), last=last)

    def run_pushes(self, pushes):
        for push in sorted(pushes, key=lambda p: float(p.get("at", 0))):
            if not self.sleep_until(float(push.get("at", 0))):
                return
            if "cue" in push and not self.wait_for_cue(push["cue"]):
                return
            if push.get("delay") and self.closed.wait(float(push["delay"])):
                return
            if "flood" in push:
                self.flood(push["flood"])
                continue
            self.send(push_bytes(push), push.get("split_at", ()), float(push.get("gap", 0.2)))

    def close_after(self, seconds):
        if self.sleep_until(seconds):
            self.close()

    def close(self):
        if self.closed.is_set():
            return
        self.closed.set()
        try:
            self.conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.svc.record("closed", peer=self.peer, by="receiver")

    def serve(self, options, on_data):
        """Records the connection, starts the pushes and the scheduled close of the
        service's options, and hands every received chunk to on_data until either side
        closes."""
        self.svc.record("connect", peer=self.peer)
        if options.get("pushes"):
            self.svc.spawn(self.run_pushes, options["pushes"])
        if options.get("close_after") is not None:
            self.svc.spawn(self.close_after, float(options["close_after"]))
        how = "fin"
        while True:
            try:
                data = self.conn.recv(65536)
            except ConnectionResetError:
                data, how = b"", "reset"
            except OSError:
                data, how = b"", "error"
            if not data:
                break
            on_data(data)
        if not self.closed.is_set():
            self.closed.set()
            # how: "fin" for an orderly close by the client, "reset" for an aborted one.
            self.svc.record("closed", peer=self.peer, by="client", how=how)
