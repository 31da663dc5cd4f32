"""A request to end (SIGTERM) that comes while the engine writes the player's files waits for the write,
however slow the machine: the write returns, and the orderly end writes the autosave, the global files and
the slot whole. The writes: building a save of many game variables that Lua asks for, and committing many
global variables as a frame ends. A boot that parses a long script is no write: its parse stops where it is,
and the orderly end follows all the same. The frames' scripts say when the step begins, and the signal goes
then; the boot's goes as soon as the engine takes requests."""
import os
import signal

from harness import Running, check, finish, global_variables, make_game, remove, whole_save

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
# Enough variables that each step takes seconds on the sanitizer build, far past the second a game's own
# code that never returns is given.
COUNT = 300000


def fill(*arrays):
    """A Lua function that makes each array of COUNT variables with one tag (the engine's own work)."""
    tags = "".join(f"  self:tag{{'var', name = '{name}', system = 'explode', source = source}}\n" for name in arrays)
    return (f"function fill(self)\n  local source = string.rep('12345,', {COUNT - 1}) .. '12345'\n{tags}end\n")


# Lua asks for a save of COUNT game variables after its mark: the engine's work inside the game's Lua call.
SAVING = ("[lua]\n" + fill("a", "g.a") + "function save(self)\n"
          "  io.stderr:write('savingmark\\n') io.stderr:flush()\n  self:tag{'save', file = 'slot.dat'}\nend\n"
          "[/lua]\n[autosave allow=1]\n[calllua function=fill]\n[calllua function=save]\n[stop]\n")
# The save asks for the global files, which the frame commits as it ends, after the mark.
COMMITTING = ("[lua]\n" + fill("g.a", "s.a") + "[/lua]\n[autosave allow=1]\n[calllua function=fill]\n"
              "[save file=slot.dat]\n[debugprint data=committingmark]\n[stop]\n")
for name, script, marker, files in (
        ("a save of many game variables", SAVING, "savingmark",
         ("slot.dat", "autosave.dat", "saveg.dat", "system.dat")),
        ("global variables committed as the frame ends", COMMITTING, "committingmark",
         ("slot.dat", "autosave.dat", "saveg.dat", "system.dat"))):
    game = make_game({"system.ini": INI, "main.iet": script})
    save = os.path.join(game, "save")
    engine = Running(["-game", game])
    log = engine.read_log_until(marker, 300)
    check(marker in log, f"{name}: the game reached its long step ({log[-2000:]!r})")
    os.killpg(engine.process.pid, signal.SIGTERM)
    code, err = engine.wait_end(300)
    check(code == 0, f"{name}: the step returns and the orderly end follows (exit {code}, {err[-800:]!r})")
    check("was not taken" not in err, f"{name}: the watchdog did not cut the step: {err[-800:]!r}")
    for file in files:
        check(whole_save(os.path.join(save, file)), f"{name}: {file} is written whole")
    payload = global_variables(os.path.join(save, "saveg.dat"))
    check(b"g.a.%d" % (COUNT - 1) in payload, f"{name}: the global file holds every global variable")
    leftovers = [f for f in os.listdir(save) if f.endswith(".tmp")] if os.path.isdir(save) else []
    check(not leftovers, f"{name}: no temporary file is left: {leftovers}")
    remove(game)

# A boot that parses a long start script: the request comes as soon as the engine takes requests, the parse
# stops, and the main loop takes the request at its first turn.
game = make_game({"system.ini": INI,
                  "main.iet": "[autosave allow=1]\n" + "[var name=x data=1]\n" * COUNT + "[stop]\n"})
save = os.path.join(game, "save")
engine = Running(["-game", game])
check(engine.catches_end_requests(), "a long boot: the engine takes the desktop's end requests")
os.killpg(engine.process.pid, signal.SIGTERM)
code, err = engine.wait_end(300)
check(code == 0 and "was not taken" not in err,
      f"a long boot: the boot stops and the orderly end follows (exit {code}, {err[-800:]!r})")
for file in ("saveg.dat", "system.dat"):
    check(whole_save(os.path.join(save, file)), f"a long boot: {file} is written whole")
remove(game)

finish()
