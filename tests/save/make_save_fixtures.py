#!/usr/bin/env python3
"""Builds save files in the "BOW" container with the standard library only, as the engine's readers expect
them: the current version (whose bytes the engine must write identically), every older layout it still
reads, and damaged ones it must refuse.

Usage: make_save_fixtures.py OUTPUT_FOLDER
"""
import os
import struct
import sys
import zlib


def i32(value):
    return struct.pack("<i", value)


def text(value):
    data = value.encode("utf-8")
    return i32(len(data)) + data


class Record:
    """A serializer record of root fields under tags (no nested objects)."""

    def __init__(self):
        self.fields = []

    def field(self, tag, data):
        self.fields.append((tag, data))
        return self

    def indexed(self):
        """Fields, then the object index at the end: one object (the root) and its tag table."""
        body = bytearray()
        pairs = bytearray()
        for tag, data in self.fields:
            pairs += i32(tag) + i32(len(body))
            body += data
        index_offset = len(body)
        return bytes(body) + i32(1) + i32(0) + i32(len(self.fields)) + bytes(pairs) + i32(index_offset)

    def legacy(self):
        """The legacy layout: the root's tag table first, offsets counted from byte 0."""
        start = 4 + 8 * len(self.fields)
        body = bytearray()
        pairs = bytearray()
        for tag, data in self.fields:
            pairs += i32(tag) + i32(start + len(body))
            body += data
        return i32(len(self.fields)) + bytes(pairs) + bytes(body)


def compress(payload):
    packer = zlib.compressobj(9, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
    return packer.compress(payload) + packer.flush()


def container(kind, version, payload, raw_size=None, body=None):
    head = b"BOW" + kind + i32(version)
    if version < 1002:
        return head + payload
    return head + i32(len(payload) if raw_size is None else raw_size) + (compress(payload) if body is None else body)


# "saveg.dat": read marks of "a.iet" (blocks 0 and 2) and one global variable.
GLOBAL = Record().field(1, i32(1) + text("a.iet") + i32(2) + i32(0) + i32(2)).field(2, i32(1) + text("g.x") + text("5"))
# "system.dat": one system variable.
SYSTEM = Record().field(1, i32(1) + text("s.volume") + text("700"))


def fixtures():
    payload = GLOBAL.indexed()
    compressed = compress(payload)
    yield "global_1003.dat", container(b"G", 1003, payload)
    yield "global_1002.dat", container(b"G", 1002, payload)
    yield "global_1099.dat", container(b"G", 1099, payload)
    yield "global_1001.dat", container(b"G", 1001, payload)
    yield "global_1000.dat", container(b"G", 1000, GLOBAL.legacy())
    yield "system_1003.dat", container(b"X", 1003, SYSTEM.indexed())
    # A kind the engine does not know: read as nothing, but loaded.
    yield "unknown_kind.dat", container(b"Q", 1003, payload)

    yield "bad_version_999.dat", container(b"G", 999, payload)
    yield "bad_version_1100.dat", container(b"G", 1100, payload)
    yield "bad_magic.dat", b"BOX" + container(b"G", 1003, payload)[3:]
    yield "short.dat", b"BOWG" + i32(1003)[:3]
    yield "short_1002.dat", b"BOWG" + i32(1002) + b"\x10\x00"
    yield "negative_raw.dat", container(b"G", 1003, payload, raw_size=-1)
    # Far more than the few bytes of deflate data behind it could ever hold.
    yield "huge_raw.dat", container(b"G", 1003, payload, raw_size=0x7FFFFFFF)
    yield "raw_short.dat", container(b"G", 1003, payload, raw_size=len(payload) - 1)
    yield "raw_long.dat", container(b"G", 1003, payload, raw_size=len(payload) + 1)
    yield "cut_body.dat", container(b"G", 1003, payload, body=compressed[:-5])
    yield "flipped_body.dat", container(b"G", 1003, payload,
                                        body=compressed[:10] + bytes([compressed[10] ^ 0x55]) + compressed[11:])


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    for name, data in fixtures():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    with open(os.path.join(folder, "stamp"), "w") as out:
        out.write("done\n")


if __name__ == "__main__":
    main()
