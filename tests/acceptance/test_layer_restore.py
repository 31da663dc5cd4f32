"""A scene built by the layer tags survives save, quit, start again and load: the screenshot taken after the
load equals the one taken before the save, on both renderers. The scene holds what the layer histories must
get right: a finished "sync" tween, an endless tween ended by "lytweendel", a "sync"+"delete" tween, a
layer renamed onto an id that already had a subtree, and an animation."""
import os

from harness import check, finish, make_game, remove, run
from pngs import read_png_file, write_png

W, H = 320, 240
INI = f"[WINDOWS]\nWIDTH={W}\nHEIGHT={H}\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"

SCENE = """[lyc id=bg file=bg.png]
[lyc id=chara file=chara.png]
[lytween id=chara param=left from=0 to=150 time=300 sync=1]
[lyprop id=chara top=60]
[lyc id=spin width=50 height=50 color=FFFFFF]
[lyprop id=spin left=10 top=10]
[lytween id=spin param=alpha from=255 to=0 time=100000 loop=-1]
[lytweendel id=spin]
[lyc id=gone width=50 height=50 color=FFFFFF]
[lyprop id=gone left=80 top=10]
[lytween id=gone param=alpha from=255 to=0 time=200 sync=1 delete=1]
[lyc id=tmp width=30 height=30 color=FF0000]
[lyprop id=tmp left=250 top=180]
[lyc id=victim width=100 height=100 color=00FF00]
[lyc id=victim.child width=20 height=20 color=FF00FF]
[lyrename id=tmp to=victim]
[anime mode=init id=anim file=chara.png left=20 top=150]
[flip]
[takess][savess file=before]
[save file=slot1.dat]
[takess][savess file=after]
[exit]
"""

IMAGES = {
    "bg.png": write_png(W, H, lambda x, y: (x * 255 // W, y * 255 // H, 128), 3),
    "chara.png": write_png(64, 64, lambda x, y: (255, 255, 0, 0 if x < 16 else 255)),
}


def restore(arguments, renderer):
    game = make_game(dict(IMAGES, **{"system.ini": INI, "main.iet": "[jump file=scene.iet]\n",
                                     "scene.iet": SCENE}))
    save = os.path.join(game, "save")
    code, out, err = run(["-game", game] + arguments, timeout=60)
    check(code == 0, f"{renderer}: the first run ends cleanly (got {code}, {err[-2000:]!r})")
    check(os.path.exists(os.path.join(save, "slot1.dat")), f"{renderer}: the slot was written")
    before = os.path.join(save, "before.png")
    after = os.path.join(save, "after.png")
    if not os.path.exists(before) or not os.path.exists(after):
        check(False, f"{renderer}: the first run wrote its screenshots")
        remove(game)
        return
    scene = read_png_file(before)
    os.remove(after)
    # Started again, the game loads the slot and goes on after the save.
    with open(os.path.join(game, "main.iet"), "w") as f:
        f.write("[load file=slot1.dat type=0]\n[exit]\n")
    code, out, err = run(["-game", game] + arguments, timeout=60)
    check(code == 0, f"{renderer}: the second run ends cleanly (got {code}, {err[-2000:]!r})")
    if not os.path.exists(after):
        check(False, f"{renderer}: the loaded game took its screenshot: {err[-2000:]!r}")
        remove(game)
        return
    loaded = read_png_file(after)
    rows, again = scene[2], loaded[2]
    differences = [(x, y, rows[y][x], again[y][x]) for y in range(H) for x in range(W) if rows[y][x] != again[y][x]]
    check(not differences, f"{renderer}: the screen after the load equals the one before the save "
                           f"({len(differences)} pixels differ, first {differences[:3]})")
    # The scene is what the tags made: the renamed layer stands at the old id of its target, whose child is
    # gone; the ended tweens left their layers invisible; the sync tween's end value holds.
    check(all(abs(a - b) <= 3 for a, b in zip(rows[190][260], (255, 0, 0))), f"{renderer}: the renamed layer shows: {rows[190][260]}")
    def background(x, y):
        return (x * 255 // W, y * 255 // H, 128)

    for x, y, what in [(5, 5, "the replaced subtree is gone"), (30, 30, "the endless tween ended at alpha 0"),
                       (100, 30, "the sync+delete tween ended at alpha 0 without deleting")]:
        check(all(abs(a - b) <= 2 for a, b in zip(rows[y][x], background(x, y))),
              f"{renderer}: {what}: {rows[y][x]} at ({x}, {y})")
    check(all(abs(a - b) <= 3 for a, b in zip(rows[92][200], (255, 255, 0))), f"{renderer}: the character stands where its tween ended: {rows[92][200]}")
    remove(game)


restore(["-fsr"], "software")
restore([], "GPU")

finish()
