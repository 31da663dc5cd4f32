"""tools/pack-game on a game folder too large for a pack, and on folders that links reach along many paths.

A file larger than a pack's size fields hold (4 GiB - 1 in version 0; 2 GiB - 1 in the others, whose fields
are signed) is refused with its path before it is read, and nothing is written; so is a file that would take
the pack's files past that size. Sparse files stand for the large ones: they cost nothing on the disk, and
the tool runs with its memory bounded, so a tool that read one would fail at once instead of filling the
machine.

Every real folder is packed once: a link to a folder packed already (one the game folder holds, one that
another link reached first, one it lies in) is left out and named, as is a link to the save folder, which
stays out. So folders whose sub-folders each link twice to the next are packed at once, not once per path."""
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


def bounded_memory():
    resource.setrlimit(resource.RLIMIT_AS, (MEMORY, MEMORY))


def entries(archive):
    """{name: data} of a version 0 archive."""
    with open(archive, "rb") as f:
        data = f.read()
    count = struct.unpack("<I", data[3:7])[0]
    out = {}
    for i in range(count):
        record = data[7 + i * 268:7 + (i + 1) * 268]
        offset, size = struct.unpack("<II", record[260:])
        out[record[:260].rstrip(b"\0").decode()] = data[offset:offset + size]
    return out


def pack(game, version=0):
    """Runs the tool on game with bounded memory: (exit code, stderr, {name: data} or None when nothing was
    written). A run that does not end within a minute, a thousand times what these folders take, is stopped
    and gives the exit code None."""
    out = tempfile.mkdtemp(prefix="velmora_pack_")
    archive = os.path.join(out, "root.pfs")
    try:
        p = subprocess.run([TOOL, "--version", str(version), archive, game], capture_output=True, text=True,
                           timeout=60, preexec_fn=bounded_memory)
        code, err = p.returncode, p.stderr
    except subprocess.TimeoutExpired as e:
        code, err = None, (e.stderr or b"").decode("utf-8", "replace")
    packed = (entries(archive) if version == 0 else {}) if os.path.exists(archive) else None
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

# Inside the game folder: every folder is packed under its own name, and every link is named.
game = make_game(BASE)
double_links(game, LEVELS, lambda name: os.path.join("..", name))
code, err, packed = pack(game)
check(code == 0 and "Traceback" not in err, f"links that join again in the game: packed at once (exit {code})")
check(packed is not None and all(packed.get(f"d{i:02}\\f.txt") == str(i).encode() for i in range(LEVELS + 1))
      and len(packed) == LEVELS + 1 + 2,
      f"links that join again in the game: each folder packed once, by its own name: {sorted(packed or [])[:8]}")
for i in range(LEVELS):
    for link in ("a", "b"):
        path = os.path.join(game, f"d{i:02}", link)
        lines = named(err, path)
        check(len(lines) == 1 and "left out" in lines[0] and os.path.join(game, f"d{i + 1:02}") in lines[0],
              f"links that join again in the game: {path} is named, with the folder packed: {err[:300]!r}")
remove(game)

# Outside it: the folder a link leads to is packed under the first path that meets it.
outside = tempfile.mkdtemp(prefix="velmora_outside_")
double_links(outside, LEVELS, lambda name: os.path.join(outside, name))
game = make_game(BASE)
os.symlink(os.path.join(outside, "d00"), os.path.join(game, "start"))
code, err, packed = pack(game)
check(code == 0 and "Traceback" not in err, f"links that join again outside: packed at once (exit {code})")
expected = {"start" + "\\a" * i + "\\f.txt": str(i).encode() for i in range(LEVELS + 1)}
check(packed is not None and {k: v for k, v in packed.items() if k.startswith("start")} == expected,
      f"links that join again outside: each folder packed once: {sorted(packed or [])[:8]}")
for i in range(LEVELS):
    path = os.path.join(game, "start", *(["a"] * i), "b")
    check(len(named(err, path)) == 1, f"links that join again outside: {path} is named: {err[:300]!r}")
check(err.count("left out") == LEVELS, f"links that join again outside: {LEVELS} links named: {err[:300]!r}")
remove(game)
remove(outside)

# A link to the save folder does not bring the saves in.
game = make_game(dict(BASE, **{"save/slot1.dat": b"BOWS", "data/table.csv": "1"}))
os.symlink(os.path.join("..", "save"), os.path.join(game, "data", "saves"))
code, err, packed = pack(game)
lines = named(err, os.path.join(game, "data", "saves"))
check(code == 0 and len(lines) == 1 and "save folder" in lines[0], f"a link to the save folder is named: {err!r}")
check(packed is not None and set(packed) == {"system.ini", "main.iet", "data\\table.csv"},
      f"a link to the save folder packs no save: {sorted(packed or [])}")
remove(game)
finish()
