"""A tag that builds and runs itself again without end, from the script and from Lua, is refused at the
nesting limit with one logged error; the script goes on to its end, and the global file is written when the
game exits. A Lua log filter that issues a tag for every line it sees, on top of the deepest chain, runs
into Lua's own limit and is switched off; the sanitizer build's stack holds all of it."""
import os

from harness import check, finish, make_game, remove, run

INI = "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
REFUSED = "タグの入れ子が深すぎます（1000 段まで）。"
REBUILD = '[var name=g.kept data=1]\n[var name=t data="tag,data,$t"]\n'
FILTER = ("[lua]\nfunction lines(self, line) self:tag{'debugprint', data = 'x'} return 0 end\n"
          "function filter(self) self:setLogFilter(lines) end\n[/lua]\n")
# name: (script, what the log holds besides the refusal, the script's place of the tag or Lua call that
# began the chain, where the refused block built by "tag" is logged)
CASES = {
    "script": (REBUILD + "[tag data=$t]\n", None, "main.iet(3)"),
    "Lua": ("[lua]\nfunction again(self) self:tag{'tag', data = 'tag,data,$t'} end\n[/lua]\n" + REBUILD
            + "[calllua function=again]\n", None, "main.iet(6)"),
    "log filter": (FILTER + REBUILD + "[calllua function=filter]\n[tag data=$t]\n", "[Lua] LogFilter: ",
                   "main.iet(8)"),
}

for name, (script, also, where) in CASES.items():
    game = make_game({"system.ini": INI, "main.iet": script + "[debugprint data=survived]\n[exit]\n"})
    code, out, err = run(["-game", game], timeout=120)
    check(code == 0, f"{name}: the engine ends normally (got {code}, {err[-2000:]!r})")
    refusals = [line for line in err.splitlines() if REFUSED in line]
    told = refusals.count(where + ': [tag data="$t"] ' + REFUSED)
    check(told == 1 and (also is not None or len(refusals) == 1),
          f"{name}: the refusal is logged once for the chain: {refusals[:3]!r}")
    check(also is None or also in err, f"{name}: {also!r} is logged: {err[-2000:]!r}")
    check("): survived" in err, f"{name}: the script goes on: {err[-2000:]!r}")
    check(os.path.exists(os.path.join(game, "save", "saveg.dat")), f"{name}: the global file is written")
    remove(game)
finish()
