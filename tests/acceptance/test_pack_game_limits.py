"""tools/pack-game on a game folder too large for a pack.

A file larger than a pack's size fields hold (4 GiB - 1 in version 0; 2 GiB - 1 in the others, whose fields
are signed) is refused with its path before it is read, and nothing is written; so is a file that would take
the pack's files past that size. Sparse files stand for the large ones: they cost nothing on the disk, and
the tool runs with its memory bounded, so a tool that read one would fail at once instead of filling the
machine."""
import os
import resource
import struct
import subprocess
import sys
import tempfile

from harness import SOURCE, check, finish, make_game, remove

sys.path.insert(0, os.path.join(SOURCE, "tests", "tools"))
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


finish()
