"""The global file of a long game: every block the game runs is marked as read, and a "g." variable set
just before the game ends is in "saveg.dat" once the process is gone; the next start reads both back and
writes them again with its own change."""
import os
import struct
import zlib

from harness import check, finish, make_game, remove, run

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
BLOCKS = 20000


def read_global(path):
    """(marks: {file: [index, ...]}, variables: {name: value}) of a "saveg.dat", or None."""
    data = open(path, "rb").read()
    if data[:4] != b"BOWG":
        return None
    version, raw_size = struct.unpack_from("<ii", data, 4)
    payload = zlib.decompress(data[12:])
    if version != 1003 or len(payload) != raw_size:
        return None
    # The object index at the end; the root object closes last.
    (index_at,) = struct.unpack_from("<i", payload, len(payload) - 4)
    (objects,) = struct.unpack_from("<i", payload, index_at)
    at = index_at + 4
    tags = {}
    for _ in range(objects):
        _, count = struct.unpack_from("<ii", payload, at)
        at += 8
        tags = dict(struct.unpack_from("<ii", payload, at + 8 * k) for k in range(count))
        at += 8 * count

    def text(at):
        (length,) = struct.unpack_from("<i", payload, at)
        return payload[at + 4:at + 4 + length].decode("utf-8"), at + 4 + length

    marks = {}
    at = tags[1]
    (files,) = struct.unpack_from("<i", payload, at)
    at += 4
    for _ in range(files):
        name, at = text(at)
        (count,) = struct.unpack_from("<i", payload, at)
        marks[name] = list(struct.unpack_from(f"<{count}i", payload, at + 4))
        at += 4 + 4 * count
    variables = {}
    at = tags[2]
    (count,) = struct.unpack_from("<i", payload, at)
    at += 4
    for _ in range(count):
        name, at = text(at)
        value, at = text(at)
        variables[name] = value
    return marks, variables


game = make_game({"system.ini": INI,
                  "main.iet": "[var name=t.i data=1]\n" * BLOCKS + "[var name=g.runs data=1]\n[exit]\n"})
saved = os.path.join(game, "save", "saveg.dat")
code, out, err = run(["-game", game], timeout=120)
check(code == 0, f"the first run ends cleanly (got {code}, {err[-2000:]!r})")
first = read_global(saved) if os.path.exists(saved) else None
check(first is not None, "the first run leaves a global file")
if first is not None:
    marks, variables = first
    check(sorted(marks.get("main.iet", [])) == list(range(BLOCKS + 2)),
          f"every block of the first run is marked once ({len(marks.get('main.iet', []))} marks)")
    check(variables.get("g.runs") == "1", f"the variable set just before the end is saved: {variables!r}")

    # Started again: the marks and the variable come back, and the new value goes out at the end.
    with open(os.path.join(game, "main.iet"), "w") as f:
        f.write("[var name=g.runs data=$g.runs+1]\n[exit]\n")
    code, out, err = run(["-game", game], timeout=120)
    check(code == 0, f"the second run ends cleanly (got {code}, {err[-2000:]!r})")
    second = read_global(saved)
    check(second is not None, "the second run leaves a global file")
    if second is not None:
        marks, variables = second
        check(sorted(marks.get("main.iet", [])) == list(range(BLOCKS + 2)),
              f"the marks of the first run stay, each once ({len(marks.get('main.iet', []))} marks)")
        check(variables.get("g.runs") == "2", f"the second run counted on from the first: {variables!r}")
    leftovers = [name for name in os.listdir(os.path.join(game, "save")) if name.endswith(".tmp")]
    check(not leftovers, f"no temporary file is left behind: {leftovers!r}")
remove(game)
finish()
