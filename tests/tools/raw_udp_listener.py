"""Captures the UDP packets that arrive on one network interface, below any socket, and
writes one JSON line per packet: {"t", "src", "dst", "sport", "dport", "payload_hex"}, "t"
the time the packet arrived (the kernel's stamp, however late this script gets to read it).

python3 raw_udp_listener.py --interface IF [--port P] [--seconds S] --out FILE

Only packets that come in (not those this host sends) and, with --port, only those for
that destination port. Needs root (a packet socket); meant for a rig namespace.
"""
import argparse
import json
import socket
import struct
import time

ETH_P_IP = 0x0800
PACKET_OUTGOING = 4
SO_TIMESTAMPNS = 35  # Linux: each packet's arrival time as a struct timespec beside it


def parse_udp(frame):
    """(src, dst, sport, dport, payload) of an Ethernet frame holding IPv4/UDP, else None."""
    if len(frame) < 14 + 20:
        return None
    ip = frame[14:]
    ihl = (ip[0] & 0x0F) * 4
    if ip[0] >> 4 != 4 or ip[9] != 17 or len(ip) < ihl + 8:
        return None
    total = struct.unpack(">H", ip[2:4])[0]
    sport, dport, length = struct.unpack(">HHH", ip[ihl:ihl + 6])
    payload = ip[ihl + 8:min(total, ihl + length)]
    return socket.inet_ntoa(ip[12:16]), socket.inet_ntoa(ip[16:20]), sport, dport, payload


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--interface", required=True)
    parser.add_argument("--port", type=int)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    sock = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_IP))
    sock.bind((args.interface, 0))
    sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    sock.settimeout(0.2)
    deadline = time.monotonic() + args.seconds
    with open(args.out, "a", encoding="utf-8") as out:
        out.write(json.dumps({"ready": True, "t": time.time()}) + "\n")
        out.flush()
        while time.monotonic() < deadline:
            try:
                frame, ancillary, _, address = sock.recvmsg(65535, socket.CMSG_SPACE(16))
            except socket.timeout:
                continue
            arrived = time.time()
            for level, kind, data in ancillary:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS and len(data) >= 16:
                    seconds, nanoseconds = struct.unpack("qq", data[:16])
                    arrived = seconds + nanoseconds / 1e9
            if address[2] == PACKET_OUTGOING:
                continue
            packet = parse_udp(frame)
            if packet is None or (args.port and packet[3] != args.port):
                continue
            src, dst, sport, dport, payload = packet
            out.write(json.dumps({"t": arrived, "src": src, "dst": dst, "sport": sport,
                                  "dport": dport, "payload_hex": payload.hex()}) + "\n")
            out.flush()


if __name__ == "__main__":
    main()
