#!/usr/bin/env python3
"""Writes seed inputs for the script parser (fuzz/seeds/script_parser), the expression evaluator
(fuzz/seeds/expression), the pack index reader (fuzz/seeds/pack_index) and the pack content check
(fuzz/seeds/content_check). The first byte of a script or expression seed is the targets' choice byte
(encoding, tag.ini, local scope); a pack seed is a whole archive whose last byte chooses the encoding; a
content seed is the choice byte of the encoding, byte order, mark and padding, then four bytes for each
character."""
import os
import random
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tools"))
import make_pack  # noqa: E402

SCRIPT = """; labels, calls, conditions, macros and text
*start|title
[macro name=say][print data=%text][endmacro]
[if exp="f.a == 1"]one[elsif exp="f.a > 1"]more[else]none[endif]
[call label=sub]
[say text="hello"]@
[jump label=start cond="t.loop"]
[stop]
*sub
[var name=f.a data=$t.n]
[bg file=back time=200]
[return]
"""

SCRIPTS = {
    "utf8": bytes([2]) + SCRIPT.encode("utf-8"),
    "utf8_tag_ini": bytes([2 | 4])
    + (
        "[&linetag allow=1 prefix=@]\n@bg back,200\n[&scpsupport mode=add command=r char=。]\n"
        "[&autoinsert target=lineend command=@]\nline。\n" + SCRIPT
    ).encode("utf-8"),
    "shift_jis": bytes([0]) + "*駅\n雨あがり[r]の駅@\n[jump label=駅]\n".encode("cp932"),
    "euc_jp": bytes([1]) + "*駅\n雨あがり[r]の駅@\n".encode("euc_jp"),
}

EXPRESSIONS = {
    "arithmetic": bytes([2]) + b"(i + 3) * -2 / 5 % 4 - h",
    "texts": bytes([2]) + b"s + 'cd' == \"abcd\" && !(i < 0) || s != ''",
    "scope": bytes([2 | 4]) + b"i - 1 + (h / -1)",
    "nested": bytes([0]) + "$s + '駅'".encode("cp932"),
}


def archives():
    entries = [("main.iet", b"[stop]\n"), ("image/back.png", b"\x89PNG\r\n\x1a\n"), ("sound/bgm.ogg", b"OggS")]
    seeds = {}
    for version in (0, 1, 3, 6, 9):
        archive = make_pack.build_archive(entries, version)
        # The last byte chooses UTF-8 names (even) or Shift_JIS (odd); a padding byte keeps the archive whole.
        seeds["v%d_utf8" % version] = archive + b"\0"
        seeds["v%d_shift_jis" % version] = archive + b"\1"
    return seeds


def content_texts():
    kinds = ["shift_jis", "euc_jp", "utf8", "utf16_marked", "utf16_japanese"]
    seeds = {}
    for kind, name in enumerate(kinds):
        for variant, flags in (("", 0), ("_big_endian_or_mark_padded", 0x08 | 0x10 | 0x40)):
            chooser = random.Random(kind * 2 + (1 if flags else 0))
            seeds[name + variant] = bytes([kind + flags]) + bytes(chooser.randrange(256) for _ in range(4 * 64))
    return seeds


def write(folder, seeds):
    path = os.path.join(here, "seeds", folder)
    os.makedirs(path, exist_ok=True)
    for name, content in seeds.items():
        with open(os.path.join(path, name), "wb") as out:
            out.write(content)


def main():
    write("script_parser", SCRIPTS)
    write("expression", EXPRESSIONS)
    write("pack_index", archives())
    write("content_check", content_texts())


if __name__ == "__main__":
    main()
