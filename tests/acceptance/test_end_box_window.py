"""An end that the player asked for through the game (its [exit], or the window's close button) may show the
box that tells what it could not write, and wait for the click, but only once every write of the end is done
and only within the orderly end's bound. The game's global file (which [exit] writes) or its autosave (which
closing the window writes) is past the process's file-size limit; message boxes are allowed, on an X server
of the test's own.

- [exit]: the box ("セーブエラー") shows once the end's writes are done ("system.dat", which fits, is on the
  disk by then); Enter closes it, and the process ends with exit code 3.
- The close button: the box shows; a request to end (SIGTERM) closes it, and the process ends with 3.
- [exit], nobody clicks: the box stops waiting before the orderly end's bound (30 s besides its writes) and
  the process ends with 3, instead of waiting for ever.
- [exit] with the X server stopped: no box (the display does not answer); the process ends with 3.

Exits with 77 (skipped) only when the X server cannot be started."""
import os
import signal
import time

from end_box_game import (AT_STOP, EXIT_ON_GO, EXIT_UNSAVED, FAILED, GLOBALS_FAIL, LUA, failing_game_on_x,
                          finish_unless_skipped, go, stop_idle)
from harness import check, read_global_file

# The orderly end's bound, and room for a busy machine.
BOUND = 30
# How long the box may take to show, and the process to end once the box is closed.
SHOWS_WITHIN = 60
ENDS_WITHIN = 20


# [exit] writes the global files, not the autosave: its global file is the one that fails.
EXIT_FAILING = EXIT_ON_GO.replace(LUA, LUA + GLOBALS_FAIL, 1)


def failing_file(script):
    return "saveg.dat" if script is EXIT_FAILING else "autosave.dat"


def files_written(save, script):
    """Whether the files that fit are written."""
    system_file = read_global_file(os.path.join(save, "system.dat"))
    if system_file is None or system_file[1].get("s.vol") != "second":
        return False
    if script is EXIT_FAILING:
        return True
    globals_file = read_global_file(os.path.join(save, "saveg.dat"))
    return globals_file is not None and globals_file[1].get("g.flag") == "7"


def enter(screen, engine, save, box):
    screen.focus(box)
    screen.key("Return")


def terminate(screen, engine, save, box):
    os.killpg(engine.process.pid, signal.SIGTERM)


def ask_exit(screen, engine, save, window):
    go(save)


def press_close(screen, engine, save, window):
    screen.press_close(window)


# name, script, how the end is asked for, how the box is answered (None: it is not), the X server stopped
CASES = (("[exit], Enter", EXIT_FAILING, ask_exit, enter, False),
         ("the close button, SIGTERM", AT_STOP, press_close, terminate, False),
         ("[exit], nobody clicks", EXIT_FAILING, ask_exit, None, False),
         ("[exit], the X server stopped", EXIT_FAILING, ask_exit, None, True))

skipped = True
for name, script, ask, answer, stopped in CASES:
    with failing_game_on_x(name, script) as run:
        if run is None:
            continue
        skipped = False
        server, engine, screen, window, save = run
        if stopped:
            screen.close()
            check(stop_idle(server, engine.process.pid), f"{name}: the X server is stopped while the game idles")
        asked = time.monotonic()
        ask(screen, engine, save, window)
        if stopped:
            code, err = engine.wait_end(90)
            took = time.monotonic() - asked
            print(f"{name}: ended {took:.2f} s after it was asked, exit {code}")
            check(code == EXIT_UNSAVED and took <= ENDS_WITHIN,
                  f"{name}: no box; the process ends with exit code {EXIT_UNSAVED} within {ENDS_WITHIN} s "
                  f"(exit {code}, {took:.1f} s, {err[-1500:]!r})")
            check("no message box: the display does not answer" in err,
                  f"{name}: standard error says why no box waits ({err[-1500:]!r})")
        else:
            box = screen.wait_box(SHOWS_WITHIN, lambda: engine.process.poll() is None)
            shown = time.monotonic()
            check(box != 0, f"{name}: the box shows ({engine.process.poll()})")
            check(files_written(save, script), f"{name}: the box shows once the end's writes are done")
            if box and answer is not None:
                answer(screen, engine, save, box)
                code, err = engine.wait_end(90)
                took = time.monotonic() - shown
                print(f"{name}: ended {took:.2f} s after the box was answered, exit {code}")
                check(code == EXIT_UNSAVED and took <= ENDS_WITHIN,
                      f"{name}: the answered box lets the end finish with exit code {EXIT_UNSAVED} within "
                      f"{ENDS_WITHIN} s (exit {code}, {took:.1f} s, {err[-1500:]!r})")
            elif box:
                code, err = engine.wait_end(BOUND + 60)
                took = time.monotonic() - asked
                print(f"{name}: ended {took:.2f} s after [exit], exit {code}")
                check(code == EXIT_UNSAVED and took <= BOUND + ENDS_WITHIN,
                      f"{name}: the box stops waiting within the orderly end's bound and the process ends with "
                      f"exit code {EXIT_UNSAVED} (exit {code}, {took:.1f} s, {err[-1500:]!r})")
            else:
                code, err = engine.wait_end(10)
            screen.close()
        check(any(FAILED in line and failing_file(script) in line for line in err.splitlines()),
              f"{name}: standard error names {failing_file(script)} ({err[-1500:]!r})")
        check(files_written(save, script), f"{name}: the files that fit are written")

finish_unless_skipped(skipped)
