"""The desktop's requests to end (SIGTERM, SIGINT, SIGHUP) are not the window's close button: a game whose
close-button handler refuses every close still ends at once, having written what closing the window writes
(the autosave as "autosave" allows it, and the global files)."""
import os
import signal
import zlib

from harness import Running, check, finish, make_game, remove

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"


def script(allow):
    # The mark in the log tells that everything before it has run.
    return (f"[autosave allow={allow}]\n[setonwindowbutton button=0 label=refuse]\n"
            "[var name=g.flag data=7]\n[debugprint data=readymark]\n[stop]\n*refuse\n[stop]\n")


def global_variables(path):
    """The decompressed payload of a global file, or b"" when it is missing or not one."""
    if not os.path.exists(path):
        return b""
    data = open(path, "rb").read()
    return zlib.decompress(data[12:]) if data[:4] == b"BOWG" else b""


for name, number, allow in (("SIGTERM", signal.SIGTERM, 1), ("SIGINT", signal.SIGINT, 0),
                            ("SIGHUP", signal.SIGHUP, 2)):
    game = make_game({"system.ini": INI, "main.iet": script(allow)})
    save = os.path.join(game, "save")
    engine = Running(["-game", game])
    log = engine.read_log_until("readymark")
    check("readymark" in log, f"{name}: the game reached its stop ({log[-2000:]!r})")
    check(engine.catches_end_requests(), f"{name}: the engine takes the desktop's end requests")
    os.killpg(engine.process.pid, number)
    try:
        engine.process.communicate(timeout=20)
        code = engine.process.returncode
    except Exception:
        os.killpg(engine.process.pid, signal.SIGKILL)
        engine.process.communicate()
        code = None
    check(code == 0, f"{name}: the refusing close handler does not keep the engine running (exit {code})")
    payload = global_variables(os.path.join(save, "saveg.dat"))
    check(b"g.flag" in payload and b"7" in payload, f"{name}: the global file holds the game's g. variable")
    check(os.path.exists(os.path.join(save, "system.dat")), f"{name}: the system file is written")
    check(os.path.exists(os.path.join(save, "autosave.dat")) == (allow != 0),
          f"{name}: the autosave is written exactly when autosave allows it (allow={allow})")
    remove(game)

finish()
