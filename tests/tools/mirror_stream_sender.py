"""Plays the receiver's side of the screen-mirror stream towards the PC's mirror stream
receiver (TCP 51030): an H.264 Annex-B file cut into its parameter sets and pictures, sent
as 128-byte-header frames, the codec configuration (type 256) again before every N-th
picture (type 257), paced, in a loop until it is killed or its time is up.

    python3 mirror_stream_sender.py --ip ADDR [--port 51030] --stream FILE.h264
                                    [--config-every N] [--fps F] [--seconds S]

Prints "connected", then "config <n>" for each configuration sent and, at the end,
"pictures <n>". Standard library only; meant to run in the rig's "rx" namespace (the
program serves only the receiver it is connected to)."""
import argparse
import socket
import struct
import sys
import time

HEADER = 128
CONFIG, PICTURE = 256, 257
PARAMETER_SETS = {7, 8}   # SPS, PPS
SLICES = {1, 5}           # a coded picture (one slice per picture)


def nal_units(data):
    """The NAL units of an Annex-B stream, each with its start code."""
    starts = []
    i = 0
    while True:
        i = data.find(b"\x00\x00\x01", i)
        if i < 0:
            break
        starts.append(i - 1 if i > 0 and data[i - 1] == 0 else i)
        i += 3
    starts.append(len(data))
    return [data[a:b] for a, b in zip(starts, starts[1:])]


def nal_type(unit):
    body = unit[4:] if unit.startswith(b"\x00\x00\x00\x01") else unit[3:]
    return body[0] & 0x1F if body else -1


def split(data):
    """(configuration, [picture, ...]): the first SPS and PPS; each slice with the units
    (SEI, delimiters) that came before it."""
    config, pictures, pending = b"", [], b""
    seen = set()
    for unit in nal_units(data):
        kind = nal_type(unit)
        if kind in PARAMETER_SETS:
            if kind not in seen:
                config += unit
                seen.add(kind)
        elif kind in SLICES:
            pictures.append(pending + unit)
            pending = b""
        else:
            pending += unit
    return config, pictures


def frame(kind, payload, ms):
    timestamp = (ms // 1000) << 32 | ((ms % 1000) << 32) // 1000
    head = struct.pack("<IHHQ", len(payload), kind, 0, timestamp)
    return head + b"\x00" * (HEADER - len(head)) + payload


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ip", required=True)
    parser.add_argument("--port", type=int, default=51030)
    parser.add_argument("--stream", required=True)
    parser.add_argument("--config-every", type=int, default=5)
    parser.add_argument("--fps", type=float, default=30.0)
    parser.add_argument("--seconds", type=float, default=120.0)
    args = parser.parse_args()
    with open(args.stream, "rb") as f:
        config, pictures = split(f.read())
    if not config or not pictures:
        sys.exit("the stream holds no parameter sets or no pictures")
    end = time.monotonic() + args.seconds
    while True:
        try:
            conn = socket.create_connection((args.ip, args.port), timeout=5)
            break
        except OSError:
            if time.monotonic() > end:
                sys.exit("no connection")
            time.sleep(0.2)
    print("connected", flush=True)
    sent = configs = 0
    started = time.monotonic()
    try:
        while time.monotonic() < end:
            ms = int(time.monotonic() * 1000)
            if sent % args.config_every == 0:
                conn.sendall(frame(CONFIG, config, ms))
                configs += 1
                print("config", configs, flush=True)
            conn.sendall(frame(PICTURE, pictures[sent % len(pictures)], ms))
            sent += 1
            delay = started + sent / args.fps - time.monotonic()
            if delay > 0:
                time.sleep(delay)
    except OSError:
        pass
    finally:
        print("pictures", sent, flush=True)
        conn.close()


if __name__ == "__main__":
    main()
