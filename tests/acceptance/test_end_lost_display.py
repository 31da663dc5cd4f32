"""The display goes from under the game: another program kills the game's connection to the X server (as
xkill does), the X server ends, or another program destroys the game's window. Nobody can close the window
any more: the game ends as a closed window does, with the player's files written (the autosave, the global
files with the game's g. variable, the system file) and the exit code of an orderly end, whether the game
draws a moving layer or waits at [stop] with nothing to draw. Both renderers present through X.

Each run has an X server of its own. Exits with 77 (skipped) only when the X server cannot be started."""
import os
import sys
import time

from harness import Running, check, finish, global_variables, headless_env, make_game, remove, whole_save
from xdisplay import Display
from xserver import start_x_server, stop_x_server

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
PREFIX = "[autosave allow=1]\n[var name=g.flag data=7]\n[var name=s.volume data=3]\n"
# A layer that moves for ever: every frame draws and presents.
DRAWING = (PREFIX + "[lyc id=box width=64 height=64 color=FFFF0000]\n[flip]\n"
           "[lytween id=box param=left from=0 to=250 time=400 loop=-1]\n[debugprint data=readymark]\n[stop]\n")
# Nothing changes: no frame draws, so only the display's own news tells the game.
STILL = PREFIX + "[lyc id=box width=64 height=64 color=FFFF0000]\n[flip]\n[debugprint data=readymark]\n[stop]\n"
# From the loss to the end of the process, the orderly end included: its files are flushed to a disk that
# the other tests of a busy machine may keep waiting for seconds. A game that goes on without its window
# never ends at all.
END_WITHIN = 30


def kill_connection(display, server, window):
    display.kill_client(window)


def end_server(display, server, window):
    # The test's own connection goes first: Xlib would end the test with it.
    display.close()
    stop_x_server(server)


def destroy_window(display, server, window):
    display.destroy(window)


CASES = (
    ("the connection killed, drawing", kill_connection, DRAWING),
    ("the connection killed, at [stop]", kill_connection, STILL),
    ("the X server ended, drawing", end_server, DRAWING),
    ("the window destroyed, drawing", destroy_window, DRAWING),
    ("the window destroyed, at [stop]", destroy_window, STILL),
)

skipped = True
for renderer, args in (("GL", []), ("software renderer", ["-fsr"])):
    for case, act, script in CASES:
        name = f"{renderer}, {case}"
        server, display_name = start_x_server()
        if server is None:
            continue
        skipped = False
        game = make_game({"system.ini": INI, "main.iet": script})
        save = os.path.join(game, "save")
        try:
            engine = Running(["-game", game] + args,
                             env=headless_env(SDL_VIDEODRIVER="x11", DISPLAY=display_name))
            log = engine.read_log_until("readymark", 120)
            check("readymark" in log, f"{name}: the game is on the screen ({log[-2000:]!r})")
            os.environ["DISPLAY"] = display_name
            display = Display()
            window = 0
            deadline = time.monotonic() + 60
            while window == 0 and time.monotonic() < deadline:
                window = display.window(320, 240)
                time.sleep(0.05)
            check(window != 0, f"{name}: the game's window is found")
            # A few frames go out first.
            time.sleep(0.3)
            sent = time.monotonic()
            act(display, server, window)
            code, err = engine.wait_end(60)
            took = time.monotonic() - sent
            print(f"{name}: ended {took:.2f} s after the loss, exit {code}")
            check(code == 0, f"{name}: the game ends as a closed window does (exit {code}, {err[-800:]!r})")
            check(took <= END_WITHIN, f"{name}: the end comes within {END_WITHIN} s ({took:.2f} s, {err[-800:]!r})")
            for file in ("autosave.dat", "saveg.dat", "system.dat"):
                check(whole_save(os.path.join(save, file)), f"{name}: {file} is written whole")
            check(b"g.flag" in global_variables(os.path.join(save, "saveg.dat")),
                  f"{name}: the global file holds the game's g. variable")
            check("the game ends as when its window is closed" in err,
                  f"{name}: the loss is told on standard error ({err[-800:]!r})")
            if act is not end_server:
                display.close()
        finally:
            stop_x_server(server)
            remove(game)

if skipped:
    print("skipped: no X server could be started")
    sys.exit(77)
finish()
