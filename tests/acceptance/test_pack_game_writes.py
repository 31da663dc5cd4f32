"""tools/pack-game never destroys what it was given. The archives are written beside their place and take it
only once whole: a write that fails (past a file-size limit, as on a full disk) leaves the old archives byte
for byte and says why, and with --companion the main archive and the companion are replaced together or not
at all, also when the last rename fails. Once the new archives are in place, the companions of an earlier
pack that this one does not write are removed and named, so that their entries do not win over the new ones.
The archives it writes are never packed: an OUTPUT in the game folder (and its companion, from an earlier run)
is left out, so packing again gives the same archive; an OUTPUT that names another file of the game folder, or
one the game reaches through a link, is refused before anything is written."""
import os
import resource
import signal
import stat
import struct
import subprocess
import sys
import tempfile

from harness import SOURCE, check, finish, make_game, remove, run

TOOL = os.path.join(SOURCE, "tools", "pack-game")
GAME = {"system.ini": "[WINDOWS]\nSAVEPATH=save\n", "main.iet": "[stop]\n", "image/bg.png": b"png",
        "sound/se.ogg": b"ogg", "save/slot1.dat": b"BOWS slot"}
# The tool with a hook that fails the rename of a file over the one named first (as a rename refused by the
# file system would), run in place of tools/pack-game.
FAIL_RENAME = """import errno, os, runpy, sys
name, tool = sys.argv[1:3]
def hook(event, args):
    if event == "os.rename" and os.path.basename(os.fsdecode(args[1])) == name:
        raise OSError(errno.EIO, os.strerror(errno.EIO), args[1])
sys.addaudithook(hook)
sys.argv = [tool] + sys.argv[3:]
runpy.run_path(tool, run_name="__main__")
"""


def names(archive):
    """The entry names of a version 0 archive."""
    with open(archive, "rb") as f:
        data = f.read()
    count = struct.unpack("<I", data[3:7])[0]
    return {data[7 + i * 268:7 + i * 268 + 260].rstrip(b"\0").decode() for i in range(count)}


def entry(archive, name):
    """The bytes of the entry name of a version 0 archive, or None."""
    data = read(archive)
    count = struct.unpack("<I", data[3:7])[0]
    for i in range(count):
        record = data[7 + i * 268:7 + (i + 1) * 268]
        if record[:260].rstrip(b"\0").decode() == name:
            offset, size = struct.unpack("<II", record[260:])
            return data[offset:offset + size]
    return None


def read(path):
    with open(path, "rb") as f:
        return f.read()


def file_size_limit(size):
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def pack(output, game, *options, limit=None, failing_rename=None):
    """Runs the tool (version 0); (exit code, stderr)."""
    command = [TOOL]
    if failing_rename is not None:
        command = [sys.executable, "-c", FAIL_RENAME, failing_rename, os.path.join(SOURCE, "tools", "make_pack.py")]
    p = subprocess.run(command + ["--version", "0"] + list(options) + [output, game], capture_output=True,
                       text=True, timeout=120, preexec_fn=None if limit is None else file_size_limit(limit))
    return p.returncode, p.stderr


# Failed writes: (what, options, files written before the second pack, a file-size limit or a failing rename).
# With a companion, the main archive changes but keeps its size, so that it passes the limit and the
# companion does not.
failures = [
    ("a write past the file-size limit", [], {"image/big.png": os.urandom(200000)}, "limit"),
    ("a companion past the file-size limit", ["--companion", "sound"],
     {"image/bg.png": b"PNG", "sound/big.ogg": os.urandom(200000)}, "limit"),
    ("a main archive whose rename fails after the companion's", ["--companion", "sound"],
     {"image/bg.png": b"PNG", "sound/new.ogg": b"new"}, "rename"),
]
for what, options, added, how in failures:
    game = make_game(GAME)
    out = tempfile.mkdtemp(prefix="velmora_pack_")
    archive = os.path.join(out, "root.pfs")
    code, err = pack(archive, game, *options)
    check(code == 0, f"{what}: the first pack is written ({code}, {err!r})")
    archives = sorted(os.listdir(out))
    before = {name: read(os.path.join(out, name)) for name in archives}
    os.chmod(archive, 0o640)
    for name, data in added.items():
        with open(os.path.join(game, name), "wb") as f:
            f.write(data)
    if how == "limit":
        code, err = pack(archive, game, *options, limit=max(len(data) for data in before.values()) + 100)
        check(code == 1 and "File too large" in err and "Traceback" not in err,
              f"{what}: exit 1, and why ({code}, {err!r})")
    else:
        code, err = pack(archive, game, *options, failing_rename="root.pfs")
        check(code == 1 and "Traceback" not in err, f"{what}: exit 1 ({code}, {err!r})")
    check(f"pack-game: {archive}" in err, f"{what}: the archive is named: {err!r}")
    check(sorted(os.listdir(out)) == archives, f"{what}: nothing is left beside the archives: {os.listdir(out)}")
    for name, data in before.items():
        check(os.path.exists(os.path.join(out, name)) and read(os.path.join(out, name)) == data,
              f"{what}: {name} is as it was, byte for byte")
    # Once the write can be made, both archives are new, the old permissions kept.
    code, err = pack(archive, game, *options)
    check(code == 0 and sorted(os.listdir(out)) == archives, f"{what}: the next pack is written ({code}, {err!r})")
    packed = names(archive) | (names(archive + ".000") if len(archives) > 1 else set())
    check(all(name.replace("/", "\\") in packed for name in added), f"{what}: the new files are packed: {packed}")
    check(stat.S_IMODE(os.stat(archive).st_mode) == 0o640, f"{what}: the archive keeps its permissions")
    remove(out)
    remove(game)

# An OUTPUT in the game folder, and its companion: left out, and named; packed again, the same archives.
game = make_game(GAME)
archive = os.path.join(game, "root.pfs")
runs = []
for _ in range(3):
    code, err = pack(archive, game, "--companion", "sound")
    runs.append((read(archive), read(archive + ".000")))
    check(code == 0, f"an archive in the game folder is written ({code}, {err!r})")
check(runs[0] == runs[1] == runs[2], f"packed again, the archives are the same: {[len(run[0]) for run in runs]}")
check(names(archive) == {"system.ini", "main.iet", "image\\bg.png"} and names(archive + ".000") == {"sound\\se.ogg"},
      f"the archives are not packed: {names(archive)} {names(archive + '.000')}")
check(f"pack-game: {archive}: left out" in err and f"pack-game: {archive}.000: left out" in err,
      f"the archives met in the game folder are named: {err!r}")
check(sorted(os.listdir(game)) == ["image", "main.iet", "root.pfs", "root.pfs.000", "save", "sound", "system.ini"],
      f"nothing else is left in the game folder: {os.listdir(game)}")
remove(game)

# A pack without --companion after one with it, as an author packs after changing a voice: the companion of
# the earlier pack, whose entries would win over the new archive's, is removed and named, and so is any other
# companion of OUTPUT (OUTPUT.000 to OUTPUT.999) that is an archive; the packed game plays the voice as it is
# now. Files beside OUTPUT that are no companion of it stay, and a pack that fails keeps the earlier pack,
# companions and all.
game = make_game({"system.ini": "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n",
                  "main.iet": "[lua]\nfunction show(e) e:debug('voice: ' .. e:file('voice/v.txt')) end\n[/lua]\n"
                              "[calllua function=show]\n[exit]\n",
                  "voice/v.txt": "old voice", "image/bg.png": b"png"})
out = tempfile.mkdtemp(prefix="velmora_pack_")
archive = os.path.join(out, "root.pfs")
code, err = pack(archive, game, "--companion", "voice")
check(code == 0 and entry(archive + ".000", "voice\\v.txt") == b"old voice",
      f"the first pack puts the voice into the companion ({code}, {err!r})")
kept = {"root.pfs.005": b"notes beside the pack", "root.pfs.0001": read(archive + ".000"),
        "root.pfs.bak": read(archive + ".000"), "other.pfs.000": read(archive + ".000")}
stale = {"root.pfs.000": read(archive + ".000"), "root.pfs.002": read(archive + ".000")}
for name, data in list(kept.items()) + list(stale.items()):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
with open(os.path.join(game, "voice", "v.txt"), "w") as f:
    f.write("new voice")
before = {name: read(os.path.join(out, name)) for name in os.listdir(out)}
code, err = pack(archive, game, limit=len(before["root.pfs"]) + 8)
check(code == 1 and "Traceback" not in err, f"a pack past the file-size limit fails ({code}, {err!r})")
check({name: read(os.path.join(out, name)) for name in os.listdir(out)} == before,
      f"the failed pack leaves the earlier pack and its companions as they were: {sorted(os.listdir(out))}")
code, err = pack(archive, game)
check(code == 0 and "Traceback" not in err, f"the pack without --companion is written ({code}, {err!r})")
for name in stale:
    check(not os.path.lexists(os.path.join(out, name)), f"the earlier companion {name} is removed")
    check(any(line.startswith(f"pack-game: {os.path.join(out, name)}: removed") for line in err.splitlines()),
          f"its removal is named: {err!r}")
check(all(read(os.path.join(out, name)) == data for name, data in kept.items()),
      f"the files beside the pack that are no companion of it stay: {sorted(os.listdir(out))}")
check(entry(archive, "voice\\v.txt") == b"new voice", "the main archive holds the voice as it is now")
code, _, err = run(["-game", archive])
check(code == 0 and "voice: new voice" in err, f"the packed game plays the voice as it is now ({code}, {err[-600:]!r})")
remove(out)
remove(game)

# An OUTPUT that names a file of the game folder, packed or not (a script, a save), or one the game reaches
# through a link: refused, the file as it was, nothing written.
outside = tempfile.mkdtemp(prefix="velmora_outside_")
with open(os.path.join(outside, "notes.txt"), "w") as f:
    f.write("notes")
game = make_game(GAME)
os.symlink(outside, os.path.join(game, "extra"))
for output in (os.path.join(game, "main.iet"), os.path.join(game, "save", "slot1.dat"),
               os.path.join(outside, "notes.txt")):
    before = read(output)
    listing = {folder: sorted(os.listdir(folder)) for folder in (game, os.path.dirname(output))}
    code, err = pack(output, game)
    check(code == 1 and "Traceback" not in err and f"pack-game: {output}: nothing written: " in err,
          f"OUTPUT {output}: refused, named ({code}, {err!r})")
    check(read(output) == before, f"OUTPUT {output}: the file is as it was")
    check(all(sorted(os.listdir(folder)) == names_before for folder, names_before in listing.items()),
          f"OUTPUT {output}: nothing is written")
remove(game)
remove(outside)
finish()
