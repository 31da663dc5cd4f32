#!/usr/bin/env python3
"""Pre-rendered font files (".rft") for the font tests and fuzz seeds.

    make_rft.py FOLDER          writes the fixture set into FOLDER
    make_rft.py --seeds FOLDER  writes small seed files for the ".rft" fuzz target

An ".rft" file is the magic ("rft0" to "rft3"), a directory of (uint32 offset, uint32 length) pairs, one
per 16-bit code of the version's code ranges in range order, and the entries' data: PNG glyph images, or
in "rft3" at code 0 the INI text of the font's metrics. Glyph pixels follow gray_value and color_value, so
that the tests can work out what a glyph must decode to."""
import os
import struct
import sys
import zlib

RANGES = {
    "rft0": [(0x21, 0x7E), (0xA1, 0xDF), (0x8141, 0x9FFC), (0xE040, 0xEAA4), (0xF040, 0xF9FC)],
    "rft1": [(0x21, 0x7E), (0xA1, 0xDF), (0x8140, 0x9FFC), (0xE040, 0xEAA4), (0xF040, 0xF9FC)],
    "rft3": [(0, 0), (0x21, 0x7E), (0xA1, 0xDF), (0x8140, 0x9FFC), (0xE040, 0xEAA4), (0xF040, 0xF9FC)],
    "rft3-utf8": [(0, 0), (0x21, 0x7E), (0x80, 0xD7FF), (0xE000, 0xFFFF)],
}
RANGES["rft2"] = RANGES["rft1"]


def gray_value(code, x, y):
    """Coverage of glyph pixel (x, y) of a gray glyph image."""
    return (x * 16 + y * 8 + code) & 0xFF


def color_value(code, x, y):
    """Blue, green, red, alpha of glyph pixel (x, y) of a colour glyph image."""
    return ((x * 30) & 0xFF, (y * 20) & 0xFF, code & 0xFF, (x * 16 + y * 8 + 15) & 0xFF)


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def png(width, height, rows, color_type):
    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    header = struct.pack(">IIBBBBB", width, height, 8, color_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) +
            chunk(b"IEND", b""))


def gray_glyph(code, width, height):
    rows = [[gray_value(code, x, y) for x in range(width)] for y in range(height)]
    return png(width, height, rows, 0)


def color_glyph(code, width, height):
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            b, g, r, a = color_value(code, x, y)
            row += [r, g, b, a]
        rows.append(row)
    return png(width, height, rows, 6)


def entry_index(ranges, code):
    before = 0
    for start, end in ranges:
        if start <= code <= end:
            return before + code - start
        before += end - start + 1
    raise ValueError("code %#x is outside the ranges" % code)


def rft(magic, entries, ranges=None, slots=None):
    """The file: entries maps a code to its bytes; slots overrides (offset, length) of chosen codes."""
    ranges = ranges or RANGES[magic]
    count = sum(end - start + 1 for start, end in ranges)
    directory = [(0, 0)] * count
    data = b""
    base = 4 + 8 * count
    for code, payload in sorted(entries.items()):
        directory[entry_index(ranges, code)] = (base + len(data), len(payload))
        data += payload
    for code, slot in (slots or {}).items():
        directory[entry_index(ranges, code)] = slot
    return magic.encode() + b"".join(struct.pack("<II", *slot) for slot in directory) + data


def ini(**keys):
    return ("[FONT]\r\n" + "".join("%s=%s\r\n" % item for item in keys.items())).encode()


def fixtures():
    a_sjis = 0x82A0  # HIRAGANA LETTER A in Shift_JIS
    plain = rft("rft1", {0x41: gray_glyph(0x41, 10, 12), 0x8140: gray_glyph(0x8140, 24, 24),
                         0x8141: gray_glyph(0x8141, 12, 12), a_sjis: gray_glyph(a_sjis, 20, 22)})
    files = {
        "plain_24.rft": plain,
        "plain_7.rft": rft("rft1", {0x41: gray_glyph(0x41, 4, 7)}),
        "old_24.rft": rft("rft0", {0x41: gray_glyph(0x41, 10, 12), 0x8141: gray_glyph(0x8141, 12, 12)}),
        "color_24.rft": rft("rft2", {0x41: color_glyph(0x41, 6, 8)}),
        "meta_24.rft": rft("rft3", {0: ini(STRIKEOUT_SIZE=2, STRIKEOUT_POSITION=11, UNDERSCORE_SIZE=3,
                                           UNDERSCORE_POSITION=20),
                                    0x41: gray_glyph(0x41, 10, 12), a_sjis: gray_glyph(a_sjis, 20, 22)}),
        "meta32_24.rft": rft("rft3", {0: ini(COLOR_32=1), 0x41: color_glyph(0x41, 6, 8)}),
        "utf_24.rft": rft("rft3", {0: ini(CHARSET="UTF-8"), 0x41: gray_glyph(0x41, 10, 12),
                                   0x3042: gray_glyph(0x3042, 20, 22)}, ranges=RANGES["rft3-utf8"]),
        # A lower-case charset is not UTF-8: the Shift_JIS ranges hold the glyphs.
        "lower_24.rft": rft("rft3", {0: ini(CHARSET="utf-8"), a_sjis: gray_glyph(a_sjis, 20, 22)}),
        # Damaged files.
        "badmagic_24.rft": b"rftX" + plain[4:],
        "truncated_24.rft": plain[:4 + 8 * 10],
        "pastend_24.rft": rft("rft1", {0x41: gray_glyph(0x41, 4, 4)}, slots={0x42: (200, 1 << 31)}),
        "badimage_24.rft": rft("rft1", {0x41: b"not an image at all"}),
        "zeroslot_24.rft": rft("rft1", {0x42: gray_glyph(0x42, 4, 4)}),
    }
    return files


def seeds():
    """Small files of each version (the directory cut after the letters) for the fuzzer to start from."""
    short = [(0x21, 0x7E)]
    return {
        "rft1": rft("rft1", {0x41: gray_glyph(0x41, 3, 3)}, ranges=short),
        "rft2": rft("rft2", {0x41: color_glyph(0x41, 2, 2)}, ranges=short),
        "rft3": rft("rft3", {0: ini(UNDERSCORE_SIZE=1), 0x41: gray_glyph(0x41, 3, 3)}, ranges=[(0, 0)] + short),
    }


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--seeds":
        folder, files = sys.argv[2], seeds()
    elif len(sys.argv) == 2:
        folder, files = sys.argv[1], fixtures()
    else:
        sys.exit(__doc__)
    os.makedirs(folder, exist_ok=True)
    for name, content in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(content)
    with open(os.path.join(folder, "stamp"), "w") as out:
        out.write("done\n")


if __name__ == "__main__":
    main()
