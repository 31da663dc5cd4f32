#!/usr/bin/env python3
"""Writes seed inputs for velmora_fuzz_rendered_font (fuzz/seeds/rft, small ".rft" files of each version)
and velmora_fuzz_font_cache_index (fuzz/seeds/font_cache_index, glyph cache "index.dat" files whose
entries point at the 64 x 64 page the target provides)."""
import os
import struct
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "tools"))
import make_rft  # noqa: E402


def index(entries):
    """An untagged serializer object: the payload, the one-object index and the index's offset."""
    payload = struct.pack("<i", len(entries))
    for face, key, page, values in entries:
        payload += struct.pack("<i", len(face)) + face + struct.pack("<8i", *key) + struct.pack("<i", page)
        payload += struct.pack("<7f", *values)
    return payload + struct.pack("<iii", 1, 0, 0) + struct.pack("<i", len(payload))


def main():
    rft_folder = os.path.join(here, "seeds", "rft")
    os.makedirs(rft_folder, exist_ok=True)
    for name, content in make_rft.seeds().items():
        with open(os.path.join(rft_folder, name), "wb") as out:
            out.write(content)
    index_folder = os.path.join(here, "seeds", "font_cache_index")
    os.makedirs(index_folder, exist_ok=True)
    seeds = {
        "empty": index([]),
        "two": index([(b"font.ttf", (24, 0, 1, 0xFFFFFF, 0, 0, 0, 0x41), 0, (0, 2, 13, 0, 0, 11, 15)),
                      (b"\x82\x6c\x82\x72", (8, 1, 0, 0, 0, 0, 8, 0x82A0), 1, (0, 0, 8, 20, 0, 27, 9))]),
    }
    for name, content in seeds.items():
        with open(os.path.join(index_folder, name), "wb") as out:
            out.write(content)


if __name__ == "__main__":
    main()
