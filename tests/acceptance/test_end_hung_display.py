"""A window system that stops answering while the game draws: the test starts an X server of its own, the
engine draws a layer that moves every frame on it, the server is stopped (SIGSTOP) and the engine is asked
to end (SIGTERM) a second later. The main thread waits in the drawing for an answer that never comes, so the
request cannot reach the main loop: the watchdog ends the process by the signal within a few seconds, and
says so on standard error. The same with the software renderer (-fsr), which presents through X as well.

A game that waits at [stop] with nothing to draw does not wait on the stopped server: the request reaches the
main loop, and the orderly end writes the player's files (the autosave, the global files). Tearing down the
window then waits on the server; that rest of the end is cut within a second, with the exit code of an
orderly end, on both renderers.

Exits with 77 (skipped) only when the X server cannot be started."""
import os
import signal
import sys
import time

from harness import Running, check, finish, headless_env, make_game, remove, whole_save
from xdisplay import Display
from xserver import start_x_server, stop_x_server

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
# A layer that moves for ever: every frame has something to draw and present.
SCRIPT = ("[lyc id=box width=64 height=64 color=FFFF0000]\n[flip]\n"
          "[lytween id=box param=left from=0 to=250 time=400 loop=-1]\n"
          "[lytween id=box param=top from=0 to=170 time=300 yoyo=-1]\n"
          "[debugprint data=drawingmark]\n[stop]\n")
# Nothing changes: no frame draws or presents.
STILL = ("[autosave allow=1]\n[var name=g.flag data=7]\n[lyc id=box width=64 height=64 color=FFFF0000]\n[flip]\n"
         "[debugprint data=drawingmark]\n[stop]\n")
# How long the ended engine may take after the request: the watchdog's second, and room for a busy machine.
# A desktop session or a service manager kills 5 to 10 seconds after its request.
END_WITHIN = 5


server, display = start_x_server()
if server is None:
    print("skipped: no X server could be started")
    sys.exit(77)

try:
    for name, args, script in (("GL", [], SCRIPT), ("software renderer", ["-fsr"], SCRIPT),
                               ("GL at [stop]", [], STILL), ("software renderer at [stop]", ["-fsr"], STILL)):
        drawing = script is SCRIPT
        game = make_game({"system.ini": INI, "main.iet": script})
        engine = Running(["-game", game] + args, env=headless_env(SDL_VIDEODRIVER="x11", DISPLAY=display))
        log = engine.read_log_until("drawingmark", 120)
        check("drawingmark" in log, f"{name}: the game is on the screen ({log[-2000:]!r})")
        check(engine.catches_end_requests(), f"{name}: the engine takes the desktop's end requests")
        if not drawing:
            # The still game's one picture is on the screen: from then on it has nothing to present.
            os.environ["DISPLAY"] = display
            screen = Display()
            deadline = time.monotonic() + 60
            while screen.shot(640, 480).count((0, 0, 640, 480), lambda p: p == (255, 0, 0), 8) == 0 \
                    and time.monotonic() < deadline:
                time.sleep(0.1)
            screen.close()
        # A few frames go out while the server still answers.
        time.sleep(0.5)
        server.send_signal(signal.SIGSTOP)
        time.sleep(1)
        sent = time.monotonic()
        os.killpg(engine.process.pid, signal.SIGTERM)
        code, err = engine.wait_end(END_WITHIN if drawing else 60)
        took = time.monotonic() - sent
        server.send_signal(signal.SIGCONT)
        print(f"{name}: ended {took:.2f} s after the request, exit {code}")
        if drawing:
            check(code == -signal.SIGTERM,
                  f"{name}: the engine stuck in the drawing ends by the signal within {END_WITHIN} s "
                  f"(exit {code}, {took:.1f} s, {err[-800:]!r})")
            check("SIGTERM was not taken within" in err,
                  f"{name}: the end is explained on standard error: {err[-800:]!r}")
        else:
            save = os.path.join(game, "save")
            check(code == 0, f"{name}: the orderly end's exit code (exit {code}, {err[-800:]!r})")
            check(took <= END_WITHIN, f"{name}: the end comes within {END_WITHIN} s of the request ({took:.1f} s)")
            for file in ("autosave.dat", "saveg.dat", "system.dat"):
                check(whole_save(os.path.join(save, file)), f"{name}: {file} is written whole")
        remove(game)
finally:
    stop_x_server(server)

finish()
