"""Layer paths deeper than the tree allows: a colour layer 35,000 levels down followed by a flip, and a move
of a group below a path that would take its child past the limit, are refused with the depth message; the engine
draws the rest of the scene and goes on to the end of the script."""
from harness import check, finish, make_game, run
from pngs import read_png_file

INI = "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
TOO_DEEP = "レイヤーの階層が深すぎます"
LIMIT = 64


def path(segments, name="a"):
    return ".".join([name] * segments)


script = (
    f"[lyc id={path(35000)} width=4 height=4 color=FF0000]\n"
    "[flip]\n"
    f"[lyc id={path(LIMIT)} width=64 height=48 color=00FF00]\n"
    "[lyc id=m.n width=4 height=4 color=0000FF]\n"
    f"[lyrename id=m to={path(LIMIT, 'x')}]\n"
    "[flip]\n[takess]\n[savess file=shot]\n"
    "[debugprint data=reached-the-end]\n[exit]\n")
game = make_game({"system.ini": INI, "main.iet": script})
for arguments, renderer in (([], "GPU"), (["-fsr"], "software")):
    code, out, err = run(["-game", game] + arguments, timeout=120)
    check(code == 0, f"{renderer}: the engine ends normally (got {code}, {err[-2000:]!r})")
    check("reached-the-end" in err, f"{renderer}: the script runs to its end")
    refused = [line.split(":")[0] for line in err.splitlines() if TOO_DEEP in line]
    check(refused == ["main.iet(1)", "main.iet(5)"],
          f"{renderer}: the deep layer and the deep move are refused with the depth message: {refused!r}")
    pixels = read_png_file(f"{game}/save/shot.png")[2]
    check(pixels[24][32][:3] == (0, 255, 0),
          f"{renderer}: a layer at the limit itself is drawn: {pixels[24][32]!r}")
finish()
