"""Scripted fake of the receiver box, for tests (Python 3, standard library only).

Each service of the receiver (one port or protocol) is a module of this package that
registers itself with @core.service("name"). A JSON script chooses the services and their
behaviour; everything the services see and do is recorded as JSON lines in
<record dir>/events.jsonl. See tests/README.md for the services and their options.
"""
