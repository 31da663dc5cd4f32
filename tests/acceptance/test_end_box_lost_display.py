"""A display lost while the end cannot write the player's files: the game's autosave is past the process's
file-size limit, message boxes are allowed, and the X server ends, or another program kills the game's
connection to it (as xkill does). The end touches the display no more and shows no box: it names the file on
standard error and ends with exit code 3, the files that fit written, instead of crashing in Xlib as the box
was made on the broken connection. The same when another program destroys the game's window: nobody is there
to click, and the box no longer waits for ever.

Each run has an X server of its own. Exits with 77 (skipped) only when the X server cannot be started."""
import os
import time

from end_box_game import AT_STOP, EXIT_UNSAVED, FAILED, failing_game_on_x, finish_unless_skipped
from harness import check, read_global_file
from xserver import stop_x_server

# From the loss to the end of the process: the end's writes, flushed to a disk that a busy machine may keep
# waiting, and the rest of the end, cut a second after them.
END_WITHIN = 30


def end_server(screen, server, window):
    # The test's own connection goes first: Xlib would end the test with it.
    screen.close()
    stop_x_server(server)


def kill_connection(screen, server, window):
    screen.kill_client(window)
    screen.close()


def destroy_window(screen, server, window):
    screen.destroy(window)
    screen.close()


CASES = (("the X server ended", end_server, "the connection to the display is lost"),
         ("the connection killed", kill_connection, "the connection to the display is lost"),
         ("the window destroyed", destroy_window, "the game's window was destroyed"))

skipped = True
for name, act, why in CASES:
    with failing_game_on_x(name, AT_STOP) as run:
        if run is None:
            continue
        skipped = False
        server, engine, screen, window, save = run
        sent = time.monotonic()
        act(screen, server, window)
        code, err = engine.wait_end(90)
        took = time.monotonic() - sent
        print(f"{name}: ended {took:.2f} s after the loss, exit {code}")
        check(code == EXIT_UNSAVED and took <= END_WITHIN,
              f"{name}: the end shows no box and ends with exit code {EXIT_UNSAVED} within {END_WITHIN} s "
              f"(exit {code}, {took:.1f} s, {err[-1500:]!r})")
        check(any(FAILED in line and "autosave.dat" in line for line in err.splitlines()),
              f"{name}: standard error names autosave.dat ({err[-1500:]!r})")
        check(f"no message box: {why}" in err,
              f"{name}: standard error says why no box waits ({err[-1500:]!r})")
        globals_file = read_global_file(os.path.join(save, "saveg.dat"))
        system_file = read_global_file(os.path.join(save, "system.dat"))
        check(globals_file is not None and globals_file[1].get("g.flag") == "7" and system_file is not None and
              system_file[1].get("s.vol") == "second", f"{name}: the global files, which fit, are written")

finish_unless_skipped(skipped)
