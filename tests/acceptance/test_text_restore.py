"""A page of message text saved in its middle comes back after the engine was started again and the slot
loaded: the screenshot taken after the load equals the one taken before the save, on both renderers. The
page holds what the replay must get right: two styles, a line break, ruby, a link, text in a second message
layer, and an earlier page that was cleared before the save."""
import os

from harness import check, finish, make_game, remove, run
from pngs import read_png_file, write_png

W, H = 320, 240
INI = f"[WINDOWS]\nWIDTH={W}\nHEIGHT={H}\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"

SCENE = """[lyc id=bg file=bg.png]
[flip]
[fontdefault face="DejaVu Sans Mono" size=16 color=FF0000 left=10 top=10 width=300 height=180]
[chgmsg id=msg]An earlier page that is cleared before the save[wait time=20][rp]
[font color=00FF00]Green words[/font] and red ones[rt]
[font size=28]Big[/font] [ruby text=rb]Base[/ruby] [link label=x]link[/link]
[fontdefault face="DejaVu Sans Mono" size=12 color=FFFF00 left=10 top=200 width=300 height=30]
[chgmsg id=note]Second layer[/chgmsg]
[wait time=50]
[takess][savess file=before]
[save file=slot1.dat]
[takess][savess file=after]
[font color=00FF00]Page goes on[wait time=50]
[takess][savess file=later]
[exit]
*x
[exit]
"""

IMAGES = {
    "bg.png": write_png(W, H, lambda x, y: (0, 0, 64 + (x + y) % 64), 3),
}


def colour_count(rows, colour):
    return sum(1 for row in rows for p in row if all(abs(a - b) <= 40 for a, b in zip(p, colour)))


def restore(arguments, renderer):
    game = make_game(dict(IMAGES, **{"system.ini": INI, "main.iet": "[jump file=scene.iet]\n",
                                     "scene.iet": SCENE}))
    save = os.path.join(game, "save")
    code, out, err = run(["-game", game] + arguments, timeout=60)
    check(code == 0, f"{renderer}: the first run ends cleanly (got {code}, {err[-2000:]!r})")
    before = os.path.join(save, "before.png")
    after = os.path.join(save, "after.png")
    if not os.path.exists(before) or not os.path.exists(after):
        check(False, f"{renderer}: the first run wrote its screenshots: {err[-2000:]!r}")
        remove(game)
        return
    scene = read_png_file(before)
    os.remove(after)
    if os.path.exists(os.path.join(save, "later.png")):
        os.remove(os.path.join(save, "later.png"))
    rows = scene[2]
    # Not two empty screens: the text of both layers and both colours shows.
    for colour, what in [((255, 0, 0), "red text"), ((0, 255, 0), "green text"), ((255, 255, 0), "the second layer")]:
        check(colour_count(rows, colour) > 20, f"{renderer}: {what} shows before the save")
    check(colour_count([row[:] for row in rows[:8]], (255, 0, 0)) == 0,
          f"{renderer}: nothing above the text area")
    # Started again, the game loads the slot and goes on after the save.
    with open(os.path.join(game, "main.iet"), "w") as f:
        f.write("[load file=slot1.dat type=0]\n[exit]\n")
    code, out, err = run(["-game", game] + arguments, timeout=60)
    check(code == 0, f"{renderer}: the second run ends cleanly (got {code}, {err[-2000:]!r})")
    if not os.path.exists(after):
        check(False, f"{renderer}: the loaded game took its screenshot: {err[-2000:]!r}")
        remove(game)
        return
    again = read_png_file(after)[2]
    differences = [(x, y, rows[y][x], again[y][x]) for y in range(H) for x in range(W) if rows[y][x] != again[y][x]]
    check(not differences, f"{renderer}: the text after the load equals the text before the save "
                           f"({len(differences)} pixels differ, first {differences[:3]})")
    # The loaded page goes on where it was: new text joins it and the old stays.
    if not os.path.exists(os.path.join(save, "later.png")):
        check(False, f"{renderer}: the loaded game went on: {err[-2000:]!r}")
        remove(game)
        return
    later = read_png_file(os.path.join(save, "later.png"))[2]
    check(colour_count(later, (0, 255, 0)) > colour_count(rows, (0, 255, 0)) + 20,
          f"{renderer}: text printed after the load joins the page")
    check(colour_count(later, (255, 0, 0)) >= colour_count(rows, (255, 0, 0)) - 5,
          f"{renderer}: and the page's earlier text stays")
    remove(game)


restore(["-fsr"], "software")
restore([], "GPU")

finish()
