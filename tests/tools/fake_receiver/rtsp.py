"""Cast session (TCP 51040): the receiver's end of the RTSP-style control connection. Reads
request heads (up to CR LF CR LF) and their Content-Length bodies, decodes the binary
property-list bodies with plistlib, and answers as scripted.

Options:
  "port": 51040
  "describe": "allow"    DESCRIBE answer: {"allow_deny_key": <text>} as the reply body;
                         "absent" (a list without that key), "empty" (no body),
                         "garbage" (a body that is not a property list), "silent" (no reply)
  "describe_raw_hex": "" a whole DESCRIBE reply sent as it is (head and body)
  "describe_later": null the "describe" answer for every DESCRIBE after the first one
                         this receiver got (e.g. "deny": restarts refused); null: as "describe"
  "video_data_port": 51030   the video SETUP reply's dataPort
  "audio_data_port": null    the audio SETUP reply's dataPort; null leaves the key out
  "audio_control_port": null the audio SETUP reply's controlPort; null leaves it out
  "options": "answer"    "answer" every OPTIONS; "silent" (never)
  "options_answer_count": null   answer only the first N OPTIONS of a connection, then stay
                         silent
  "close_after_options": null    close the connection when the Nth OPTIONS has arrived
  "split_gap": null      seconds between a reply's head and its body (sent apart)
  "delays": {}           seconds to wait before answering, per request: a method
                         ({"DESCRIBE": 1.5}) or one SETUP ("SETUP/video", "SETUP/audio");
                         requests are answered one at a time, in order, so the replies to
                         those that came meanwhile queue behind a late one
  "late": {}             seconds to wait before answering, keyed as "delays", while the
                         requests after it are answered meanwhile: {"DESCRIBE": 2.5}
  "cued": {}             the cue (FakeReceiver.cue) a reply waits for, keyed as "delays",
                         while the requests after it are answered meanwhile (then "late"
                         seconds more, if given): {"DESCRIBE": "refuse"}
  "reply_cseq": ["{n}"]  the values of the replies' CSeq headers, one header each: "{n}" is
                         the request's CSeq, "{n+1}" one more, "{n-1}" one less; ["0"], ["abc"],
                         ["{n}", "{n+1}"] (two that disagree), [] (none): a receiver that
                         numbers its own way
  "keyed": []            the replies (keyed as "delays") that also carry "allow_deny_key":
                         "allow" beside their usual body: ["SETUP/audio", "OPTIONS"];
                         "OPTIONS#1": only the reply to the connection's first OPTIONS
  "repeat": {}           how many times a reply is sent, back to back (in one write):
                         {"DESCRIBE": 2}
  "after": {}            bytes (hex) sent right behind the reply to a request, in its write,
                         keyed as "delays": {"SETUP/video": "<a reply to no request>"}

Replies are "RTSP/1.0 200 OK" heads with the request's CSeq and a Content-Length; bodies
are binary property lists.

Events:
  "listening" {port}
  "connected" {peer}
  "request" {peer, index, method, uri, version, cseq, headers, head, body, plist, mono}
      head and body as bytes (head_hex, body_hex); headers as [[name, value], ...] in order;
      plist: the decoded body (data values as {"data_hex": ...}) or null; mono:
      time.monotonic() when the head was complete; index counts requests per connection
  "replied" {peer, method, cseq, data, mono}   everything written in answer; mono:
      time.monotonic() once it was written
  "bad_request" {peer, reason, data}     the connection is closed after it
  "closed" {peer, by: "peer" | "receiver" | "stop", requests}
"""
import plistlib
import socket
import threading
import time

from . import core

MAX_HEAD = 16384
MAX_BODY = 1 << 20


def to_json(value):
    """A decoded property list as JSON: data values become {"data_hex": ...}; dictionaries
    keep the order of the binary list."""
    if isinstance(value, (bytes, bytearray)):
        return {"data_hex": bytes(value).hex()}
    if isinstance(value, dict):
        return {key: to_json(item) for key, item in value.items()}
    if isinstance(value, list):
        return [to_json(item) for item in value]
    return value


def numbered(value, number):
    """A reply_cseq value for the request numbered number."""
    return value.replace("{n+1}", str(number + 1)).replace("{n-1}", str(number - 1)).replace("{n}", str(number))


def binary(value):
    return plistlib.dumps(value, fmt=plistlib.FMT_BINARY, sort_keys=False)


@core.service("rtsp")
class RtspService(core.Service):
    def start(self):
        self._send_lock = threading.Lock()
        server = core.TcpServer(self, int(self.options.get("port", 51040)), self._serve)
        self.record("listening", port=server.port)

    def _serve(self, conn, peer):
        peer = list(peer)
        self.record("connected", peer=peer)
        state = {"index": 0, "options": 0}
        buffer = b""
        conn.settimeout(0.1)
        while True:
            if self.stopping.is_set():
                self.record("closed", peer=peer, by="stop", requests=state["index"])
                return
            end = buffer.find(b"\r\n\r\n")
            if end < 0:
                if len(buffer) > MAX_HEAD:
                    self.record("bad_request", peer=peer, reason="head too long", data=buffer[:256])
                    return
                chunk = self._recv(conn)
                if chunk is None:
                    continue
                if not chunk:
                    self.record("closed", peer=peer, by="peer", requests=state["index"])
                    return
                buffer += chunk
                continue
            mono = time.monotonic()
            head = buffer[:end + 4]
            lines = head[:-4].decode("latin-1").split("\r\n")
            parts = lines[0].split(" ")
            headers = []
            for line in lines[1:]:
                name, _, value = line.partition(":")
                headers.append([name, value.strip()])
            lengths = [v for n, v in headers if n == "Content-Length"]
            try:
                length = int(lengths[-1]) if lengths else 0
            except ValueError:
                length = -1
            if length < 0 or length > MAX_BODY or len(parts) != 3:
                self.record("bad_request", peer=peer, reason="first line or length", data=head[:256])
                return
            while len(buffer) < end + 4 + length:
                chunk = self._recv(conn)
                if chunk is None:
                    if self.stopping.is_set():
                        break
                    continue
                if not chunk:
                    break
                buffer += chunk
            body = buffer[end + 4:end + 4 + length]
            buffer = buffer[end + 4 + length:]
            if len(body) < length:
                self.record("closed", peer=peer, by="peer", requests=state["index"])
                return
            cseqs = [v for n, v in headers if n == "CSeq"]
            cseq = int(cseqs[-1]) if cseqs and cseqs[-1].isdigit() else None
            decoded = None
            if body:
                try:
                    decoded = to_json(plistlib.loads(body))
                except Exception:  # noqa: BLE001 - the body is whatever the client sent
                    decoded = None
            method = parts[0]
            self.record("request", peer=peer, index=state["index"], method=method, uri=parts[1],
                        version=parts[2], cseq=cseq, headers=headers, head=head, body=body,
                        plist=decoded, mono=mono)
            state["index"] += 1
            if not self._answer(conn, peer, method, cseq, decoded, state):
                self.record("closed", peer=peer, by="receiver", requests=state["index"])
                return

    def _recv(self, conn):
        """A chunk, b"" when the peer closed, None on a time-out (to look at the stop flag)."""
        try:
            return conn.recv(65536)
        except socket.timeout:
            return None

    def _answer(self, conn, peer, method, cseq, decoded, state):
        """Answers one request; False when the connection is to be closed."""
        options = self.options
        streams = decoded.get("streams") if isinstance(decoded, dict) else None
        first = streams[0] if isinstance(streams, list) and streams else {}
        kind = first.get("type") if isinstance(first, dict) else None
        # The key of this request in the per-request options.
        key = method if method != "SETUP" else ("SETUP/video" if kind == 110 else "SETUP/audio")
        delays = options.get("delays", {})
        delay = float(delays.get(key, delays.get(method, 0)))
        if delay:
            self._sleep(delay)
        late = float(options.get("late", {}).get(key, 0))
        cue = options.get("cued", {}).get(key)
        if late or cue:
            self.spawn(self._answer_late, late, cue, conn, peer, method, key, kind, cseq, state)
            return True
        return self._respond(conn, peer, method, key, kind, cseq, state)

    def _answer_late(self, late, cue, conn, peer, method, key, kind, cseq, state):
        while cue and not self.cue_given(cue):
            if self.stopping.wait(0.02):
                return
        self._sleep(late)
        if self.stopping.is_set():
            return
        try:
            self._respond(conn, peer, method, key, kind, cseq, state)
        except OSError:
            pass  # the connection is gone

    def _respond(self, conn, peer, method, key, kind, cseq, state):
        """The reply to one request, as the options say; False when the connection is to be
        closed."""
        options = self.options
        keyed = options.get("keyed", [])
        if method == "DESCRIBE":
            raw = options.get("describe_raw_hex")
            if raw:
                self._send(conn, peer, method, cseq, bytes.fromhex(raw))
                return True
            answer = options.get("describe", "allow")
            self._describes = getattr(self, "_describes", 0) + 1
            if self._describes > 1 and options.get("describe_later") is not None:
                answer = options["describe_later"]
            if answer == "silent":
                return True
            if answer == "empty":
                body = b""
            elif answer == "garbage":
                body = b"this is not a property list"
            elif answer == "absent":
                body = binary({"status": 0})
            else:
                body = binary({"allow_deny_key": answer})
            self._reply(conn, peer, key, cseq, body)
        elif method == "SETUP":
            stream = {"type": kind if isinstance(kind, int) else 0}
            if kind == 110:
                stream["dataPort"] = int(options.get("video_data_port", 51030))
            else:
                if options.get("audio_data_port") is not None:
                    stream["dataPort"] = int(options["audio_data_port"])
                if options.get("audio_control_port") is not None:
                    stream["controlPort"] = int(options["audio_control_port"])
            body = {"streams": [stream]}
            if key in keyed:
                body["allow_deny_key"] = "allow"
            self._reply(conn, peer, key, cseq, binary(body))
        elif method == "OPTIONS":
            state["options"] += 1
            close_after = options.get("close_after_options")
            if close_after is not None and state["options"] >= int(close_after):
                conn.shutdown(socket.SHUT_RDWR)
                return False
            count = options.get("options_answer_count")
            answer = options.get("options", "answer") == "answer"
            if count is not None and state["options"] > int(count):
                answer = False
            if answer:
                keyed_here = key in keyed or f"{key}#{state['options']}" in keyed
                self._reply(conn, peer, key, cseq, binary({"allow_deny_key": "allow"}) if keyed_here else b"")
        return True

    def _reply(self, conn, peer, key, cseq, body):
        """The reply to the request of that key (a method, or "SETUP/video", "SETUP/audio"),
        as often as "repeat" says, and what "after" names behind it."""
        options = self.options
        number = cseq if cseq is not None else 0
        cseq_lines = "".join(f"CSeq: {numbered(value, number)}\r\n" for value in options.get("reply_cseq", ["{n}"]))
        head = (f"RTSP/1.0 200 OK\r\n{cseq_lines}"
                f"Server: FakeReceiver/1.0\r\nContent-Length: {len(body)}\r\n\r\n").encode("latin-1")
        method = key.split("/")[0]
        gap = options.get("split_gap")
        copies = int(options.get("repeat", {}).get(key, 1))
        after = bytes.fromhex(options.get("after", {}).get(key, ""))
        if gap is not None and body:
            for _ in range(copies):
                self._send(conn, peer, method, cseq, head)
                self._sleep(float(gap))
                self._send(conn, peer, method, cseq, body)
            if after:
                self._send(conn, peer, method, None, after)
        else:
            # In one write: the copies and what follows them come with the reply.
            self._send(conn, peer, method, cseq, (head + body) * copies + after)

    def _send(self, conn, peer, method, cseq, data):
        # A late reply goes out from a thread of its own: one write at a time.
        with self._send_lock:
            conn.sendall(data)
        self.record("replied", peer=peer, method=method, cseq=cseq, data=data, mono=time.monotonic())

    def _sleep(self, seconds):
        self.stopping.wait(seconds)
