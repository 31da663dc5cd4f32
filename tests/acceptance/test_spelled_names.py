"""A game packed in "root.pfs" whose script names its picture and its next script through a thousand "./"
segments: the picture shows, the jump lands, and a slot saved there loads again and goes on in that script
(its position names the script the same way). A name longer than a path may be (a hundred thousand "./")
is refused with one logged line, and the game goes on."""
import os
import sys

from harness import SOURCE, check, finish, make_game, remove, run
from pngs import read_png_file, write_png

sys.path.insert(0, os.path.join(SOURCE, "tools"))
import make_pack  # noqa: E402

W, H = 160, 120
INI = f"[WINDOWS]\nWIDTH={W}\nHEIGHT={H}\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
DOTS = "./" * 1000
RED = write_png(32, 32, lambda x, y: (255, 0, 0), 3)

MAIN = f"""[lyc id=pic file="{DOTS}pic.png"]
[lyprop id=pic left=20 top=20]
[flip]
[jump file="{DOTS}after.iet"]
"""
AFTER = """[save file=slot.dat]
[takess][savess file=shot]
[debugprint data=went-on]
[exit]
"""
PACKED = [("system.ini", INI.encode()), ("main.iet", MAIN.encode()), ("after.iet", AFTER.encode()),
          ("pic.png", RED)]


def shows_picture(path, what):
    if not os.path.exists(path):
        check(False, f"{what}: the screenshot was written")
        return
    rows = read_png_file(path)[2]
    check(all(abs(a - b) <= 2 for a, b in zip(rows[30][30], (255, 0, 0))), f"{what}: the picture shows: {rows[30][30]}")
    check(all(v <= 2 for v in rows[5][5][:3]), f"{what}: the background stays black: {rows[5][5]}")


game = make_game({})
with open(os.path.join(game, "root.pfs"), "wb") as f:
    f.write(make_pack.build_archive(PACKED, 9))
shot = os.path.join(game, "save", "shot.png")
code, out, err = run(["-game", game], timeout=120)
check(code == 0, f"the first run ends cleanly (got {code}, {err[-1500:]!r})")
check("went-on" in err, f"the jump found the packed script: {err[-1500:]!r}")
check(os.path.exists(os.path.join(game, "save", "slot.dat")), "the slot was written")
shows_picture(shot, "first run")
if os.path.exists(shot):
    os.remove(shot)

# A loose main.iet comes before the packed one: it loads the slot, whose position names the packed script
# through the thousand "./".
with open(os.path.join(game, "main.iet"), "w") as f:
    f.write("[load file=slot.dat type=0]\n[debugprint data=not-loaded]\n[exit]\n")
code, out, err = run(["-game", game], timeout=120)
check(code == 0, f"the load run ends cleanly (got {code}, {err[-1500:]!r})")
check("went-on" in err and "not-loaded" not in err, f"the loaded game went on in its script: {err[-1500:]!r}")
shows_picture(shot, "after the load")

# A name the system could not take whole.
with open(os.path.join(game, "main.iet"), "w") as f:
    f.write(f'[lyc id=long file="{"./" * 100000}pic.png"]\n[debugprint data=still-going]\n[exit]\n')
code, out, err = run(["-game", game], timeout=120)
check(code == 0, f"the run with a refused name ends cleanly (got {code}, {err[-1500:]!r})")
check(err.count("ファイル名が長すぎます（4096 バイトまで）。") == 1, f"the long name is told once: {err[-1500:]!r}")
check("still-going" in err, "the game goes on after refused names")
remove(game)

finish()
