"""Every entry of a pack is a file of its own. An empty entry lies where the next one begins, and two
entries may point at the same bytes: a game packed so shows each picture and runs each script as it does
loose. An empty picture is refused with its line, as a loose one is, rather than showing the picture
packed after it; an empty script runs nothing rather than the script packed after it."""
import os
import sys

from harness import SOURCE, check, finish, make_game, remove, run
from pngs import read_png_file, write_png

sys.path.insert(0, os.path.join(SOURCE, "tools"))
import make_pack  # noqa: E402

W, H = 160, 120
INI = f"[WINDOWS]\nWIDTH={W}\nHEIGHT={H}\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
RED = write_png(32, 32, lambda x, y: (255, 0, 0), 3)
MAIN = """[lyc id=win file="image/win.png"]
[lyprop id=win left=10 top=10]
[lyc id=bg file="image/bg.png"]
[lyprop id=bg left=100 top=60]
[flip]
[takess][savess file=shot]
[call file=other.iet]
[call file=empty.iet]
[debugprint data=went-on]
[exit]
"""
OTHER = "[debugprint data=other-ran]\n[return]\n"
# The empty files come first: each lies where the next file begins.
FILES = [("system.ini", INI.encode()), ("main.iet", MAIN.encode()), ("image/bg.png", b""),
         ("image/win.png", RED), ("empty.iet", b""), ("other.iet", OTHER.encode())]


def play(game):
    """The log of a run and the screenshot's pixels inside the two layers."""
    code, out, err = run(["-game", game], timeout=120)
    check(code == 0, f"the game ends cleanly ({code}, {err[-1500:]!r})")
    shot = os.path.join(game, "save", "shot.png")
    if not os.path.exists(shot):
        check(False, f"the screenshot was written: {err[-1500:]!r}")
        return err, None, None
    rows = read_png_file(shot)[2]
    return err, rows[20][20], rows[70][110]


loose = make_game({name: data for name, data in FILES})
loose_log, loose_win, loose_bg = play(loose)
check(loose_win == (255, 0, 0) and loose_bg == (0, 0, 0), f"loose: win shows, bg does not: {loose_win} {loose_bg}")
remove(loose)

for version in (0, 1, 6, 9):
    packed = make_game({"root.pfs": make_pack.build_archive(FILES, version)})
    log, win, bg = play(packed)
    what = f"pack version {version}"
    check(win == (255, 0, 0), f"{what}: the picture shows: {win}")
    check(bg == (0, 0, 0), f"{what}: the empty picture shows nothing, not the one after it: {bg}")
    refused = 'main.iet(3): [lyc file="image/bg.png" id="bg"]'
    check(log.count(refused) == 1 and loose_log.count(refused) == 1,
          f"{what}: the empty picture is refused with its line, as loose: {log[-1500:]!r}")
    check(log.count("other-ran") == loose_log.count("other-ran") == 1,
          f"{what}: the empty script runs nothing of the script after it: {log[-1500:]!r}")
    check("went-on" in log, f"{what}: the game goes on: {log[-1500:]!r}")
    remove(packed)

finish()
