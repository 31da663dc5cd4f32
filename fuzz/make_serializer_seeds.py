#!/usr/bin/env python3
"""Writes seed inputs for velmora_fuzz_serializer_read into fuzz/seeds/serializer.

Each seed is a flags byte (bit 0 legacy tables, bit 1 sequential), an operation count, the operation bytes
(low nibble the read, high nibble the tag) and a stream in the serializer's byte format.
"""
import os
import struct


class Writer:
    """The tagged layout: fields, then the object index and its offset."""

    def __init__(self, sequential=False):
        self.data = bytearray()
        self.sequential = sequential
        self.open = [(0, {})]
        self.closed = []

    def tag(self, tag):
        if tag and not self.sequential:
            self.open[-1][1][tag] = len(self.data)

    def int32(self, value, tag=0):
        self.tag(tag)
        self.data += struct.pack("<i", value)

    def byte(self, value, tag=0):
        self.tag(tag)
        self.data += bytes([value])

    def string(self, text, tag=0):
        self.int32(len(text), tag)
        self.data += text

    def begin(self, tag=0):
        if self.sequential:
            return
        self.tag(tag)
        self.open.append((len(self.data), {}))

    def end(self):
        if not self.sequential:
            self.closed.append(self.open.pop())

    def finish(self):
        index = len(self.data)
        while self.open:
            self.closed.append(self.open.pop())
        self.int32(len(self.closed))
        for start, tags in self.closed:
            self.int32(start)
            self.int32(len(tags))
            for tag, offset in tags.items():
                self.int32(tag)
                self.int32(offset)
        self.int32(index)
        return bytes(self.data)


def leaf(w, number, text, tag=0):
    w.begin(tag)
    w.int32(number, 1)
    w.string(text, 2)
    w.int32(0x3F800000, 3)
    w.byte(1, 4)
    w.end()


def branch(w, tag):
    w.begin(tag)
    w.byte(7)
    leaf(w, 1, b"leaf", 1)
    w.int32(2, 2)
    leaf(w, 2, b"a")
    leaf(w, 3, b"\x95\x5c")
    w.int32(1, 3)
    w.int32(0, 0)
    w.int32(2, 0)
    w.int32(13, 0)
    w.int32(32, 0)
    w.end()


def seed(flags, ops, stream):
    return bytes([flags, len(ops)]) + bytes(ops) + stream


def main():
    folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "serializer")
    os.makedirs(folder, exist_ok=True)
    seeds = {}
    for sequential in (False, True):
        w = Writer(sequential)
        w.int32(5, 1)
        w.string(b"name", 2)
        branch(w, 3)
        w.int32(1, 4)
        w.string(b"k", 0)
        w.string(b"v", 0)
        w.int32(2, 5)
        leaf(w, 4, b"x")
        leaf(w, 5, b"y")
        flags = 2 if sequential else 0
        seeds[f"tagged-{flags}"] = seed(flags, [0x10, 0x22, 0x33, 0x44, 0x56], w.finish())
    keyed = Writer()
    keyed.int32(2)
    for name in (b"a.png", b"b\\c.ogg"):
        keyed.string(name)
        leaf(keyed, len(name), name)
    seeds["keyed"] = seed(0, [0x08], keyed.finish())
    tweens = Writer()
    tweens.int32(2, 4)
    for param in (2, 4):
        tweens.begin()
        tweens.int32(param, 5)
        tweens.int32(0x40000000, 3)
        tweens.end()
    seeds["tweens"] = seed(0, [0x49, 0x0A, 0x0B], tweens.finish())
    # Legacy layout: a root table, then a nested object with its length and table.
    nested = struct.pack("<ii", 1, 4) + struct.pack("<i", 9)
    legacy = struct.pack("<iii", 1, 1, 12) + struct.pack("<i", len(nested)) + nested + struct.pack("<i", 0)
    seeds["legacy"] = seed(1, [0x1A, 0x10, 0x0B, 0x00], legacy)
    for name, data in seeds.items():
        with open(os.path.join(folder, name + ".bin"), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
