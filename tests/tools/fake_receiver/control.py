"""The receiver's control channel, TCP 57395: one JSON object per line, both ways.

Options:
  "port": 57395
  "heartbeat": "on" (answer every "heartbeat" with {"replyHeartbeat": <its value>}) or "off"
  "heartbeat_after": N       leave the first N heartbeats unanswered, answer the rest
  "heartbeat_stop_after": N  answer the first N heartbeats only
  "heartbeat_stop_cue": name answer heartbeats until the test has given that cue
  "reply_client_info": true  answer the first "reportClientInfo" with {"replyClientInfo": 1}
  "pushes": [push, ...]      timed sends, see timed.py ("lines", "raw", "split_at", "gap")
  "replies": [{"key": K, "value": V (optional), "lines": [...], "delay": s}, ...]
                             sent when a received object holds K (and, when given, K = V)
  "close_after": seconds     the receiver closes the connection then
Events: "connect" {peer}; "line" {peer, data (the line's bytes with its line feed), text,
index}; "sent" {peer, data}; "closed" {peer, by}; "bad_json" {peer, data}.
"""
import json
import time

from . import core
from . import timed


@core.service("control")
class ControlService(core.Service):
    def start(self):
        core.TcpServer(self, int(self.options.get("port", 57395)), self._serve)

    def _answer_heartbeat(self, count):
        mode = self.options.get("heartbeat", "on")
        if mode == "off":
            return False
        after = self.options.get("heartbeat_after")
        if after is not None and count <= int(after):
            return False
        stop_after = self.options.get("heartbeat_stop_after")
        if stop_after is not None and count > int(stop_after):
            return False
        stop_cue = self.options.get("heartbeat_stop_cue")
        if stop_cue is not None and self.cue_given(stop_cue):
            self.record("heartbeat_unanswered", value=count - 1)
            return False
        return True

    def _serve(self, conn, peer):
        link = timed.Connection(self, conn, peer)
        state = {"pending": b"", "index": 0, "heartbeats": 0, "client_info_answered": False}

        def on_data(data):
            state["pending"] += data
            while b"\n" in state["pending"]:
                line, state["pending"] = state["pending"].split(b"\n", 1)
                self._line(link, state, line)

        link.serve(self.options, on_data)

    def _line(self, link, state, line):
        self.record("line", peer=link.peer, data=line + b"\n",
                    text=line.decode("utf-8", errors="replace"), index=state["index"])
        state["index"] += 1
        try:
            message = json.loads(line.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            self.record("bad_json", peer=link.peer, data=line + b"\n")
            return
        if not isinstance(message, dict):
            return
        if "heartbeat" in message:
            state["heartbeats"] += 1
            if self._answer_heartbeat(state["heartbeats"]):
                link.send(timed.encode_lines([{"replyHeartbeat": message["heartbeat"]}]))
        if ("reportClientInfo" in message and not state["client_info_answered"]
                and self.options.get("reply_client_info", True)):
            state["client_info_answered"] = True
            link.send(timed.encode_lines([{"replyClientInfo": 1}]))
        for rule in self.options.get("replies", []):
            if rule["key"] in message and ("value" not in rule or message[rule["key"]] == rule["value"]):
                self.spawn(self._reply_later, link, rule)

    def _reply_later(self, link, rule):
        time.sleep(float(rule.get("delay", 0)))
        if not link.closed.is_set():
            link.send(timed.encode_lines(rule.get("lines", [])))
