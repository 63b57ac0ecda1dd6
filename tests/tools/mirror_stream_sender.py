#!/usr/bin/env python3
"""mirror_stream_sender: plays prepared H.264 streams into a mirror stream receiver's video
port (TCP 51030), as a receiver casting its screen back does (tests/README.md).

  mirror_stream_sender.py --to ADDR:PORT [--fps 25] [--config-every N] PLAY [PLAY ...]
  mirror_stream_sender.py --to ADDR:PORT --config-flood SECONDS [--hold SECONDS] PLAY

PLAY is PATH,SECONDS,CUT: an Annex-B file, how long to play it (its pictures over and over,
from its first), and how its pictures are cut into frames: "pictures" (one type-257 frame
per picture) or "slices" (one frame per slice, the NAL units before a slice going with it).
With the cut "frames" the file holds the frames themselves (h264_forge's --avcc: each a
2-byte type, a 4-byte length and the payload, big-endian): its configuration first, then
its pictures, one frame each, sent as they are.
Each play begins with its parameter sets as a type-256 frame; with --config-every N they go
again before every N-th picture, as a receiver that restarts its encoder does. Frames go
behind the 128-byte little-endian header (payload length, type, a zero word, the timestamp:
monotonic seconds in the upper 32 bits, the fraction in units of 2^-32 in the lower).

Prints "<epoch ms> connected", "<epoch ms> play INDEX PATH CUT frames-per-picture" at the
start of each play, "<epoch ms> played INDEX PICTURES" at its end, and "<epoch ms> done".

With --config-flood the play is not played: only its configuration goes, as type-256 frames
at full speed for the seconds given, as a faulty or hostile receiver would send it. Then
"<epoch ms> flooded FRAMES BYTES SECONDS" (frames and bytes the socket took), and after
--hold seconds on the same connection "<epoch ms> still connected" or "<epoch ms> closed"
(the other side closed it meanwhile).
"""
import argparse
import socket
import struct
import sys
import time

HEADER = struct.Struct("<IHHQ")
HEADER_SIZE = 128
CODEC_CONFIG, VIDEO_FRAME = 256, 257
SLICE_TYPES = (1, 5)
START_CODE = b"\x00\x00\x00\x01"


def split_nals(data):
    """The NAL units of an Annex-B stream, without start codes."""
    nals, start, i = [], None, 0
    while i + 2 < len(data):
        if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
            if start is not None:
                end = i
                while end > start and data[end - 1] == 0:
                    end -= 1
                nals.append(data[start:end])
            i += 3
            start = i
        else:
            i += 1
    if start is not None and start < len(data):
        nals.append(data[start:])
    return nals


def kind(nal):
    return nal[0] & 0x1f if nal else 0


def starts_picture(nal):
    """A slice whose first_mb_in_slice is 0 (its exp-Golomb code is the single bit 1)."""
    return kind(nal) in SLICE_TYPES and len(nal) > 1 and nal[1] & 0x80


def cut(path, how):
    """(configuration, pictures), each picture a list of frame payloads."""
    config, pictures, pending = b"", [], []
    seen_slice = False
    with open(path, "rb") as stream:
        data = stream.read()
    for nal in split_nals(data):
        if not seen_slice and kind(nal) in (7, 8):
            config += START_CODE + nal
            continue
        if starts_picture(nal) and any(kind(n) in SLICE_TYPES for n in pending):
            # The NAL units since the last slice belong to this new picture.
            last = max(i for i, n in enumerate(pending) if kind(n) in SLICE_TYPES)
            pictures.append(pending[:last + 1])
            pending = pending[last + 1:]
        pending.append(nal)
        seen_slice = seen_slice or kind(nal) in SLICE_TYPES
    if pending:
        pictures.append(pending)
    frames = []
    for picture in pictures:
        if how == "pictures":
            frames.append([b"".join(START_CODE + n for n in picture)])
            continue
        picture_frames, unit = [], b""
        for nal in picture:
            unit += START_CODE + nal
            if kind(nal) in SLICE_TYPES:
                picture_frames.append(unit)
                unit = b""
        if unit:
            picture_frames.append(unit)
        frames.append(picture_frames)
    return config, frames


def read_frames(path):
    """(configuration, pictures) of a file of frames, each picture a list of one payload."""
    data, at, config, pictures = open(path, "rb").read(), 0, b"", []
    while at + 6 <= len(data):
        kind, length = struct.unpack_from(">HI", data, at)
        payload = data[at + 6:at + 6 + length]
        at += 6 + length
        if kind == CODEC_CONFIG and not config:
            config = payload
        else:
            pictures.append([payload])
    return config, pictures


def timestamp():
    now = time.monotonic()
    seconds = int(now)
    return seconds << 32 | int((now - seconds) * (1 << 32))


def frame(kind_code, payload):
    header = HEADER.pack(len(payload), kind_code, 0, timestamp())
    return header + bytes(HEADER_SIZE - HEADER.size) + payload


def say(text):
    print(f"{int(time.time() * 1000)} {text}", flush=True)


def config_flood(sock, config, seconds, hold):
    """Sends the configuration frame over and over for seconds, then keeps the connection
    for hold seconds and says whether the other side still has it open."""
    chunk = frame(CODEC_CONFIG, config) * 256
    frames = sent = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        sock.sendall(chunk)
        frames += 256
        sent += len(chunk)
    say(f"flooded {frames} {sent} {time.monotonic() - start:.2f}")
    time.sleep(hold)
    try:
        closed = sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        closed = False
    except OSError:
        closed = True
    say("closed" if closed else "still connected")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--to", required=True)
    parser.add_argument("--fps", type=float, default=25.0)
    parser.add_argument("--config-every", type=int, default=0)
    parser.add_argument("--config-flood", type=float, default=0.0)
    parser.add_argument("--hold", type=float, default=0.0)
    parser.add_argument("plays", nargs="+")
    args = parser.parse_args(argv)
    host, port = args.to.rsplit(":", 1)
    plays = []
    for play in args.plays:
        path, seconds, how = play.split(",")
        if how not in ("pictures", "slices", "frames"):
            parser.error(f"unknown cut {how}")
        plays.append((path, float(seconds), how) + (read_frames(path) if how == "frames" else cut(path, how)))

    with socket.create_connection((host, int(port)), timeout=10) as sock:
        sock.settimeout(None)
        say("connected")
        if args.config_flood > 0:
            config_flood(sock, plays[0][3], args.config_flood, args.hold)
            say("done")
            return 0
        for index, (path, seconds, how, config, pictures) in enumerate(plays):
            say(f"play {index} {path} {how} {len(pictures[0])}")
            start, sent = time.monotonic(), 0
            while time.monotonic() - start < seconds:
                if sent == 0 or (args.config_every > 0 and sent % args.config_every == 0):
                    sock.sendall(frame(CODEC_CONFIG, config))
                for payload in pictures[sent % len(pictures)]:
                    sock.sendall(frame(VIDEO_FRAME, payload))
                sent += 1
                due = start + sent / args.fps
                time.sleep(max(0.0, due - time.monotonic()))
            say(f"played {index} {sent}")
        say("done")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
