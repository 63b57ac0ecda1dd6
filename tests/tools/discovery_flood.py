"""Sends discovery replies to a PC's discovery port as fast as the link takes them, as a
stranger on the LAN could: from one address, or from many forged source addresses through a
raw socket (root, run it in a rig namespace).

    discovery_flood.py --to 198.18.0.1 --seconds 5 --from 198.18.0.9
    discovery_flood.py --to 198.18.0.1 --seconds 5 --forge 198.19.0.0 --sources 3000

Each datagram is the next of the --reply templates (cycling; default
"a:Stranger-{n}:198.18.0.99:8121:1:sn=300000") with these fields filled in:
  {n}  the running count of datagrams     {i}  the index of the source address used
  {z}  a zero byte                        {p}  --pad times "N" (a long name)
With --forge, the source addresses are --sources consecutive addresses from the one given,
used round robin (datagram k comes from source k mod N). --count stops after that many, and
SIGTERM at once. Prints one JSON line at the end: {"sent", "bytes", "seconds", "sources"}.
"""
import argparse
import ipaddress
import json
import signal
import socket
import struct
import time

PORT = 48689


def udp_packet(source, destination, port, payload):
    """An IPv4 header (the kernel fills in the identification and the checksums) and a UDP
    header without checksum, from the discovery port to the discovery port."""
    total = 20 + 8 + len(payload)
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, total, 0, 0x4000, 64, socket.IPPROTO_UDP, 0,
                     source, destination)
    return ip + struct.pack(">HHHH", port, port, 8 + len(payload), 0) + payload


def sender(args):
    """A function that sends one payload from source index i."""
    if args.forge:
        first = int(ipaddress.IPv4Address(args.forge))
        sources = [ipaddress.IPv4Address(first + k).packed for k in range(args.sources)]
        destination = ipaddress.IPv4Address(args.to).packed
        raw = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_RAW)
        target = (args.to, 0)

        def send(payload, i):
            raw.sendto(udp_packet(sources[i], destination, args.port, payload), target)
        return send, len(sources)
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.source or "0.0.0.0", 0))
    target = (args.to, args.port)
    return (lambda payload, i: sock.sendto(payload, target)), 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--to", required=True)
    parser.add_argument("--port", type=int, default=PORT)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--from", dest="source")
    parser.add_argument("--forge")
    parser.add_argument("--sources", type=int, default=1000)
    parser.add_argument("--reply", action="append")
    parser.add_argument("--pad", type=int, default=0)
    args = parser.parse_args()

    templates = args.reply or ["a:Stranger-{n}:198.18.0.99:8121:1:sn=300000"]
    pad = "N" * args.pad
    send, sources = sender(args)
    sent = size = 0
    began = time.monotonic()
    end = began + args.seconds
    # SIGTERM ends the flood as its time would, with the figures printed.
    terminated = []
    signal.signal(signal.SIGTERM, lambda *_: terminated.append(True))
    while time.monotonic() < end and not terminated and not (args.count and sent >= args.count):
        # The clock is read once per hundred datagrams: reading it costs as much as a send.
        for _ in range(100):
            payload = templates[sent % len(templates)].format(
                n=sent, i=sent % sources, z="\0", p=pad).encode("utf-8")
            try:
                send(payload, sent % sources)
            except OSError:
                # The link's queue is full (ENOBUFS): a moment, then on.
                time.sleep(0.0005)
                continue
            sent += 1
            size += len(payload)
            if args.count and sent >= args.count:
                break
    print(json.dumps({"sent": sent, "bytes": size, "seconds": round(time.monotonic() - began, 3),
                      "sources": sources}), flush=True)


if __name__ == "__main__":
    main()
