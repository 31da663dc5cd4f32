"""A tag that builds and runs itself again without end, from the script and from Lua, is refused at the
nesting limit with one logged error; the script goes on to its end, and the global file is written when the
game exits."""
import os

from harness import check, finish, make_game, remove, run

INI = "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
REFUSED = "タグの入れ子が深すぎます（1000 段まで）。"
REBUILD = '[var name=g.kept data=1]\n[var name=t data="tag,data,$t"]\n'
CASES = {
    "script": REBUILD + "[tag data=$t]\n",
    "Lua": "[lua]\nfunction again(self) self:tag{'tag', data = 'tag,data,$t'} end\n[/lua]\n" + REBUILD
           + "[calllua function=again]\n",
}

for name, script in CASES.items():
    game = make_game({"system.ini": INI, "main.iet": script + "[debugprint data=survived]\n[exit]\n"})
    code, out, err = run(["-game", game], timeout=120)
    check(code == 0, f"{name}: the engine ends normally (got {code}, {err[-2000:]!r})")
    check(err.count(REFUSED) == 1, f"{name}: the refusal is logged once: {err[-2000:]!r}")
    check("): survived" in err, f"{name}: the script goes on: {err[-2000:]!r}")
    check(os.path.exists(os.path.join(game, "save", "saveg.dat")), f"{name}: the global file is written")
    remove(game)
finish()
