#!/usr/bin/env python3
"""Writes charset_corpus.txt: conversion cases with the results of the iconv command-line tool.

Each line is "FROM TO FAILED INPUT EXPECTED": iconv character-set names, 1 when iconv reports an error on
the input, and the input and the output of `iconv -c` (unconvertible spots dropped) in hexadecimal.
Run it again after changing the cases: python3 make_charset_corpus.py > charset_corpus.txt
"""
import subprocess
import sys


def iconv(source, target, data, drop):
    args = ["iconv"] + (["-c"] if drop else []) + ["-f", source, "-t", target]
    result = subprocess.run(args, input=data, capture_output=True, check=False)
    return result.returncode, result.stdout


def case(source, target, data, out):
    failed, _ = iconv(source, target, data, False)
    _, expected = iconv(source, target, data, True)
    out.append(f"{source} {target} {1 if failed else 0} {data.hex() or '-'} {expected.hex() or '-'}")
    return expected


def main():
    lines = []
    sjis_leads = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
    # Every double-byte code of code page 932, one line per lead byte, pairs apart by a space; the
    # answers come back as UTF-8 and go back again, so the preferred code of duplicated NEC and IBM
    # characters is checked too.
    for lead in sjis_leads:
        data = b" ".join(bytes([lead, trail]) for trail in range(0x40, 0xFD))
        utf8 = case("CP932", "UTF-8", data, lines)
        case("UTF-8", "CP932", utf8, lines)
    case("CP932", "UTF-8", b" ".join(bytes([c]) for c in range(0x100)), lines)
    case("CP932", "UTF-8", bytes(range(0xA1, 0xE0)), lines)  # half-width katakana
    for awkward in [b"\x95\x5c\x5c\x83\x5c\x94\x5c", b"\x83\x7e\x7e\x81\x7e", b"A\x85\x40B", b"A\x81",
                    b"A\x81\x20B", b"\x80\xa0\xfd\xfe\xff", b"\x81\x7f", b"\x87\x40\xed\x40\xfa\x40\xfc\x4b",
                    b"\xf0\x40\xf9\xfc"]:
        case("CP932", "UTF-8", awkward, lines)
        case("CP932", "UTF-16LE", awkward, lines)
    unicode = ["\u00a5\u203e\\~", "\uff5e\u301c", "\u2225\u2016", "\u2212\uff0d", "\u00a6\uffe4",
               "\u00ac\uffe2", "\u00e9", "A\U0001F600B", "\u2460\u2160\u2170\u7e8a", "\uff71\uff9f",
               "\ue000\ue757"]
    for text in unicode:
        case("UTF-8", "CP932", text.encode("utf-8"), lines)
        case("UTF-8", "EUC-JP", text.encode("utf-8"), lines)
        case("UTF-16LE", "CP932", text.encode("utf-16-le"), lines)
    # EUC-JP: every two-byte code, half-width katakana behind 0x8E and one row of the three-byte plane.
    for lead in range(0xA1, 0xFF):
        data = b" ".join(bytes([lead, trail]) for trail in range(0xA1, 0xFF))
        utf8 = case("EUC-JP", "UTF-8", data, lines)
        case("UTF-8", "EUC-JP", utf8, lines)
    case("EUC-JP", "UTF-8", b" ".join(bytes([0x8E, trail]) for trail in range(0xA0, 0xE2)), lines)
    case("EUC-JP", "UTF-8", b" ".join(bytes([0x8F, 0xB0, trail]) for trail in range(0xA1, 0xFF)), lines)
    for awkward in [b"A\x8e", b"A\xa4", b"A\xa4\x41B", b"\x80\x8f\xff", b"\x5c\x7e"]:
        case("EUC-JP", "UTF-8", awkward, lines)
    # UTF-8 and UTF-16, including four-byte characters and every kind of broken sequence.
    for data in [b"A\xf0\x9f\x98\x80B\xf4\x8f\xbf\xbf", b"A\xffB", b"A\xc3B", b"A\xe3\x81B",
                 b"A\xed\xa0\x80B", b"A\xc0\xafB", b"A\xe0\x80\xafB", b"A\xf4\x90\x80\x80B",
                 b"A\xf8\x88\x80\x80\x80B", b"A\x80\xbfB", b"A\xe3\x81", b"A\xf0\x9f\x98"]:
        case("UTF-8", "UTF-16LE", data, lines)
        case("UTF-8", "CP932", data, lines)
    for data in ["A\U0001F600B".encode("utf-16-le"), b"A\x00\x00\xd8B\x00", b"A\x00\x00\xdcB\x00",
                 b"A\x00\x3d\xd8", b"A\x00B"]:
        case("UTF-16LE", "UTF-8", data, lines)
    # ISO-2022-JP shifts in and out; the output must return to ASCII at the end.
    jis = case("UTF-8", "ISO-2022-JP", "A\u3042\u6f22B\u3044".encode("utf-8"), lines)
    case("ISO-2022-JP", "UTF-8", jis, lines)
    case("UTF-8", "ISO-2022-JP", "\u3042\u00e9\u3044".encode("utf-8"), lines)
    sys.stdout.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
