"""A request to end (SIGTERM, SIGINT) reaches a game whose frame never ends: a Lua function that loops for
ever keeps the main loop from taking it, so the process ends by the signal itself about a second later,
and the files it wrote before are whole. A Lua section of the start script that loops for ever runs during
the boot, before the first frame: it is ended the same way."""
import os
import signal
import time

from harness import START_SLOWDOWN, Running, check, finish, make_game, remove, whole_save

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
# The mark goes out from inside the step that never returns, right before its loop.
SPIN = "io.stderr:write('spinning\\n') io.stderr:flush() while true do end"
IN_A_FRAME = ("[lua]\nfunction spin()\n  " + SPIN + "\nend\n[/lua]\n"
              "[var name=g.flag data=7]\n[save file=slot.dat]\n[wait time=300]\n"
              "[calllua function=spin]\n[debugprint data=never]\n[stop]\n")
AT_BOOT = "[lua]\n" + SPIN + "\n[/lua]\n[debugprint data=never]\n[stop]\n"


for name, number, script, written in (("SIGTERM", signal.SIGTERM, IN_A_FRAME, ("slot.dat", "saveg.dat", "system.dat")),
                                      ("SIGINT", signal.SIGINT, IN_A_FRAME, ("slot.dat", "saveg.dat", "system.dat")),
                                      ("SIGTERM at boot", signal.SIGTERM, AT_BOOT, ())):
    game = make_game({"system.ini": INI, "main.iet": script})
    save = os.path.join(game, "save")
    engine = Running(["-game", game])
    log = engine.read_log_until("spinning", 120)
    check("spinning" in log, f"{name}: the game reached its endless step ({log[-2000:]!r})")
    check(engine.catches_end_requests(), f"{name}: the engine takes the desktop's end requests")
    sent = time.monotonic()
    os.killpg(engine.process.pid, number)
    code, err = engine.wait_end(10 * START_SLOWDOWN)
    took = time.monotonic() - sent
    check(code == -number, f"{name}: the stuck engine ends by the signal (exit {code}, {took:.1f} s, {err[-500:]!r})")
    check(took >= 0.9, f"{name}: the loop is given its second first ({took:.2f} s)")
    check(f"{name.split()[0]} was not taken" in err, f"{name}: the end is explained on standard error: {err[-500:]!r}")
    check("never" not in err, f"{name}: the step did not return")
    for file in written:
        check(whole_save(os.path.join(save, file)), f"{name}: {file} written before the hang is whole")
    leftovers = [f for f in os.listdir(save) if f.endswith(".tmp")] if os.path.isdir(save) else []
    check(not leftovers, f"{name}: no temporary file is left: {leftovers}")
    remove(game)

finish()
