"""The desktop's requests to end wait for nobody: a game whose end cannot write the player's files (its
autosave past the process's file-size limit) on an X display with message boxes allowed, ended by SIGTERM,
by SIGHUP (a terminal that closes), by SIGTERM while the X server is stopped (SIGSTOP), or by SIGTERM just
as its global file has failed too. The end shows no box that waits for a click: it names the files on
standard error and ends with exit code 3 within seconds, with the files that fit written.

Each run has an X server of its own. Exits with 77 (skipped) only when the X server cannot be started."""
import os
import signal
import time

from end_box_game import (AT_STOP, EXIT_UNSAVED, FAILED, GLOBALS_FAIL, LUA, failing_game_on_x,
                          finish_unless_skipped, stop_idle)
from harness import check, read_global_file

# From the request to the end of the process: the writes of the end (which fail at once), and room for a
# busy machine. The box waited for ever; the orderly end's own bound is 30 s.
END_WITHIN = 25

# The global file fails as the game stops, and the request comes at once: its failure is told as the end
# begins, before the end has written anything.
GLOBALS_AT_STOP = AT_STOP.replace(LUA, LUA + GLOBALS_FAIL, 1)
CASES = (("SIGTERM", signal.SIGTERM, False, AT_STOP), ("SIGHUP", signal.SIGHUP, False, AT_STOP),
         ("SIGTERM with the X server stopped", signal.SIGTERM, True, AT_STOP),
         ("SIGTERM as the global file fails", signal.SIGTERM, False, GLOBALS_AT_STOP))

skipped = True
for name, number, stopped, script in CASES:
    globals_fail = script is GLOBALS_AT_STOP
    with failing_game_on_x(name, script, wait_window=not globals_fail) as run:
        if run is None:
            continue
        skipped = False
        server, engine, screen, window, save = run
        check(engine.catches_end_requests(), f"{name}: the engine takes the desktop's end requests")
        if stopped:
            screen.close()
            check(stop_idle(server, engine.process.pid), f"{name}: the X server is stopped while the game idles")
        sent = time.monotonic()
        os.killpg(engine.process.pid, number)
        # Nothing is clicked: a box would hold the end until the test gives up. (The global file's own box may
        # show as the game stops, before the request, which closes it.)
        box_seen = False
        while engine.process.poll() is None and time.monotonic() - sent < 90:
            if not stopped and not globals_fail and screen.box():
                box_seen = True
            time.sleep(0.05)
        code, err = engine.wait_end(1)
        took = time.monotonic() - sent
        print(f"{name}: ended {took:.2f} s after the request, exit {code}")
        check(code == EXIT_UNSAVED and took <= END_WITHIN,
              f"{name}: the end shows no box and ends with exit code {EXIT_UNSAVED} within {END_WITHIN} s "
              f"(exit {code}, {took:.1f} s, {err[-1500:]!r})")
        check(not box_seen, f"{name}: no box came on the screen")
        for file in ("saveg.dat", "autosave.dat") if globals_fail else ("autosave.dat",):
            check(any(FAILED in line and file in line for line in err.splitlines()),
                  f"{name}: standard error names {file} ({err[-1500:]!r})")
        check("no message box: the desktop asked the game to end" in err,
              f"{name}: standard error says why no box waits ({err[-1500:]!r})")
        system = read_global_file(os.path.join(save, "system.dat"))
        check(system is not None and system[1].get("s.vol") == "second",
              f"{name}: system.dat, which fits, holds the session's settings")
        if not globals_fail:
            globals_file = read_global_file(os.path.join(save, "saveg.dat"))
            check(globals_file is not None and globals_file[1].get("g.flag") == "7",
                  f"{name}: saveg.dat, which fits, holds the game's flag")
        if not stopped:
            screen.close()

finish_unless_skipped(skipped)
