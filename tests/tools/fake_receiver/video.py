"""The receiver's video stream (TCP 51030): frames behind the 128-byte little-endian
MirrorFrameHeader. Checks every header, unscrambles safe-mode frames (type 259) and
appends every payload to an Annex-B dump, so that ffmpeg/ffprobe can check the stream.

Options:
  port               51030
  dump               null   path of the Annex-B dump of the first connection (later
                            connections get ".2", ".3", ... appended); null: no dump
  close_after_frames null   close the connection after this many frames; a list: the
                            first connections' counts in order, later ones stay open
  cue_on_close       null   a cue (FakeReceiver.cue) given when a connection is closed
                            after its frames: a push waiting for it follows the drop
  max_payload        16777216  a larger payload_length is refused: the connection closes
Events:
  connected  {peer}
  frame      {peer, index, type, length, timestamp, seconds, fraction, mono,
              reserved_zero, timestamp_ok, head}
             mono: time.monotonic() when the header arrived; reserved_zero: bytes 6-7
             and 16-127 are zero; timestamp_ok: not below the previous frame's;
             head: the first 8 payload bytes as received (before unscrambling)
  bad_header {peer, reason, header}   the connection is closed after it
  closed     {peer, frames, reason}   reason: "peer", "close_after_frames", "bad_header"
"""
import struct
import threading
import time

from . import core

HEADER_SIZE = 128
TYPES = {256: "codec_config", 257: "video_frame", 259: "scrambled_frame"}

# The sender's safe-mode tables: an addend per position, then byte k of the result is
# byte PERMUTATION[k] of the added bytes.
SCRAMBLE_ADDENDS = [0x5a, 0x13, 0xc7, 0x2e, 0x91, 0x4b, 0xe8, 0x06,
                    0x7d, 0xb2, 0x39, 0xf4, 0x60, 0xad, 0x1f, 0x84]
SCRAMBLE_PERMUTATION = [7, 12, 3, 14, 0, 9, 5, 10, 15, 2, 11, 6, 1, 13, 4, 8]


def unscramble(payload):
    if len(payload) < 16:
        return payload
    added = [0] * 16
    for k in range(16):
        added[SCRAMBLE_PERMUTATION[k]] = payload[k]
    head = bytes((added[i] - SCRAMBLE_ADDENDS[i]) & 0xff for i in range(16))
    return head + payload[16:]


def parse_header(header):
    length, kind, reserved, timestamp = struct.unpack_from("<IHHQ", header)
    reserved_zero = reserved == 0 and header[16:] == bytes(HEADER_SIZE - 16)
    return length, kind, timestamp, reserved_zero


@core.service("video")
class VideoService(core.Service):
    def start(self):
        self.connections = 0
        self.lock = threading.Lock()
        core.TcpServer(self, int(self.options.get("port", 51030)), self._serve)

    def _dump_path(self, number):
        path = self.options.get("dump")
        if not path:
            return None
        return path if number == 1 else f"{path}.{number}"

    def _serve(self, conn, peer):
        peer = list(peer)
        self.record("connected", peer=peer)
        with self.lock:
            self.connections += 1
            number = self.connections
        dump_path = self._dump_path(number)
        dump = open(dump_path, "wb") if dump_path else None
        close_after = self.options.get("close_after_frames")
        if isinstance(close_after, list):
            close_after = close_after[number - 1] if number <= len(close_after) else None
        max_payload = int(self.options.get("max_payload", 16 * 1024 * 1024))
        frames = 0
        previous = None
        reason = "peer"
        try:
            while True:
                header = core.recv_exact(conn, HEADER_SIZE)
                if len(header) < HEADER_SIZE:
                    break
                mono = time.monotonic()
                length, kind, timestamp, reserved_zero = parse_header(header)
                if kind not in TYPES or length > max_payload:
                    self.record("bad_header", peer=peer, header=header,
                                reason="type" if kind not in TYPES else "length")
                    reason = "bad_header"
                    break
                payload = core.recv_exact(conn, length)
                if len(payload) < length:
                    break
                timestamp_ok = previous is None or timestamp >= previous
                previous = timestamp
                self.record("frame", peer=peer, index=frames, type=kind, length=length,
                            timestamp=timestamp, seconds=timestamp >> 32,
                            fraction=timestamp & 0xffffffff, mono=mono,
                            reserved_zero=reserved_zero, timestamp_ok=timestamp_ok,
                            head=payload[:8])
                if dump:
                    dump.write(unscramble(payload) if kind == 259 else payload)
                    dump.flush()
                frames += 1
                if close_after is not None and frames >= int(close_after):
                    reason = "close_after_frames"
                    break
        finally:
            if dump:
                dump.close()
            self.record("closed", peer=peer, frames=frames, reason=reason)
            if reason == "close_after_frames" and self.options.get("cue_on_close"):
                self.give_cue(self.options["cue_on_close"])
