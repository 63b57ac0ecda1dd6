"""The receiver's mirror-state channel, TCP 52030: the receiver writes bare keywords
("STOP_MIRROR", "DISCONNECT_MIRROR", "PAUSE_MIRROR", "RESUME_MIRROR"), the PC writes
nothing.

Options:
  "port": 52030
  "pushes": [push, ...]   timed sends, see timed.py (use "raw" for keywords; "split_at"
                          cuts a keyword across segments)
  "close_after": seconds  the receiver closes the connection then
Events: "connect" {peer}; "sent" {peer, data}; "received" {peer, data} (anything the PC
writes); "closed" {peer, by}.
"""
from . import core
from . import timed


@core.service("mirror_state")
class MirrorStateService(core.Service):
    def start(self):
        core.TcpServer(self, int(self.options.get("port", 52030)), self._serve)

    def _serve(self, conn, peer):
        link = timed.Connection(self, conn, peer)
        link.serve(self.options, lambda data: self.record("received", peer=link.peer, data=data))
