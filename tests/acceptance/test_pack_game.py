"""tools/pack-game: what it packs of a game folder, and what its --help tells. The game's save folder (the
one "system.ini" names with SAVEPATH below the game folder), or the save files of a game that saves into its
own folder, stay out unless --keep-save asks for them; --skip leaves out other top folders and --companion
moves folders into OUTPUT.000. The archives are read back (version 0, whose table lists every name).

Names are written in the game's encoding: a Shift_JIS game (no CHARSET=UTF-8) whose picture has a Japanese
name, saved on the disk in UTF-8 as a Linux user saves it, shows that picture packed as it does loose; a name
code page 932 cannot hold is refused with its path, and nothing is written."""
import os
import struct
import subprocess
import tempfile

from harness import SOURCE, check, finish, make_game, remove, run
from pngs import read_png_file, write_png

TOOL = os.path.join(SOURCE, "tools", "pack-game")
SAVE = b"BOW" + b"S" + struct.pack("<i", 1003) + b"payload"


def raw_names(archive):
    """The entry names of a version 0 archive, as bytes."""
    with open(archive, "rb") as f:
        data = f.read()
    check(data[:3] == b"pf0", f"{archive} is a version 0 archive")
    count = struct.unpack("<I", data[3:7])[0]
    return {data[7 + i * 268:7 + i * 268 + 260].rstrip(b"\0") for i in range(count)}


def names(archive):
    """The entry names of a version 0 archive."""
    with open(archive, "rb") as f:
        data = f.read()
    check(data[:3] == b"pf0", f"{archive} is a version 0 archive")
    count = struct.unpack("<I", data[3:7])[0]
    return {data[7 + i * 268:7 + i * 268 + 260].rstrip(b"\0").decode() for i in range(count)}


def pack(game, *options):
    out = tempfile.mkdtemp(prefix="velmora_pack_")
    archive = os.path.join(out, "root.pfs")
    subprocess.run([TOOL, "--version", "0"] + list(options) + [archive, game], check=True)
    packed = names(archive)
    companion = names(archive + ".000") if os.path.exists(archive + ".000") else set()
    remove(out)
    return packed, companion


GAME = {"main.iet": "[stop]\n", "image/bg.png": b"png", "sound/bgm.ogg": b"ogg", "docs/notes.txt": "x"}
SAVES = {"save/slot1.dat": SAVE, "save/saveg.dat": SAVE, "save/thumb1.png": b"png"}
cases = [
    # (what, system.ini, extra files, options, packed, companion)
    ("a save folder below the game", "[WINDOWS]\nSAVEPATH=save\n", SAVES, [],
     {"system.ini", "main.iet", "image\\bg.png", "sound\\bgm.ogg", "docs\\notes.txt"}, set()),
    ("a save folder kept on request", "[WINDOWS]\nSAVEPATH=save\n", SAVES, ["--keep-save"],
     {"system.ini", "main.iet", "image\\bg.png", "sound\\bgm.ogg", "docs\\notes.txt", "save\\slot1.dat",
      "save\\saveg.dat", "save\\thumb1.png"}, set()),
    ("a nested save folder", "[WINDOWS]\nSAVEPATH=data\\save\n",
     {"data/save/slot1.dat": SAVE, "data/table.csv": "1"}, [],
     {"system.ini", "main.iet", "image\\bg.png", "sound\\bgm.ogg", "docs\\notes.txt", "data\\table.csv"}, set()),
    ("saves in the game folder itself", "[WINDOWS]\n", {"slot1.dat": SAVE, "system.dat": SAVE, "data.dat": "d"},
     [], {"system.ini", "main.iet", "image\\bg.png", "sound\\bgm.ogg", "docs\\notes.txt", "data.dat"}, set()),
    ("saves in a user folder", "[WINDOWS]\nSAVEPATH=save\nSAVEPATH_CSIDL=26\n", {"save/readme.txt": "r"}, [],
     {"system.ini", "main.iet", "image\\bg.png", "sound\\bgm.ogg", "docs\\notes.txt", "save\\readme.txt"}, set()),
    ("skipped and companion folders", "[WINDOWS]\nSAVEPATH=save\n", SAVES, ["--skip", "docs", "--companion", "sound"],
     {"system.ini", "main.iet", "image\\bg.png"}, {"sound\\bgm.ogg"}),
]
for what, ini, extra, options, packed, companion in cases:
    game = make_game(dict(GAME, **extra, **{"system.ini": ini}))
    got, got_companion = pack(game, *options)
    check(got == packed, f"{what}: packs {sorted(packed)} (got {sorted(got)})")
    check(got_companion == companion, f"{what}: the companion holds {sorted(companion)} (got {sorted(got_companion)})")
    remove(game)

# Links into a skipped folder and into a companion folder: the skipped folder stays out whatever the path to
# it, and its link is named; the companion folder's files go into the companion only, under each path.
game = make_game(dict(GAME, **{"system.ini": "[WINDOWS]\nSAVEPATH=save\n", "movie/big.ogv": b"ogv",
                               "voice/v.ogg": b"ogg"}))
os.symlink(os.path.join("..", "movie"), os.path.join(game, "image", "mv"))
os.symlink(os.path.join("..", "voice"), os.path.join(game, "image", "vo"))
out = tempfile.mkdtemp(prefix="velmora_pack_")
archive = os.path.join(out, "root.pfs")
p = subprocess.run([TOOL, "--version", "0", "--skip", "movie", "--companion", "voice", archive, game],
                   capture_output=True, text=True)
check(p.returncode == 0, f"links into skipped and companion folders: packed ({p.returncode}, {p.stderr!r})")
got = names(archive) if p.returncode == 0 else set()
got_companion = names(archive + ".000") if p.returncode == 0 else set()
check(got == {"system.ini", "main.iet", "image\\bg.png", "sound\\bgm.ogg", "docs\\notes.txt"},
      f"links into skipped and companion folders: the main archive holds neither folder: {sorted(got)}")
check(got_companion == {"voice\\v.ogg", "image\\vo\\v.ogg"},
      f"links into skipped and companion folders: the companion holds the companion folder under both paths: "
      f"{sorted(got_companion)}")
lines = [line for line in p.stderr.splitlines() if line.startswith(f"pack-game: {os.path.join(game, 'image', 'mv')}: ")]
check(len(lines) == 1 and "left out" in lines[0] and "--skip" in lines[0],
      f"links into skipped and companion folders: the link to the skipped folder is named: {p.stderr!r}")
remove(out)
remove(game)

# A Shift_JIS game and a UTF-8 one, each naming a picture "画像.png" (UTF-8 on the disk) in its script.
PICTURE = write_png(40, 30, lambda x, y: (255, 0, 0), 3)
SHOW = '[lyc id=a file="画像.png"]\n[lyprop id=a left=20 top=20]\n[flip]\n[takess][savess file=shot]\n[exit]\n'
for charset, codec in (("", "cp932"), ("CHARSET=UTF-8\n", "utf-8")):
    what = "a Shift_JIS game" if codec == "cp932" else "a UTF-8 game"
    game = make_game({"system.ini": "[WINDOWS]\nWIDTH=160\nHEIGHT=120\nSAVEPATH=save\n" + charset,
                      "main.iet": SHOW.encode(codec), "画像.png": PICTURE})
    out = tempfile.mkdtemp(prefix="velmora_pack_")
    archive = os.path.join(out, "root.pfs")
    for where, args in (("loose", ["-game", game]), ("packed", ["-game", archive])):
        if where == "packed":
            subprocess.run([TOOL, "--version", "0", archive, game], check=True)
            check("画像.png".encode(codec) in raw_names(archive), f"{what}: the name is written in {codec}")
            subprocess.run([TOOL, archive, game], check=True)
        shot = os.path.join(game if where == "loose" else out, "save", "shot.png")
        code, _, err = run(args, timeout=120)
        check(code == 0, f"{what} {where}: the game ends cleanly ({code}, {err[-1500:]!r})")
        pixel = read_png_file(shot)[2][30][30] if os.path.exists(shot) else None
        check(pixel == (255, 0, 0), f"{what} {where}: the picture shows (got {pixel}, {err[-1500:]!r})")
    remove(out)
    remove(game)


def records(archive):
    """{name: (offset, size)} of a version 0 archive."""
    with open(archive, "rb") as f:
        data = f.read()
    count = struct.unpack("<I", data[3:7])[0]
    return {data[7 + i * 268:7 + i * 268 + 260].rstrip(b"\0").decode(): struct.unpack("<II", data[7 + i * 268 + 260:
                                                                                            7 + (i + 1) * 268])
            for i in range(count)}


# A game that reaches a folder under two names: its own and a link's, and a folder outside the game that two
# links lead to, one of them in a companion folder. Packed, with or without the companion, the game finds
# every path the loose game finds, and the picture shows under the link's name; each file's bytes are stored
# once, its names pointing at them.
REACHED = ["image/bg.png", "img/bg.png", "bgm/theme.ogg", "sound/bgm/theme.ogg", "sound/se.ogg"]
script = '[lyc id=a file="img/bg.png"]\n[lyprop id=a left=20 top=20]\n[flip]\n[takess][savess file=shot]\n'
for path in REACHED:
    script += f'[var name=t.e system=file_exists file="{path}"][debugprint data="$\'exists {path}=\'+t.e"]\n'
outside = tempfile.mkdtemp(prefix="velmora_outside_")
os.makedirs(os.path.join(outside, "music"))
with open(os.path.join(outside, "music", "theme.ogg"), "wb") as f:
    f.write(b"OggS theme")
game = make_game({"system.ini": "[WINDOWS]\nWIDTH=160\nHEIGHT=120\nSAVEPATH=save\nCHARSET=UTF-8\nDEBUG_MODE=1\n"
                                "DEBUG_LEVEL=1\n",
                  "main.iet": script + "[exit]\n", "image/bg.png": PICTURE, "sound/se.ogg": b"OggS se"})
os.symlink("image", os.path.join(game, "img"))
os.symlink(os.path.join(outside, "music"), os.path.join(game, "bgm"))
os.symlink(os.path.join(outside, "music"), os.path.join(game, "sound", "bgm"))
out = tempfile.mkdtemp(prefix="velmora_pack_")
archive = os.path.join(out, "root.pfs")
p = subprocess.run([TOOL, "--version", "0", archive, game], capture_output=True, text=True)
check(p.returncode == 0 and "left out" not in p.stderr, f"links to folders: packed, none left out: {p.stderr!r}")
stored = records(archive) if p.returncode == 0 else {}
check(set(stored) == {path.replace("/", "\\") for path in REACHED} | {"system.ini", "main.iet"},
      f"links to folders: every path the game reaches is a name in the pack: {sorted(stored)}")
check(stored.get("img\\bg.png", 1) == stored.get("image\\bg.png", 2) and
      stored.get("bgm\\theme.ogg", 1) == stored.get("sound\\bgm\\theme.ogg", 2),
      f"links to folders: a file's names point at one copy of its bytes: {stored}")
for where, options in (("loose", None), ("packed", []), ("packed with a companion", ["--companion", "sound"])):
    if options is not None:
        remove(out)
        out = tempfile.mkdtemp(prefix="velmora_pack_")
        archive = os.path.join(out, "root.pfs")
        subprocess.run([TOOL] + options + [archive, game], check=True)
    shot = os.path.join(game if options is None else out, "save", "shot.png")
    code, _, err = run(["-game", game if options is None else archive], timeout=120)
    check(code == 0, f"links to folders, {where}: the game ends cleanly ({code}, {err[-1500:]!r})")
    pixel = read_png_file(shot)[2][30][30] if os.path.exists(shot) else None
    check(pixel == (255, 0, 0), f"links to folders, {where}: the picture shows under the link's name ({pixel})")
    for path in REACHED:
        check(f"exists {path}=1" in err, f"links to folders, {where}: the game finds {path}: {err[-2000:]!r}")
remove(out)
remove(game)
remove(outside)

# A name code page 932 cannot hold (Hangul) is refused with its path and nothing is written; a UTF-8 game
# packs it. (A wave dash is written as code page 932 writes "～": test_name_forms.py.)
for name in ("그림.png",):
    for charset in ("", "CHARSET=UTF-8\n"):
        game = make_game({"system.ini": "[WINDOWS]\n" + charset, "main.iet": "[stop]\n", "data/" + name: b"png"})
        out = tempfile.mkdtemp(prefix="velmora_pack_")
        archive = os.path.join(out, "root.pfs")
        p = subprocess.run([TOOL, "--version", "0", archive, game], capture_output=True, text=True)
        if charset:
            check(p.returncode == 0 and "data\\" + name in names(archive), f"a UTF-8 game packs {name}: {p.stderr!r}")
        else:
            check(p.returncode != 0, f"{name} in a Shift_JIS game is refused (exit {p.returncode})")
            check(os.path.join(game, "data", name) in p.stderr and "Shift_JIS" in p.stderr,
                  f"the refusal names the file and the encoding: {p.stderr!r}")
            check(not os.path.exists(archive), "nothing is written")
        remove(out)
        remove(game)

# --help names the tool as it is run and says what the options do.
help_text = subprocess.run([TOOL, "--help"], capture_output=True, text=True, check=True).stdout
check("make_pack" not in help_text and "pack-game" in help_text, f"--help names the tool: {help_text!r}")
for word in ("--keep-save", "--skip", "--companion", "--key", "-packkey", "SAVEPATH", "scrambled",
             "default", "CHARSET=UTF-8", "Shift_JIS"):
    check(word in help_text, f"--help speaks of {word}: {help_text!r}")
for version in range(10):
    check(f"  {version}" in help_text, f"--help says what version {version} is")
finish()
