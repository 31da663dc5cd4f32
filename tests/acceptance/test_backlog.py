"""The backlog in the real engine, headless: of 150 pages the newest 101 are kept; a slot saved with a
backlog brings the same pages back in a fresh run; backlog tags used before any text, on a layer path that
cannot hold the view, and a clear while the view shows pages are logged and the game goes on."""
import os

from harness import check, finish, make_game, remove, run

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\nSAVEPATH=save\n"


def page(k):
    return f"[var name=s.backlog.annotation data=note{k}]Page number {k}[rp]\n"


REPORT = ("[var name=n system=get_backlog_size][var name=t system=get_backlog_tags page=0]"
          "[var name=u system=get_backlog_tags page=100]"
          "[backloglayer page=0 get_page_annotation=a]\n"
          "[debugprint data=$n][debugprint data=$t.0][debugprint data=$u.0][debugprint data=$a]\n")

SCENE = ("[backlog][font size=16]\n" + "".join(page(k) for k in range(150)) + REPORT +
         "[save file=slot1.dat]\n" + REPORT + "[exit]\n")

game = make_game({"system.ini": INI, "main.iet": "[jump file=scene.iet]\n", "scene.iet": SCENE})
code, out, err = run(["-game", game], timeout=60)
check(code == 0, f"the first run ends cleanly (got {code}, {err[-2000:]!r})")
expected = ["scene.iet(153): 101", "print,data,Page number 49", "print,data,Page number 149",
            "scene.iet(153): note49"]
for line in expected:
    check(line in err, f"150 pages keep the newest 101: {line!r} in {err[-1500:]!r}")
check(os.path.exists(os.path.join(game, "save", "slot1.dat")), "the slot was written")

# A fresh run loads the slot and reports the pages again from behind the save.
with open(os.path.join(game, "main.iet"), "w") as f:
    f.write("[load file=slot1.dat type=0]\n[exit]\n")
code, out, err = run(["-game", game], timeout=60)
check(code == 0, f"the second run ends cleanly (got {code}, {err[-2000:]!r})")
for line in ["scene.iet(156): 101", "print,data,Page number 49", "print,data,Page number 149",
             "scene.iet(156): note49"]:
    check(line in err, f"the loaded backlog holds the same pages: {line!r} in {err[-1500:]!r}")
remove(game)

# Bad input: the tags before any text, a path through an image layer, a clear while the view shows pages.
BAD = """[backlog messagelayer=late layer=nosuch hide=nosuch,other clear=1][writebacklog mode=1]
[backloglayer bind=1 id=log]
[lyc id=pic width=8 height=8 color=FF0000]
[print data=First][rp]
[backloglayer bind=1 id=pic.log]
[backloglayer bind=1 id=view][flip]
[wait time=100]
[backloglayer clear=1]
[backlog clear=1]
[var name=n system=get_backlog_size][debugprint data=$n]
[backloglayer bind=0][flip]
[debugprint data=done]
[exit]
"""
game = make_game({"system.ini": INI, "main.iet": BAD})
code, out, err = run(["-game", game], timeout=60)
check(code == 0, f"the bad-input game ends cleanly (got {code}, {err[-2000:]!r})")
for message in ["指定されたレイヤーに置けません。(pic.log)",
                "バックログの表示中はページを消去できません。",
                "表示中のバックログを閉じてからページを消去しました。",
                "main.iet(10): 0", "main.iet(12): done"]:
    check(message in err, f"{message!r} is logged: {err[-2000:]!r}")
remove(game)

finish()
