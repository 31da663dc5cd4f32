"""tools/pack-game on a game folder too large for a pack, on a large file, and on folders that links reach
along many paths.

A file larger than a pack's size fields hold (4 GiB - 1 in version 0; 2 GiB - 1 in the others, whose fields
are signed) is refused with its path before it is read, and nothing is written; so is a file that would take
the pack's files past that size. Sparse files stand for the large ones: they cost nothing on the disk, and
the tool runs with its memory bounded, so a tool that read one would fail at once instead of filling the
machine. A file larger than the memory the tool may take is streamed into the archive, scrambled.

Every path the game reaches is a name in the pack, and every real file is stored once, its names pointing
at its bytes: folders whose sub-folders each link twice to the next are packed with every path, each file
once. Where the links give the game more than 1,048,576 paths, the link they pass the bound through is
named and nothing is written. A link to the save folder is left out and named, as the saves stay out."""
import hashlib
import os
import resource
import struct
import subprocess
import sys
import tempfile

from harness import SOURCE, check, finish, make_game, remove

sys.path.insert(0, os.path.join(SOURCE, "tools"))
import make_pack  # noqa: E402

TOOL = os.path.join(SOURCE, "tools", "pack-game")
BASE = {"system.ini": "[WINDOWS]\nSAVEPATH=save\n", "main.iet": "[stop]\n"}
MEMORY = 1 << 30  # far below the files a tool that read them would hold


def bounded_memory(memory=MEMORY):
    resource.setrlimit(resource.RLIMIT_AS, (memory, memory))


def entries(archive, places=None):
    """{name: data} of a version 0 archive; places, when given, receives {name: offset}."""
    with open(archive, "rb") as f:
        data = f.read()
    count = struct.unpack("<I", data[3:7])[0]
    out = {}
    for i in range(count):
        record = data[7 + i * 268:7 + (i + 1) * 268]
        offset, size = struct.unpack("<II", record[260:])
        name = record[:260].rstrip(b"\0").decode()
        out[name] = data[offset:offset + size]
        if places is not None:
            places[name] = offset
    return out


def pack(game, version=0, places=None, memory=MEMORY, check_archive=None):
    """Runs the tool on game with bounded memory: (exit code, stderr, {name: data} or None when nothing was
    written; in other versions than 0, what check_archive gives for the archive's path). A run that does not
    end within two minutes, ten times what these folders take on a busy machine, is stopped and gives the
    exit code None."""
    out = tempfile.mkdtemp(prefix="velmora_pack_")
    archive = os.path.join(out, "root.pfs")
    try:
        p = subprocess.run([TOOL, "--version", str(version), archive, game], capture_output=True, text=True,
                           timeout=120, preexec_fn=lambda: bounded_memory(memory))
        code, err = p.returncode, p.stderr
    except subprocess.TimeoutExpired as e:
        code, err = None, (e.stderr or b"").decode("utf-8", "replace")
    packed = None
    if os.path.exists(archive):
        packed = entries(archive, places) if version == 0 else check_archive(archive) if check_archive else {}
    remove(out)
    return code, err, packed


def named(err, path):
    """The lines of err that name path."""
    return [line for line in err.splitlines() if line.startswith(f"pack-game: {path}: ")]


# Files too large for the pack's fields: (what, version, size, the largest size the version holds).
too_large = [
    ("4 GiB in version 0", 0, 1 << 32, (1 << 32) - 1),
    ("past 4 GiB in version 0", 0, (1 << 32) + 7, (1 << 32) - 1),
    ("2 GiB in version 8", 8, 1 << 31, (1 << 31) - 1),
    ("2 GiB in version 1", 1, 1 << 31, (1 << 31) - 1),
]
for what, version, size, limit in too_large:
    game = make_game(dict(BASE, **{"movie/big.ogv": b""}))
    big = os.path.join(game, "movie", "big.ogv")
    os.truncate(big, size)
    code, err, packed = pack(game, version)
    check(code == 1 and "Traceback" not in err and "MemoryError" not in err,
          f"{what}: refused with exit 1, no traceback (exit {code}, {err!r})")
    lines = named(err, big)
    check(len(lines) == 1 and str(size) in lines[0] and str(limit) in lines[0],
          f"{what}: one line names {big} with its size {size} and the most the pack holds, {limit}: {err!r}")
    check(packed is None, f"{what}: nothing is written")
    remove(game)

# The pack's files together: a file that takes them past the limit is refused, one that reaches it is not.
game = make_game(dict(BASE, **{"a/1.bin": b"1" * 60, "a/2.bin": b"2" * 40, "a/3.bin": b"3", "b/4.bin": b"4"}))
found = make_pack.Collected()
limit = sum(len(text) for text in BASE.values()) + 100
packed = dict(make_pack.collect(game, skip=["b"], found=found, size_limit=limit))
check(set(packed) == {b"system.ini", b"main.iet", b"a\\1.bin", b"a\\2.bin"},
      f"the files up to the limit are packed: {sorted(packed)}")
check([path for path, _ in found.refused] == [os.path.join(game, "a", "3.bin")] and
      str(limit) in found.refused[0][1], f"the file past the limit is refused, with the limit: {found.refused}")
remove(game)

# The archive's own table counts too: an archive whose offsets would pass the limit is not built.
for version in (0, 8):
    try:
        make_pack.build_archive([("a.bin", b"a" * 50)], version, limit=60)
        refused = None
    except ValueError as e:
        refused = str(e)
    check(refused is not None and "60" in refused,
          f"version {version}: an archive past the limit is refused: {refused}")
check(len(make_pack.build_archive([("a.bin", b"a" * 50)], 0, limit=7 + 268 + 50)) == 7 + 268 + 50,
      "an archive that reaches the limit is built")


def double_links(parent, levels, step):
    """Folders d00 to dNN below parent, each holding f.txt and two links, a and b, to the next (step gives
    the link's text from the folder to the next one's name)."""
    for i in range(levels + 1):
        d = os.path.join(parent, f"d{i:02}")
        os.makedirs(d, exist_ok=True)
        with open(os.path.join(d, "f.txt"), "w") as f:
            f.write(str(i))
        if i < levels:
            for link in ("a", "b"):
                os.symlink(step(f"d{i + 1:02}"), os.path.join(d, link))


LEVELS = 16


def paths_to(level, first):
    """The names of dNN/f.txt along every path from d{first}."""
    found = [f"d{first:02}"]
    for _ in range(first, level):
        found = [path + "\\" + link for path in found for link in ("a", "b")]
    return [path + "\\f.txt" for path in found]


# Inside the game folder: every path to every folder is packed, each file once.
game = make_game(BASE)
double_links(game, LEVELS, lambda name: os.path.join("..", name))
places = {}
code, err, packed = pack(game, places=places)
check(code == 0 and "Traceback" not in err and "left out" not in err,
      f"links that join again in the game: packed (exit {code}, {err[:300]!r})")
expected = {name: str(i).encode() for i in range(LEVELS + 1) for first in range(i + 1) for name in paths_to(i, first)}
check(packed is not None and len(packed) == len(expected) + 2 and all(packed.get(k) == v for k, v in expected.items()),
      f"links that join again in the game: every path packed ({len(packed or [])} names, {len(expected) + 2} paths)")
check(len({places.get(name) for name in expected}) == LEVELS + 1,
      "links that join again in the game: each folder's file is stored once")
remove(game)

# Outside it: every path through the link, each file once.
outside = tempfile.mkdtemp(prefix="velmora_outside_")
double_links(outside, LEVELS, lambda name: os.path.join(outside, name))
game = make_game(BASE)
os.symlink(os.path.join(outside, "d00"), os.path.join(game, "start"))
places = {}
code, err, packed = pack(game, places=places)
check(code == 0 and "Traceback" not in err and "left out" not in err,
      f"links that join again outside: packed (exit {code}, {err[:300]!r})")
expected = {"start" + name[3:]: str(i).encode() for i in range(LEVELS + 1) for name in paths_to(i, 0)}
check(packed is not None and {k: v for k, v in packed.items() if k.startswith("start")} == expected,
      f"links that join again outside: every path packed ({len(packed or [])} names)")
check(len({places.get(name) for name in expected}) == LEVELS + 1,
      "links that join again outside: each folder's file is stored once")
remove(game)
remove(outside)

# Four levels more pass the paths a pack lists: refused at once, the link named, nothing written.
game = make_game(BASE)
double_links(game, LEVELS + 4, lambda name: os.path.join("..", name))
code, err, packed = pack(game)
lines = [line for line in err.splitlines() if line.startswith(f"pack-game: {game}/d")]
check(code == 1 and "Traceback" not in err and packed is None,
      f"links past the paths a pack lists: refused, nothing written (exit {code}, {err[:300]!r})")
check(len(lines) == 1 and "1048576" in lines[0] and os.path.basename(lines[0].split(":")[1]) in ("a", "b") and
      os.path.islink(lines[0].split(":")[1].strip()), f"links past the paths a pack lists: the link is named: {err!r}")
remove(game)

# A link to the save folder does not bring the saves in.
game = make_game(dict(BASE, **{"save/slot1.dat": b"BOWS", "data/table.csv": "1"}))
os.symlink(os.path.join("..", "save"), os.path.join(game, "data", "saves"))
code, err, packed = pack(game)
lines = named(err, os.path.join(game, "data", "saves"))
check(code == 0 and len(lines) == 1 and "save folder" in lines[0], f"a link to the save folder is named: {err!r}")
check(packed is not None and set(packed) == {"system.ini", "main.iet", "data\\table.csv"},
      f"a link to the save folder packs no save: {sorted(packed or [])}")
remove(game)
# A file larger than the memory the tool may take (a sparse one, read as zeros) is streamed into the archive and
# scrambled: the stored bytes are the data key over and over.
BIG = 384 << 20
game = make_game(dict(BASE, **{"movie/big.ogv": b""}))
os.truncate(os.path.join(game, "movie", "big.ogv"), BIG)


def scrambled_zeros(archive):
    """Whether big.ogv is stored whole, as its zeros scrambled with the archive's data key."""
    with open(archive, "rb") as f:
        head = f.read(7)
        index = f.read(struct.unpack("<I", head[3:7])[0])
        key = hashlib.sha1(index).digest()
        at, found = 4, None
        for _ in range(struct.unpack("<i", index[:4])[0]):
            length = struct.unpack("<i", index[at:at + 4])[0]
            name, at = index[at + 4:at + 4 + length], at + 4 + length
            at += 4 + struct.unpack("<i", index[at:at + 4])[0]
            offset, size = struct.unpack("<ii", index[at:at + 8])
            at += 8
            if name == b"movie\\big.ogv":
                found = offset, size
        if found is None or found[1] != BIG or os.path.getsize(archive) < found[0] + BIG:
            return False
        stream = key * (1 << 12)
        for place in (0, BIG // 2, BIG - len(stream)):
            f.seek(found[0] + place)
            if f.read(len(stream)) != stream[place % 20:] + stream[:place % 20]:
                return False
        return True


code, err, whole = pack(game, 8, memory=256 << 20, check_archive=scrambled_zeros)
check(code == 0 and "Traceback" not in err and "MemoryError" not in err,
      f"a file larger than the tool's memory is packed (exit {code}, {err!r})")
check(whole is True, "a file larger than the tool's memory is stored whole, scrambled")
remove(game)
finish()
