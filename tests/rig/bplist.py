"""Binary property lists written by hand ("bplist00": header, objects, offset table,
trailer), for the tests that send what no library writes: nesting without bound.

    nested_arrays(200000)   # 200,000 arrays, each holding the next (about 1.8 MB)
    nested_dicts(200000)    # 200,000 dictionaries {"k": next} (about 2.6 MB)
"""
import struct

REF_SIZE = 4
OFFSET_SIZE = 4


def _layout(objects, top):
    body = bytearray(b"bplist00")
    offsets = []
    for obj in objects:
        offsets.append(len(body))
        body += obj
    table = len(body)
    for offset in offsets:
        body += offset.to_bytes(OFFSET_SIZE, "big")
    body += bytes(6) + bytes([OFFSET_SIZE, REF_SIZE]) + struct.pack(">QQQ", len(objects), top, table)
    return bytes(body)


def _container(kind, refs):
    count = len(refs) // 2 if kind == 0xD else len(refs)
    assert count < 15
    return bytes([(kind << 4) | count]) + b"".join(r.to_bytes(REF_SIZE, "big") for r in refs)


def _nested(depth, is_dict):
    # Object 0 is the shared key "k"; level L is object L + 1 and holds object L + 2; the
    # innermost holds the integer 1.
    objects = [b"\x51k"]
    for level in range(depth):
        following = level + 2
        objects.append(_container(0xD, [0, following]) if is_dict(level) else _container(0xA, [following]))
    objects.append(b"\x10\x01")
    return _layout(objects, 1)


def nested_arrays(depth):
    return _nested(depth, lambda level: False)


def nested_dicts(depth):
    return _nested(depth, lambda level: True)


def nested_mixed(depth):
    return _nested(depth, lambda level: level % 2 == 0)


def largest_nesting_within(limit, builder):
    """The deepest list of `builder` that fits in `limit` bytes (a reader that keeps only
    that many bytes of a body still gets a whole list)."""
    low, high = 1, limit
    while low < high:
        mid = (low + high + 1) // 2
        if len(builder(mid)) <= limit:
            low = mid
        else:
            high = mid - 1
    return builder(low)
