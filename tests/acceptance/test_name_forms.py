"""Pictures whose names hold a character in another form than the script writes it, loose and packed.

A Shift_JIS script writes "〜" as 81 60, which code page 932 reads as "～" U+FF5E, while a Linux input method
names the file with "〜" U+301C (likewise "−" and "－", "‖" and "∥"); it may write "∵" with the NEC code
87 9A, which tools/pack-game writes as 81 E6, and a kanji of the IBM rows with the IBM code where the packer
writes the NEC-selected one. A UTF-8 script may type either form. Each picture shows in its own place, from
the game folder and from the archive tools/pack-game makes of it."""
import os
import subprocess
import tempfile

from harness import SOURCE, check, finish, make_game, remove, run
from pngs import read_png_file, write_png

TOOL = os.path.join(SOURCE, "tools", "pack-game")
INI = "[WINDOWS]\nWIDTH=160\nHEIGHT=120\nSAVEPATH=save\n"

# (the game's charset line, [(the name on the disk, the name in the script as bytes)])
GAMES = [
    ("", [("a〜.png", b"a\x81\x60.png"),
          ("b−.png", b"b\x81\x7c.png"),
          ("c‖.png", b"c\x81\x61.png"),
          ("d∵.png", b"d\x87\x9a.png"),
          ("e纊.png", b"e\xfa\x5c.png"),
          ("f～.png", b"f\x81\x60.png"),
          ("g〜/h−.png", b"g\x81\x60/h\x81\x7c.png")]),
    ("CHARSET=UTF-8\n", [("a～.png", "a〜.png".encode()),
                         ("b〜.png", "b～.png".encode()),
                         ("c−.png", "c－.png".encode()),
                         ("d∵.png", "d∵.png".encode())]),
]


def colour(i):
    return (255, 30 * i, 200 - 25 * i)


for charset, rows in GAMES:
    what = "a UTF-8 game" if charset else "a Shift_JIS game"
    files = {"system.ini": INI + charset}
    script = b""
    for i, (disk, asked) in enumerate(rows):
        files[disk] = write_png(10, 10, lambda x, y, c=colour(i): c, 3)
        script += b'[lyc id=p%d file="%s"]\n[lyprop id=p%d left=%d top=10]\n' % (i, asked, i, 10 + 18 * i)
    files["main.iet"] = script + b"[flip]\n[takess][savess file=shot]\n[exit]\n"
    game = make_game(files)
    out = tempfile.mkdtemp(prefix="velmora_pack_")
    archive = os.path.join(out, "root.pfs")
    for where in ("loose", "packed"):
        if where == "packed":
            p = subprocess.run([TOOL, archive, game], capture_output=True, text=True, timeout=120)
            check(p.returncode == 0, f"{what}: pack-game packs every name ({p.returncode}, {p.stderr!r})")
            if p.returncode != 0:
                continue
        shot = os.path.join(game if where == "loose" else out, "save", "shot.png")
        code, _, err = run(["-game", game if where == "loose" else archive], timeout=120)
        check(code == 0, f"{what} {where}: the game ends cleanly ({code}, {err[-1500:]!r})")
        if not os.path.exists(shot):
            check(False, f"{what} {where}: the screenshot was written ({err[-1500:]!r})")
            continue
        pixels = read_png_file(shot)[2]
        for i, (disk, asked) in enumerate(rows):
            got = pixels[15][15 + 18 * i]
            check(all(abs(a - b) <= 2 for a, b in zip(got, colour(i))),
                  f"{what} {where}: {disk} shows for {asked!r} (got {got})")
        os.remove(shot)
    remove(out)
    remove(game)
finish()
