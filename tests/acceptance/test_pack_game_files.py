"""tools/pack-game on game folders that hold more than regular files, or names a pack cannot hold.

What is no regular file (a FIFO, a socket, a link to nothing) and a link to a folder it lies in (a loop) are
left out and named, and the rest is packed; a FIFO is never opened to be read, so the tool does not wait on
it. A link to a folder or a file is packed under its own name too, pointing at the same bytes. A file that
goes away or changes between the folder walk and its read is named, and nothing is written. A name the pack cannot hold is refused with its path
and nothing is written: a name over 260 bytes in a version 0 pack, a name holding a backslash (the pack's
separator: "sub\\x.iet" would be one entry with "sub/x.iet"), and two files whose names the game's encoding
writes alike. A pack archive inside the game (an earlier pack's) is left out and named. No case ends in a
traceback."""
import os
import socket
import struct
import subprocess
import sys
import tempfile

from harness import SOURCE, check, finish, make_game, remove

TOOL = os.path.join(SOURCE, "tools", "pack-game")
BASE = {"system.ini": "[WINDOWS]\nSAVEPATH=save\n", "main.iet": "[stop]\n", "image/bg.png": b"png"}
PACKED = {b"system.ini", b"main.iet", b"image\\bg.png"}


def entries(archive, places=None):
    """{name: data} of a version 0 archive; empty for a file cut short before its table. places, when given,
    receives {name: offset}."""
    with open(archive, "rb") as f:
        data = f.read()
    if data[:3] != b"pf0" or len(data) < 7:
        return {}
    count = struct.unpack("<I", data[3:7])[0]
    out = {}
    for i in range(count):
        record = data[7 + i * 268:7 + (i + 1) * 268]
        offset, size = struct.unpack("<II", record[260:])
        out[record[:260].rstrip(b"\0")] = data[offset:offset + size]
        if places is not None:
            places[record[:260].rstrip(b"\0")] = offset
    return out


# Where each entry of the last archive pack() read begins.
offsets = {}


def pack(game, *options):
    """Runs the tool on game; (exit code, stderr, {name: data} or None when nothing was written). A tool that
    waits for ever is stopped after a deadline far beyond what packing these few bytes takes."""
    out = tempfile.mkdtemp(prefix="velmora_pack_")
    archive = os.path.join(out, "root.pfs")
    try:
        p = subprocess.run([TOOL, "--version", "0"] + list(options) + [archive, game], capture_output=True,
                           text=True, timeout=120)
        code, err = p.returncode, p.stderr
    except subprocess.TimeoutExpired as e:
        code, err = None, (e.stderr or b"").decode("utf-8", "replace")
    offsets.clear()
    packed = entries(archive, offsets) if os.path.exists(archive) else None
    remove(out)
    return code, err, packed


def socket_file(path):
    s = socket.socket(socket.AF_UNIX)
    short = os.path.join(tempfile.mkdtemp(prefix="vs"), "s")
    s.bind(short)
    s.close()
    os.rename(short, path)
    os.rmdir(os.path.dirname(short))


# What is no regular file: (what, how it is made in the game folder, the path named, the word for it).
odd_files = [
    ("a FIFO in a folder", lambda g: os.mkfifo(os.path.join(g, "image", "pipe.png")), "image/pipe.png", "FIFO"),
    ("a FIFO as system.ini", None, "system.ini", "FIFO"),
    ("a socket", lambda g: socket_file(os.path.join(g, "image", "sock")), "image/sock", "socket"),
    ("a link to nothing", lambda g: os.symlink("gone.png", os.path.join(g, "image", "dead.png")),
     "image/dead.png", "nothing"),
    ("a link into its own folder", lambda g: os.symlink("..", os.path.join(g, "image", "loop")),
     "image/loop", "loop"),
]
for what, make, named, word in odd_files:
    files = dict(BASE)
    if make is None:
        del files["system.ini"]
    game = make_game(files)
    if make is None:
        os.mkfifo(os.path.join(game, "system.ini"))
    else:
        make(game)
    code, err, packed = pack(game)
    check(code == 0, f"{what}: the tool ends and packs the rest (exit {code}, {err!r})")
    check("Traceback" not in err, f"{what}: no traceback: {err!r}")
    path = os.path.join(game, named)
    lines = [line for line in err.splitlines() if line.startswith(f"pack-game: {path}: ")]
    check(len(lines) == 1 and "left out" in lines[0] and word in lines[0],
          f"{what}: one line names {path} as left out, a {word}: {err!r}")
    expected = PACKED - {b"system.ini"} if make is None else PACKED
    check(packed is not None and set(packed) == expected,
          f"{what}: the regular files are packed: {sorted(packed or [])}")
    remove(game)

# Two folders that link to each other: each file is packed under every path that does not loop, once, and
# each path that would loop is named.
game = make_game(dict(BASE, **{"a/f.txt": "f", "b/g.txt": "g"}))
os.symlink("../b", os.path.join(game, "a", "x"))
os.symlink("../a", os.path.join(game, "b", "y"))
code, err, packed = pack(game)
check(code == 0 and "Traceback" not in err, f"folders linked to each other: packed (exit {code}, {err!r})")
for path in ("a/x/y", "b/y/x"):
    lines = [line for line in err.splitlines() if line.startswith(f"pack-game: {os.path.join(game, path)}: ")]
    check(len(lines) == 1 and "left out" in lines[0] and "loop" in lines[0],
          f"folders linked to each other: {path} is named as a loop: {err!r}")
check(packed is not None and set(packed) == PACKED | {b"a\\f.txt", b"b\\g.txt", b"a\\x\\g.txt", b"b\\y\\f.txt"},
      f"folders linked to each other: each file under each path: {sorted(packed or [])}")
check(packed is not None and len(err.splitlines()) == 2 and
      offsets.get(b"a\\f.txt") == offsets.get(b"b\\y\\f.txt") and offsets.get(b"b\\g.txt") == offsets.get(b"a\\x\\g.txt"),
      f"folders linked to each other: each file's bytes are stored once: {offsets}")
remove(game)

# A link to a file is the file it leads to, and so is a link to a folder outside the game or to a folder of
# the game, each under its own name too.
outside = tempfile.mkdtemp(prefix="velmora_outside_")
with open(os.path.join(outside, "shared.txt"), "w") as f:
    f.write("shared")
game = make_game(dict(BASE, **{"data/real.txt": "real"}))
os.symlink("real.txt", os.path.join(game, "data", "linked.txt"))
os.symlink(outside, os.path.join(game, "common"))
os.symlink("data", os.path.join(game, "more"))
code, err, packed = pack(game)
check(code == 0 and "Traceback" not in err and "left out" not in err, f"links: packed (exit {code}, {err!r})")
check(packed is not None and packed.get(b"data\\linked.txt") == b"real" and
      packed.get(b"common\\shared.txt") == b"shared" and packed.get(b"more\\real.txt") == b"real" and
      packed.get(b"more\\linked.txt") == b"real",
      f"links: packed as the files they lead to, under each name: {sorted(packed or [])}")
check(len({offsets.get(name) for name in (b"data\\real.txt", b"data\\linked.txt", b"more\\real.txt",
                                          b"more\\linked.txt")}) == 1,
      f"links: the file that four names reach is stored once: {offsets}")
remove(game)
remove(outside)

# A regular file that goes away, or changes, between the folder walk and its read: named, and nothing is
# written. The tool runs with a hook that does it to image/b.png when image/a.png is opened, once the
# folder has been read.
RACE = """import os, runpy, sys
victim, trigger, how, tool = sys.argv[1:5]
def hook(event, args):
    global victim
    if victim and event == "open" and isinstance(args[0], str) and os.path.basename(args[0]) == trigger:
        path, victim = victim, None
        if how == "remove":
            os.remove(path)
        elif how == "shrink":
            os.truncate(path, 1)
        else:
            with open(path, "ab") as f:
                f.write(b"more")
sys.addaudithook(hook)
sys.argv = [tool] + sys.argv[5:]
runpy.run_path(tool, run_name="__main__")
"""
for how, words in (("remove", "went away"), ("shrink", "changed"), ("grow", "changed")):
    game = make_game(dict(BASE, **{"image/a.png": b"a" * 100, "image/b.png": b"b" * 100}))
    out = tempfile.mkdtemp(prefix="velmora_pack_")
    p = subprocess.run([sys.executable, "-c", RACE, os.path.join(game, "image", "b.png"), "a.png", how,
                        os.path.join(SOURCE, "tools", "make_pack.py"), "--version", "0",
                        os.path.join(out, "root.pfs"), game], capture_output=True, text=True, timeout=120)
    what = f"a file that goes away ({how})"
    check(p.returncode == 1 and "Traceback" not in p.stderr, f"{what}: exit 1 ({p.returncode}, {p.stderr!r})")
    lines = [line for line in p.stderr.splitlines()
             if line.startswith(f"pack-game: {os.path.join(game, 'image', 'b.png')}: ")]
    check(len(lines) == 1 and words in lines[0], f"{what}: one line names the file, and that it {words}: {p.stderr!r}")
    check(os.listdir(out) == [], f"{what}: nothing is written: {os.listdir(out)}")
    remove(out)
    remove(game)

# A pack archive that an earlier run left inside the game under another name, and its companion, are no files
# the game reads: the engine reads an archive only as a file of its own, never from inside another. They are
# left out and named, whatever their version; a file that only begins as an archive does, and an executable,
# are packed.
for version in ("0", "9"):
    game = make_game(dict(BASE, **{"voice/v.ogg": b"ogg", "notes/pf1.txt": "pf1 is the first page",
                                   "tools/helper.exe": b"MZ" + bytes(62)}))
    earlier = os.path.join(game, "image", "x.pfs")
    subprocess.run([TOOL, "--version", version, "--companion", "voice", earlier, game], check=True,
                   capture_output=True, timeout=120)
    code, err, packed = pack(game)
    what = f"an earlier pack of version {version} inside the game"
    check(code == 0 and packed is not None and
          set(packed) == PACKED | {b"voice\\v.ogg", b"notes\\pf1.txt", b"tools\\helper.exe"},
          f"{what}: the rest is packed, it is not ({code}, {err!r}, {sorted(packed or [])})")
    for path in (earlier, earlier + ".000"):
        lines = [line for line in err.splitlines() if line.startswith(f"pack-game: {path}: left out: ")]
        check(len(lines) == 1 and "pack archive" in lines[0], f"{what}: one line names {path}: {err!r}")
    remove(game)

# Names the pack cannot hold: (what, files added, options, paths named, words of the reason).
long_name = "n" * 250 + "/" + "m" * 20 + ".png"
refusals = [
    ("a name over 260 bytes in version 0", {long_name: b"png"}, [], [long_name], ["260"]),
    ("a backslash beside the folder of that name", {"sub/x.iet": "[stop]\n", "sub\\x.iet": "[stop]\n"}, [],
     ["sub\\x.iet"], ["\\"]),
    ("a lone backslash in a name", {"a\\b.png": b"png"}, [], ["a\\b.png"], ["\\"]),
    ("two forms of one character in a Shift_JIS game", {"x〜.png": b"1", "x～.png": b"2"}, [],
     ["x〜.png", "x～.png"], ["same name"]),
]
for what, extra, options, paths, words in refusals:
    game = make_game(dict(BASE, **extra))
    code, err, packed = pack(game, *options)
    check(code == 1, f"{what}: refused with exit 1 (exit {code}, {err!r})")
    check("Traceback" not in err, f"{what}: no traceback: {err!r}")
    for path in paths:
        lines = [line for line in err.splitlines() if line.startswith(f"pack-game: {os.path.join(game, path)}: ")]
        check(len(lines) == 1 and all(w in lines[0] for w in words),
              f"{what}: one line names {path} and says why ({words}): {err!r}")
    check(packed is None, f"{what}: nothing is written")
    remove(game)

# Later versions hold long names; the engine finds the file by its name.
game = make_game(dict(BASE, **{long_name: b"png"}))
out = tempfile.mkdtemp(prefix="velmora_pack_")
p = subprocess.run([TOOL, os.path.join(out, "root.pfs"), game], capture_output=True, text=True, timeout=120)
check(p.returncode == 0 and "Traceback" not in p.stderr, f"a long name in version 8 is packed: {p.stderr!r}")
remove(out)
remove(game)

# A game folder that is not there is named, not packed empty.
out = tempfile.mkdtemp(prefix="velmora_pack_")
missing = os.path.join(out, "no-such-game")
p = subprocess.run([TOOL, os.path.join(out, "root.pfs"), missing], capture_output=True, text=True, timeout=120)
check(p.returncode == 1 and missing in p.stderr and "Traceback" not in p.stderr,
      f"a missing game folder is refused: {p.returncode} {p.stderr!r}")
check(not os.path.exists(os.path.join(out, "root.pfs")), "nothing is written for a missing folder")
remove(out)
finish()
