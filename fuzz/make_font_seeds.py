#!/usr/bin/env python3
"""Writes seed inputs for velmora_fuzz_rendered_font (fuzz/seeds/rft, small ".rft" files of each version),
velmora_fuzz_font_cache_index (fuzz/seeds/font_cache_index, glyph cache "index.dat" files whose entries
point at the 64 x 64 page the target provides) and velmora_fuzz_vertical_forms (fuzz/seeds/vertical_forms,
substitution tables with 'vert' or 'vrt2' features; and into fuzz/crashes/vertical_forms the table that
named one lookup of 20,000 subtables 200,000 times)."""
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


def gsub(tag, lookups):
    """A substitution table (big-endian): an empty script list, one feature of the tag naming every lookup
    in order, and the lookups, each (type, [subtable bytes, coverage at the subtable's end])."""
    header = 10
    scripts = struct.pack(">H", 0)
    feature_list = header + len(scripts)
    features = struct.pack(">H4sH", 1, tag, 8) + struct.pack(">HH", 0, len(lookups))
    features += b"".join(struct.pack(">H", i) for i in range(len(lookups)))
    lookup_list = feature_list + len(features)
    bodies = []
    for kind, subtable in lookups:
        bodies.append(struct.pack(">HHHH", kind, 0, 1, 8) + subtable)
    offsets = []
    at = 2 + 2 * len(bodies)
    for body in bodies:
        offsets.append(at)
        at += len(body)
    table = struct.pack(">HHHHH", 1, 0, header, feature_list, lookup_list) + scripts + features
    table += struct.pack(">H", len(bodies)) + b"".join(struct.pack(">H", o) for o in offsets) + b"".join(bodies)
    return table


def single(delta_or_substitutes, coverage):
    """A single substitution: format 1 with a delta, or format 2 with a list of substitutes."""
    if isinstance(delta_or_substitutes, int):
        head = struct.pack(">HHh", 1, 6, delta_or_substitutes)
    else:
        head = struct.pack(">HHH", 2, 6 + 2 * len(delta_or_substitutes), len(delta_or_substitutes))
        head += b"".join(struct.pack(">H", g) for g in delta_or_substitutes)
    return head + coverage


def glyph_list(glyphs):
    return struct.pack(">HH", 1, len(glyphs)) + b"".join(struct.pack(">H", g) for g in glyphs)


def glyph_ranges(ranges):
    return struct.pack(">HH", 2, len(ranges)) + b"".join(struct.pack(">HHH", *r) for r in ranges)


def repeated_lookups(records, indexes, subtables):
    """records 'vert' records naming one feature of indexes lookup indexes, all 0; lookup 0 holds subtables
    subtables that are all one substitution."""
    lookup_list = 12
    lookup = struct.pack(">HHH", 1, 0, subtables) + struct.pack(">H", 6 + 2 * subtables) * subtables
    lookup += single(100, glyph_list([10]))
    feature_list = lookup_list + 4 + len(lookup)
    features = struct.pack(">H", records) + struct.pack(">4sH", b"vert", 2 + 6 * records) * records
    features += struct.pack(">HH", 0, indexes) + b"\0\0" * indexes
    return (struct.pack(">HHHHH", 1, 0, 10, feature_list, lookup_list) + struct.pack(">H", 0) +
            struct.pack(">HH", 1, 4) + lookup + features)


def write_all(folder, seeds):
    os.makedirs(folder, exist_ok=True)
    for name, content in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(content)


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
    extension = struct.pack(">HHI", 1, 1, 8) + single(100, glyph_list([30]))
    write_all(os.path.join(here, "seeds", "vertical_forms"), {
        "vert": gsub(b"vert", [(1, single(100, glyph_list([10, 12]))),
                               (1, single([7, 8, 9], glyph_ranges([(20, 22, 0)]))),
                               (7, extension)]),
        "vrt2": gsub(b"vrt2", [(1, single(-2, glyph_ranges([(40, 41, 0), (50, 50, 2)])))]),
    })
    write_all(os.path.join(here, "crashes", "vertical_forms"), {
        "repeated-lookups": repeated_lookups(100, 2000, 20000),
    })


if __name__ == "__main__":
    main()
