#!/usr/bin/env python3
"""Writes the pack archives the pack file tests read, into the folder given as the only argument.

Every version "pf0" to "pf9" holds the same entries (their expected bytes are written beside them under
expected/, named by the hexadecimal form of the entry name); further archives cover companions, packs
appended to executables, a non-default index key and the archives that folders of a path name."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import make_pack  # noqa: E402

OTHER_KEY = bytes.fromhex("00112233445566778899aabbccddeeff01234567")


def pattern(seed, size):
    """Bytes that differ from entry to entry and from position to position."""
    value = seed * 2654435761 & 0xFFFFFFFF
    out = bytearray(size)
    for i in range(size):
        value = (value * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = value >> 16 & 0xFF
    return bytes(out)


ENTRIES = [
    (b"a.txt", b"hello"),
    (b"empty.bin", b""),
    (b"ten.bin", bytes(range(10))),
    (b"bg\\title.png", pattern(1, 100003)),
    (b"data\\deep\\x.dat", pattern(2, 4097)),
    (b"\x95\x5c\\sjis.txt", b"shift_jis folder"),
]


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def main(out):
    for name, data in ENTRIES:
        write(os.path.join(out, "expected", name.hex() + ".bin"), data)
    for version in range(10):
        write(os.path.join(out, "v%d.pfs" % version), make_pack.build_archive(ENTRIES, version))

    # A main archive with two companions (no .001): an entry in all three comes from .002.
    write(os.path.join(out, "comp.pfs"), make_pack.build_archive(
        [(b"all.txt", b"main"), (b"main.txt", b"only main"), (b"first.txt", b"main")], 6))
    write(os.path.join(out, "comp.pfs.000"), make_pack.build_archive(
        [(b"all.txt", b"companion 0"), (b"first.txt", b"companion 0"), (b"zero.txt", b"zero")], 8))
    write(os.path.join(out, "comp.pfs.002"), make_pack.build_archive(
        [(b"all.txt", b"companion 2"), (b"two.txt", b"two")], 0))

    # Packs behind executables: the start at offset 28, in the last four bytes, behind a Linux executable.
    stub = make_pack.windows_stub(96)
    write(os.path.join(out, "offset28.exe"), make_pack.append_to_executable(stub, ENTRIES, 0, "offset28"))
    write(os.path.join(out, "trailer.exe"), make_pack.append_to_executable(stub, ENTRIES, 0, "trailer"))
    write(os.path.join(out, "scrambled.exe"), make_pack.append_to_executable(stub, ENTRIES, 9, "trailer"))
    elf = b"\x7fELF" + bytes(60)
    write(os.path.join(out, "linux.bin"), make_pack.append_to_executable(elf, ENTRIES, 5, "trailer"))

    # An index scrambled with another key, and an archive that a folder of a path names.
    write(os.path.join(out, "otherkey.pfs"), make_pack.build_archive(ENTRIES, 7, OTHER_KEY))
    write(os.path.join(out, "prefix.pfs"), make_pack.build_archive([(b"b\\c.png", b"in the prefix archive")], 2))
    write(os.path.join(out, "settings.pfs"), make_pack.build_archive(
        [(b"system.ini", b"[WINDOWS]\r\nWIDTH=444\r\nCHARSET=UTF-8\r\n")], 8))

    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
