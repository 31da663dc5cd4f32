"""A request to end (SIGTERM, SIGINT) reaches a game whose Lua code never ends. A Lua loop, in a frame or in
a Lua section that runs at boot, is stopped as soon as the request waits (a loop that catches the stop with
pcall as well): the engine ends in its orderly way, with its files whole. Lua waiting inside a library call
that never returns cannot be stopped: it keeps the main loop from taking the request, so the process ends
by the signal itself about a second later, and the files it wrote before are whole."""
import os
import signal
import time

from harness import START_SLOWDOWN, Running, check, finish, make_game, remove, whole_save

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
# The mark goes out from inside the step that never ends, right before it.
MARK = "io.stderr:write('spinning\\n') io.stderr:flush() "
LOOP = MARK + "while true do end"
CAUGHT = MARK + "while true do pcall(function() while true do end end) end"
BLOCKED = MARK + "socket.sleep(100000)"


def in_a_frame(step):
    return ("[lua]\nfunction spin()\n  " + step + "\nend\n[/lua]\n"
            "[var name=g.flag data=7]\n[save file=slot.dat]\n[wait time=300]\n"
            "[calllua function=spin]\n[debugprint data=returned]\n[stop]\n")


def at_boot(step):
    return "[lua]\n" + step + "\n[/lua]\n[debugprint data=returned]\n[stop]\n"


FRAME_FILES = ("slot.dat", "saveg.dat", "system.dat")
for name, number, script, stopped, written in (
        ("SIGTERM, a Lua loop", signal.SIGTERM, in_a_frame(LOOP), True, FRAME_FILES),
        ("SIGINT, a Lua loop that catches the stop", signal.SIGINT, in_a_frame(CAUGHT), True, FRAME_FILES),
        ("SIGTERM, a Lua loop at boot", signal.SIGTERM, at_boot(LOOP), True, ("saveg.dat", "system.dat")),
        ("SIGTERM, a library call that never returns", signal.SIGTERM, in_a_frame(BLOCKED), False, FRAME_FILES),
        ("SIGTERM, a library call at boot", signal.SIGTERM, at_boot(BLOCKED), False, ())):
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
    if stopped:
        check(code == 0, f"{name}: the loop stops and the engine ends in order (exit {code}, {err[-500:]!r})")
        check("the game is asked to end: its Lua code stops here" in err,
              f"{name}: the stop is logged as the Lua call's error: {err[-500:]!r}")
    else:
        check(code == -number,
              f"{name}: the stuck engine ends by the signal (exit {code}, {took:.1f} s, {err[-500:]!r})")
        check(took >= 0.9, f"{name}: the call is given its second first ({took:.2f} s)")
        check(f"{name.split(',')[0]} was not taken" in err,
              f"{name}: the end is explained on standard error: {err[-500:]!r}")
        check("returned" not in err, f"{name}: the step did not return")
    for file in written:
        check(whole_save(os.path.join(save, file)), f"{name}: {file} is whole")
    leftovers = [f for f in os.listdir(save) if f.endswith(".tmp")] if os.path.isdir(save) else []
    check(not leftovers, f"{name}: no temporary file is left: {leftovers}")
    remove(game)

finish()
