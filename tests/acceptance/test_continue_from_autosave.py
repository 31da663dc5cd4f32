"""A game continues from its autosave as docs/saves.md shows, its "main.iet" taken from there as it is written
(the indented block of "Continuing from the autosave"): on the first start there is no autosave, and its load
goes on to the new game without a word; SIGTERM, as a desktop's logout sends, writes the autosave; the next
start goes on from it. A game that sets no "autosave" writes none."""
import os
import re

from harness import SOURCE, Running, check, finish, make_game, remove

INI = "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=2\nSAVEPATH=save\n"
# The autosave is written during a wait with a time, so the continued game goes on past it and ends by itself;
# the game tells when it waits, so that the end is asked for there and not on the way to it.
TITLE = ("[lua]\nfunction waiting(e) e:debug('waiting') end\n"
         "function arm(e) e:setEventHandler{onClickWait = 'waiting'} end\n[/lua]\n"
         "[calllua function=arm]\n"
         "[var name=g.starts data=$g.starts+1]\n"
         "[debugprint data=\"$'title '+g.starts\"]\n"
         "[wait time=600000 input=1]\n"
         "[debugprint data=\"$'continued '+g.starts\"]\n"
         "[exit]\n")


def documented_main():
    with open(os.path.join(SOURCE, "docs", "saves.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## Continuing from the autosave\n", 1)[1].split("\n## ", 1)[0]
    block = re.search(r"(?:^    .*\n)+", section, re.MULTILINE).group(0)
    lines = [line[4:] for line in block.rstrip("\n").split("\n")]
    check(lines[0] == "; main.iet", f"the example is a main.iet: {lines[0]!r}")
    return "\n".join(lines) + "\n"


main = documented_main()
check("[load file=autosave.dat" in main and "[autosave allow=" in main, f"the example loads the autosave: {main!r}")
game = make_game({"system.ini": INI, "main.iet": main, "title.iet": TITLE})
autosave = os.path.join(game, "save", "autosave.dat")

first = Running(["-game", game])
log = first.read_log_until("waiting")
code, _, err = first.terminate(timeout=60)
log += err
check("title 1" in log, f"the first start, with no autosave, begins the new game: {log[-2000:]!r}")
check("autosave.dat" not in log, f"the load of an autosave not there says nothing: {log[-2000:]!r}")
check(code == 0 and os.path.exists(autosave), f"SIGTERM ends the game in order (exit {code}) with its autosave")

second = Running(["-game", game])
code, err = second.wait_end(120)
check("continued 1" in err and not re.search(r"title \d", err),
      f"the next start goes on from the autosave, past the wait it was written in: {err[-2000:]!r}")
check(code == 0, f"the continued game ends by its own exit (exit {code})")
remove(game)

# Without "autosave" the end writes none.
game = make_game({"system.ini": INI, "main.iet": "[debugprint data=ready]\n[stop]\n"})
plain = Running(["-game", game])
log = plain.read_log_until("ready")
code, _, err = plain.terminate(timeout=60)
check("ready" in log and code == 0, f"a game without autosave ends in order (exit {code}): {(log + err)[-2000:]!r}")
check(os.path.exists(os.path.join(game, "save", "saveg.dat")) and
      not os.path.exists(os.path.join(game, "save", "autosave.dat")),
      f"it writes its global files and no autosave: {os.listdir(os.path.join(game, 'save'))}")
remove(game)
finish()
