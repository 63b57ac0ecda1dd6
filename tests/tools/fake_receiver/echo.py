"""Rig self-check: echoes TCP and UDP messages on one port (no receiver protocol).

Options: {"port": 7000}
Events: "tcp_echo" {peer, data}, "udp_echo" {peer, data}.
"""
from . import core


@core.service("echo")
class EchoService(core.Service):
    def start(self):
        port = int(self.options.get("port", 7000))
        core.TcpServer(self, port, self._tcp)
        self.udp = core.udp_socket(self.bind, port)
        self.spawn(self._udp_loop)

    def _tcp(self, conn, peer):
        while True:
            data = conn.recv(65536)
            if not data:
                return
            self.record("tcp_echo", peer=list(peer), data=data)
            conn.sendall(data)

    def _udp_loop(self):
        while not self.stopping.is_set():
            try:
                data, peer = self.udp.recvfrom(65536)
            except OSError:
                continue
            self.record("udp_echo", peer=list(peer), data=data)
            self.udp.sendto(data, peer)
        self.udp.close()
