"""A slot whose saved position is its own load: the game loads it frame after frame, and a request to end
(SIGTERM, as a desktop's logout sends) still ends the engine cleanly instead of being ignored."""
from harness import Running, check, finish, make_game, remove

INI = "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
script = "[save file=q.dat]\n[debugprint data=loaded-again]\n[load file=q.dat]\n"
game = make_game({"system.ini": INI, "main.iet": script})
engine = Running(["-game", game])
alive = engine.alive_after(1.0)
code, out, err = engine.terminate(timeout=20)
check(alive, f"the game keeps running: {err[-2000:]!r}")
check(code == 0, f"the engine ends cleanly when asked, although the slot loads itself (got {code}): "
                 f"{err[-2000:]!r}")
check(err.count("loaded-again") >= 2, f"the slot is loaded again and again: {err[-2000:]!r}")
remove(game)
finish()
