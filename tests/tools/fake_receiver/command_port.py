"""The receiver's command port (TCP 8121): text commands framed as keyword line, argument
lines and, for most commands, a closing empty line. Answers getServerInfo, CHECKPASSWORD
and GETPASSWORDCONFIG; every other known command is recorded without a reply.

Options:
  port              8121
  name              "Room-1"     receiver name in the getServerInfo reply
  feature           "0"          feature word (hex text)
  feature_quoted    true         false: the feature goes as a bare JSON number
  server_info_reply null         raw reply text instead of the JSON object
  password          null         the code CHECKPASSWORD accepts (null: any code)
  accept_reply      "success"    reply to an accepted code
  refuse_reply      "fail"       reply to a refused code
  password_config_reply "password"  reply to GETPASSWORDCONFIG
  reply_delay_ms    0            wait before the first byte of a reply
  split_at          []           byte offsets at which a reply is cut into segments
  split_delay_ms    200          pause between segments
  close_after_reply true         false: keep the connection open after replying
  silent            false        record requests but never reply
  fetch_offers      true         on "Openfile", fetch the named file over HTTP from the
                                 sender's address and the port its last "auth" named
  fetch_source      null         local address to fetch from (another address of this
                                 box); null: the one the route gives
  fetch_dir         null         folder where each fetched body is kept (fetch-N)
  cast_back         null         {"argv": [...], "env": {...}, "log": path}: the receiver's
                                 mirrored screen. "TVMirrorStart" runs argv (in this box's
                                 namespace, env added to the receiver's own, standard
                                 output and error to log) to cast back to the sender;
                                 "TVMirrorStop" or the receiver's end terminates it
Events:
  received  {peer, data}              every chunk read, as it came
  request   {peer, keyword, data}     every complete command, its exact bytes
  reply     {peer, keyword, data}     every reply sent (all segments together)
  closed    {peer}
  fetched   {peer, url, status, length, sha256, error}   one per "Openfile" fetched
                                 (status null and error set when the fetch failed)
  cast_back {peer, action, pid, returncode}   action "started" or "stopped"
"""
import hashlib
import ctypes
import json
import os
import signal
import socket
import subprocess
import threading
import time

from . import core

# keyword -> (argument lines, closing empty line)
COMMANDS = {
    b"getServerInfo": (1, True),
    b"GETPASSWORDCONFIG": (1, True),
    b"CHECKPASSWORD": (1, True),
    b"sayByebye": (1, True),
    b"auth": (1, True),
    b"Openfile": (1, False),
    b"KEYEVENT": (1, False),
    b"MIRRORTOUCHEVENT": (2, False),
    b"DRAW": (1, True),
    b"PEN_STYLE": (2, True),
    b"CLEAR": (1, True),
    b"PAINT_MSG": (1, True),
    b"TVMirrorStart": (1, False),
    b"TVMirrorStop": (1, False),
}
CRLF = b"\r\n"
MAX_PENDING = 1 << 20


def take_command(buffer):
    """Splits the first complete command off buffer: (keyword, bytes, rest), or None when
    more bytes are needed. An unknown keyword takes everything up to the next empty line."""
    end = buffer.find(CRLF)
    if end < 0:
        return None
    keyword = buffer[:end]
    pos = end + 2
    if keyword == b"CONTENT":
        return _take_content(buffer, pos)
    lines, closing = COMMANDS.get(keyword, (None, True))
    if lines is None:
        stop = buffer.find(CRLF + CRLF, end)
        if stop < 0:
            return None
        return keyword, buffer[:stop + 4], buffer[stop + 4:]
    for _ in range(lines + (1 if closing else 0)):
        nxt = buffer.find(CRLF, pos)
        if nxt < 0:
            return None
        pos = nxt + 2
    return keyword, buffer[:pos], buffer[pos:]


def _take_content(buffer, pos):
    # "1" CR LF, then "<UTF-16 length> <UTF-8 text>" CR LF CR LF; the text may hold CR LF.
    nxt = buffer.find(CRLF, pos)
    if nxt < 0:
        return None
    blank = buffer.find(b" ", nxt + 2)
    if blank < 0:
        return None
    try:
        units = int(buffer[nxt + 2:blank])
    except ValueError:
        units = 0
    text_start = blank + 1
    stop = text_start
    while True:
        stop = buffer.find(CRLF + CRLF, stop)
        if stop < 0:
            return None
        text = buffer[text_start:stop].decode("utf-8", "replace")
        if len(text.encode("utf-16-le")) // 2 >= units:
            return b"CONTENT", buffer[:stop + 4], buffer[stop + 4:]
        stop += 1


@core.service("command_port")
class CommandPortService(core.Service):
    def start(self):
        self._http_port = None
        self._cast = None
        self._cast_lock = threading.Lock()
        core.TcpServer(self, int(self.options.get("port", 8121)), self._serve)

    def stop(self):
        super().stop()
        self._stop_cast_back(None)

    def _serve(self, conn, peer):
        opts = self.options
        peer = list(peer)
        pending = b""
        while True:
            data = conn.recv(65536)
            if not data:
                break
            self.record("received", peer=peer, data=data)
            pending += data
            if len(pending) > MAX_PENDING:
                break
            while True:
                taken = take_command(pending)
                if taken is None:
                    break
                keyword, command, pending = taken
                self.record("request", peer=peer, keyword=keyword.decode("latin-1"), data=command)
                self._offer(peer, keyword, command)
                if keyword == b"TVMirrorStart":
                    self._start_cast_back(peer)
                elif keyword == b"TVMirrorStop":
                    self._stop_cast_back(peer)
                reply = None if opts.get("silent") else self._reply_to(keyword, command)
                if reply is None:
                    continue
                self._send(conn, peer, keyword, reply)
                if opts.get("close_after_reply", True):
                    self.record("closed", peer=peer)
                    return
        self.record("closed", peer=peer)

    def _reply_to(self, keyword, command):
        opts = self.options
        if keyword == b"getServerInfo":
            if opts.get("server_info_reply") is not None:
                return opts["server_info_reply"].encode("utf-8")
            feature = opts.get("feature", "0")
            feature_json = json.dumps(str(feature)) if opts.get("feature_quoted", True) else str(feature)
            return ('{"name":%s,"feature":%s}' % (json.dumps(opts.get("name", "Room-1")), feature_json)).encode("utf-8")
        if keyword == b"CHECKPASSWORD":
            code = command.split(CRLF)[1].decode("latin-1")
            expected = opts.get("password")
            accepted = expected is None or code == expected
            return opts.get("accept_reply" if accepted else "refuse_reply",
                            "success" if accepted else "fail").encode("utf-8")
        if keyword == b"GETPASSWORDCONFIG":
            return opts.get("password_config_reply", "password").encode("utf-8")
        return None

    def _offer(self, peer, keyword, command):
        # "auth" CR LF "test <port> <name> " CR LF CR LF; "Openfile" CR LF "Open /<path> <type> " CR LF
        lines = command.split(CRLF)
        if keyword == b"auth" and len(lines) > 1:
            words = lines[1].split(b" ")
            if len(words) > 1 and words[1].isdigit():
                self._http_port = int(words[1])
        elif keyword == b"Openfile" and len(lines) > 1 and self.options.get("fetch_offers", True):
            words = lines[1].split(b" ")
            if len(words) > 1 and words[0] == b"Open" and self._http_port:
                self._fetch(peer, words[1].decode("latin-1"))

    def _fetch(self, peer, target):
        url = f"http://{peer[0]}:{self._http_port}{target}"
        status, body, error = None, b"", None
        try:
            with socket.create_connection((peer[0], self._http_port), timeout=10,
                                          source_address=(self.options.get("fetch_source") or "", 0)
                                          if self.options.get("fetch_source") else None) as s:
                s.sendall(f"GET {target} HTTP/1.1\r\nHost: {peer[0]}\r\nConnection: close\r\n\r\n".encode("latin-1"))
                reply = b""
                while True:
                    data = s.recv(65536)
                    if not data:
                        break
                    reply += data
            head, _, body = reply.partition(b"\r\n\r\n")
            status = int(head.split(b" ", 2)[1]) if head.startswith(b"HTTP/") else None
        except (OSError, ValueError, IndexError) as e:
            error = str(e)
        folder = self.options.get("fetch_dir")
        if folder and status is not None:
            os.makedirs(folder, exist_ok=True)
            self._fetches = getattr(self, "_fetches", 0) + 1
            with open(os.path.join(folder, f"fetch-{self._fetches}"), "wb") as f:
                f.write(body)
        self.record("fetched", peer=peer, url=url, status=status, length=len(body),
                    sha256=hashlib.sha256(body).hexdigest(), error=error)

    def _start_cast_back(self, peer):
        spec = self.options.get("cast_back")
        if not spec:
            return
        with self._cast_lock:
            if self._cast is not None and self._cast.poll() is None:
                return  # already casting: a repeated start changes nothing
            env = dict(os.environ, **spec.get("env", {}))
            log = open(spec["log"], "ab") if spec.get("log") else subprocess.DEVNULL
            try:
                self._cast = subprocess.Popen(spec["argv"], env=env, stdin=subprocess.DEVNULL,
                                              stdout=log, stderr=subprocess.STDOUT,
                                              preexec_fn=_end_with_parent)
            finally:
                if log is not subprocess.DEVNULL:
                    log.close()
            self.record("cast_back", peer=peer, action="started", pid=self._cast.pid, returncode=None)

    def _stop_cast_back(self, peer):
        with self._cast_lock:
            cast, self._cast = self._cast, None
            if cast is None:
                return
            if cast.poll() is None:
                cast.terminate()
                try:
                    cast.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    cast.kill()
                    cast.wait(timeout=10)
            self.record("cast_back", peer=peer, action="stopped", pid=cast.pid, returncode=cast.returncode)

    def _send(self, conn, peer, keyword, reply):
        opts = self.options
        delay = float(opts.get("reply_delay_ms", 0)) / 1000.0
        if delay and self.stopping.wait(delay):
            return
        cuts = [c for c in opts.get("split_at", []) if 0 < c < len(reply)]
        start = 0
        for cut in cuts + [len(reply)]:
            conn.sendall(reply[start:cut])
            start = cut
            if cut != len(reply):
                time.sleep(float(opts.get("split_delay_ms", 200)) / 1000.0)
        self.record("reply", peer=peer, keyword=keyword.decode("latin-1"), data=reply)


def _end_with_parent():
    # The cast must not outlive a receiver that was killed rather than stopped.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
