"""Binary property lists written by hand ("bplist00": header, objects, offset table,
trailer), for the tests that send what no library writes: nesting without bound, one text or
data object held by thousands of references.

    nested_arrays(200000)   # 200,000 arrays, each holding the next (about 1.8 MB)
    nested_dicts(200000)    # 200,000 dictionaries {"k": next} (about 2.6 MB)
    shared("data", 266000)  # a 266,000-byte list: an array holding one data object 8,000 times
    colliding(65000)        # a 65,000-byte list: an array holding 8,000 different objects,
                            # numbered to collide in a hash of the numbers

Run as a script, writes the shared shapes as fuzzing seeds: bplist.py FOLDER
"""
import math
import os
import struct
import sys

REF_SIZE = 4
OFFSET_SIZE = 4


def _layout(objects, top, aliases=0):
    """aliases: that many more offsets, each pointing at the last object."""
    body = bytearray(b"bplist00")
    offsets = []
    for obj in objects:
        offsets.append(len(body))
        body += obj
    offsets += offsets[-1:] * aliases
    table = len(body)
    for offset in offsets:
        body += offset.to_bytes(OFFSET_SIZE, "big")
    body += bytes(6) + bytes([OFFSET_SIZE, REF_SIZE]) + struct.pack(">QQQ", len(offsets), top, table)
    return bytes(body)


def _marker(kind, count):
    """The marker byte with its count: in its low four bits, or from 15 on in an 8-byte
    integer object that follows."""
    if count < 15:
        return bytes([(kind << 4) | count])
    return bytes([(kind << 4) | 0xF, 0x13]) + count.to_bytes(8, "big")


def _container(kind, refs):
    count = len(refs) // 2 if kind == 0xD else len(refs)
    return _marker(kind, count) + b"".join(r.to_bytes(REF_SIZE, "big") for r in refs)


def data(payload):
    return _marker(0x4, len(payload)) + payload


def ascii_text(text):
    return _marker(0x5, len(text)) + text


def utf16_text(units):
    return _marker(0x6, len(units)) + b"".join(unit.to_bytes(2, "big") for unit in units)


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


# Each shape holds one text or data object made from `size` bytes about `refs` times (and so
# unfolds into that many copies of it), with no more nodes than the check allows.
REFERENCES = 8000


def _held(leaf, refs):
    return _layout([_container(0xA, [1] * refs), leaf], 0)


SHARED_SHAPES = {
    # an array holding the object
    "data": lambda size, refs: _held(data(bytes(size)), refs),
    "text": lambda size, refs: _held(ascii_text(b"x" * size), refs),
    # U+4E2D: three bytes in UTF-8 for two in the list
    "utf16": lambda size, refs: _held(utf16_text([0x4E2D] * (size // 2)), refs),
    # one dictionary whose keys are all the one text
    "keys": lambda size, refs: _layout([_container(0xD, [1] * (refs // 2) + [2] * (refs // 2)),
                                        ascii_text(b"k" * size), b"\x10\x01"], 0),
    # an array holding an array that holds the object (each about sqrt(refs) times)
    "levels": lambda size, refs: _layout([_container(0xA, [1] * math.isqrt(refs)),
                                          _container(0xA, [2] * math.isqrt(refs)), data(bytes(size))], 0),
    # an array holding `refs` different objects, whose offsets all point at one
    "aliased": lambda size, refs: _layout([_container(0xA, list(range(1, refs + 1))), data(bytes(size))], 0,
                                          aliases=refs - 1),
}


def shared(shape, body_size, refs=REFERENCES):
    """A list of SHARED_SHAPES[shape] that is body_size bytes long."""
    build = SHARED_SHAPES[shape]
    return build(body_size - (len(build(64, refs)) - 64), refs)


# A memo of 32768 slots that takes an object's slot from the low bits of its number times this
# (and probes on from there) puts the numbers of colliding() on one run of slots.
COLLIDING_SLOTS = 32768
COLLIDING_FACTOR = 0x9E3779B97F4A7C15


def _aliased_numbers(numbers, objects):
    """Object 0 an integer, object 1 an array holding `numbers`, and `objects` entries in the
    offset table, every one but the array's pointing at the integer (one-byte offsets,
    references as small as the numbers allow)."""
    ref_size = 2 if objects <= 0x10000 else 3
    array = _marker(0xA, len(numbers)) + b"".join(n.to_bytes(ref_size, "big") for n in numbers)
    body = b"bplist00" + b"\x10\x01" + array
    table = len(body)
    body += bytes([8, 10]) + bytes([8]) * (objects - 2)
    return body + bytes(6) + bytes([1, ref_size]) + struct.pack(">QQQ", objects, 1, table)


def _objects_for(body_size, refs):
    # The header, the integer, the array's marker with its 9-byte count, the trailer; the
    # references of 2 bytes, or 3 past 65536 objects.
    objects = body_size - (8 + 2 + 10 + 32) - 2 * refs
    return objects if objects <= 0x10000 else objects - refs


def colliding(body_size, refs=REFERENCES):
    """A list of body_size bytes (more than 32768 + refs): an array holding `refs` different
    objects out of as many as fit in the offset table, numbered so that COLLIDING_SLOTS's
    hash puts them on one run of slots, each slot the first choice of objects / 32768 of them."""
    objects = _objects_for(body_size, refs)
    first_with_slot = [0] * COLLIDING_SLOTS
    for number in range(COLLIDING_SLOTS):
        first_with_slot[(number * COLLIDING_FACTOR) % COLLIDING_SLOTS] = number
    numbers = []
    for first in first_with_slot:
        numbers += [n for n in range(first, objects, COLLIDING_SLOTS) if n >= 2]
        if len(numbers) >= refs:
            break
    return _aliased_numbers(numbers[:refs], objects)


def consecutive(body_size, refs=REFERENCES):
    """The list of colliding() with the numbers 2 to refs + 1."""
    return _aliased_numbers(list(range(2, refs + 2)), _objects_for(body_size, refs))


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


if __name__ == "__main__":
    folder = sys.argv[1]
    # Seeds small enough to mutate quickly: each shape unfolding past the check's byte bound
    # (1 MiB; 1.2 to 2.5 MB here), and data shared right up to it.
    seeds = {f"shared_{shape}": shared(shape, 20000, refs=128) for shape in SHARED_SHAPES}
    seeds["shared_data_at_bound"] = _held(data(bytes(1024)), 1024)
    # Within the fuzz target's 64 KiB.
    seeds["colliding_numbers"] = colliding(65000)
    for name, body in seeds.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(body)
