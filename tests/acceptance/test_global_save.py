"""The global file of a long game: every block the game runs is marked as read, and a "g." variable set
just before the game ends is in "saveg.dat" once the process is gone; the next start reads both back and
writes them again with its own change."""
import os

from harness import check, finish, make_game, read_global_file, remove, run

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
BLOCKS = 20000

game = make_game({"system.ini": INI,
                  "main.iet": "[var name=t.i data=1]\n" * BLOCKS + "[var name=g.runs data=1]\n[exit]\n"})
saved = os.path.join(game, "save", "saveg.dat")
code, out, err = run(["-game", game], timeout=120)
check(code == 0, f"the first run ends cleanly (got {code}, {err[-2000:]!r})")
first = read_global_file(saved)
check(first is not None, "the first run leaves a global file")
if first is not None:
    marks, variables = first
    check(sorted(marks.get("main.iet", [])) == list(range(BLOCKS + 2)),
          f"every block of the first run is marked once ({len(marks.get('main.iet', []))} marks)")
    check(variables.get("g.runs") == "1", f"the variable set just before the end is saved: {variables!r}")

    # Started again: the marks and the variable come back, and the new value goes out at the end.
    with open(os.path.join(game, "main.iet"), "w") as f:
        f.write("[var name=g.runs data=$g.runs+1]\n[exit]\n")
    code, out, err = run(["-game", game], timeout=120)
    check(code == 0, f"the second run ends cleanly (got {code}, {err[-2000:]!r})")
    second = read_global_file(saved)
    check(second is not None, "the second run leaves a global file")
    if second is not None:
        marks, variables = second
        check(sorted(marks.get("main.iet", [])) == list(range(BLOCKS + 2)),
              f"the marks of the first run stay, each once ({len(marks.get('main.iet', []))} marks)")
        check(variables.get("g.runs") == "2", f"the second run counted on from the first: {variables!r}")
    leftovers = [name for name in os.listdir(os.path.join(game, "save")) if name.endswith(".tmp")]
    check(not leftovers, f"no temporary file is left behind: {leftovers!r}")
remove(game)
finish()
