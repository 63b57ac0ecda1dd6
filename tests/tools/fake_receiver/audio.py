"""The receiver's audio data port: UDP datagrams of the cast's sound, each a 12-byte
RTP-style header and one raw AAC-ELD access unit.

Options: {"port": 0}  (0: the system picks a free port; the "listening" event names it)
Events: "listening" {port}; "packet" {peer, length, marker_byte, payload_type_byte,
sequence, timestamp, ssrc_hex, header_hex, payload_hex} for every datagram of at least
12 bytes; "short_packet" {peer, data_hex} for shorter ones.
"""
import struct

from . import core

HEADER_BYTES = 12


@core.service("audio")
class AudioService(core.Service):
    def start(self):
        self.udp = core.udp_socket(self.bind, int(self.options.get("port", 0)))
        # Room for a burst of packets while this thread records the previous ones.
        self.udp.setsockopt(core.socket.SOL_SOCKET, core.socket.SO_RCVBUF, 4 << 20)
        self.port = self.udp.getsockname()[1]
        self.record("listening", port=self.port)
        self.spawn(self._loop)

    def _loop(self):
        while not self.stopping.is_set():
            try:
                data, peer = self.udp.recvfrom(65536)
            except OSError:
                continue
            if len(data) < HEADER_BYTES:
                self.record("short_packet", peer=list(peer), data=data)
                continue
            first, second, sequence, timestamp = struct.unpack(">BBHI", data[:8])
            self.record("packet", peer=list(peer), length=len(data), marker_byte=first,
                        payload_type_byte=second, sequence=sequence, timestamp=timestamp,
                        ssrc=data[8:12], header=data[:HEADER_BYTES], payload=data[HEADER_BYTES:])
        self.udp.close()
