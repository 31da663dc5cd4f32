"""The desktop's requests to end (SIGTERM, SIGINT, SIGHUP) are not the window's close button: a game whose
close-button handler refuses every close still ends at once, having written what closing the window writes
(the autosave as "autosave" allows it, and the global files). A second request that comes while that
orderly end runs (Ctrl+C twice, the hang-up of a closing terminal) does not cut it: every file comes out
whole."""
import os
import signal
import time

from harness import Running, check, finish, global_variables, make_game, remove, whole_save

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"


def script(allow):
    # The mark in the log tells that everything before it has run.
    return (f"[autosave allow={allow}]\n[setonwindowbutton button=0 label=refuse]\n"
            "[var name=g.flag data=7]\n[debugprint data=readymark]\n[stop]\n*refuse\n[stop]\n")


for name, number, allow in (("SIGTERM", signal.SIGTERM, 1), ("SIGINT", signal.SIGINT, 0),
                            ("SIGHUP", signal.SIGHUP, 2)):
    game = make_game({"system.ini": INI, "main.iet": script(allow)})
    save = os.path.join(game, "save")
    engine = Running(["-game", game])
    log = engine.read_log_until("readymark")
    check("readymark" in log, f"{name}: the game reached its stop ({log[-2000:]!r})")
    check(engine.catches_end_requests(), f"{name}: the engine takes the desktop's end requests")
    os.killpg(engine.process.pid, number)
    code, _ = engine.wait_end(20)
    check(code == 0, f"{name}: the refusing close handler does not keep the engine running (exit {code})")
    payload = global_variables(os.path.join(save, "saveg.dat"))
    check(b"g.flag" in payload and b"7" in payload, f"{name}: the global file holds the game's g. variable")
    check(os.path.exists(os.path.join(save, "system.dat")), f"{name}: the system file is written")
    check(os.path.exists(os.path.join(save, "autosave.dat")) == (allow != 0),
          f"{name}: the autosave is written exactly when autosave allows it (allow={allow})")
    remove(game)


def temporaries(folder):
    """The temporary files that a write cut short would leave in the folder."""
    return [f for f in os.listdir(folder) if f.endswith(".tmp")] if os.path.isdir(folder) else []


# The autosave's Lua hook holds the orderly end until the test lets it go, so the second request surely
# comes while the end runs; behind the hook the autosave still has 20,000 variables to write.
def held_end_script(go):
    return ("[lua]\nfunction arm(self)\n  self:setEventHandler{onSave = 'hold'}\n"
            "  for i = 1, 20000 do self:tag{'var', name = 'v' .. i, data = string.rep('x', 90) .. i} end\nend\n"
            "function hold()\n  io.stderr:write('holding the end\\n') io.stderr:flush()\n"
            f"  while not io.open('{go}') do socket.sleep(0.02) end\nend\n[/lua]\n"
            "[autosave allow=1]\n[calllua function=arm]\n[var name=g.flag data=7]\n[debugprint data=readymark]\n"
            "[@]\n")


for name, number in (("SIGTERM", signal.SIGTERM), ("SIGHUP", signal.SIGHUP)):
    game = make_game({"system.ini": INI})
    go = os.path.join(game, "go")
    with open(os.path.join(game, "main.iet"), "w") as f:
        f.write(held_end_script(go))
    save = os.path.join(game, "save")
    engine = Running(["-game", game])
    log = engine.read_log_until("readymark")
    check("readymark" in log, f"second {name}: the game reached its click wait ({log[-2000:]!r})")
    check(engine.catches_end_requests(), f"second {name}: the engine takes the desktop's end requests")
    os.killpg(engine.process.pid, signal.SIGTERM)
    log = engine.read_log_until("holding the end")
    check("holding the end" in log, f"second {name}: the orderly end runs the autosave's hook ({log[-2000:]!r})")
    os.killpg(engine.process.pid, number)
    log = engine.read_log_until("during the orderly end")
    check(f"{name} came during the orderly end, which goes on" in log,
          f"second {name}: the request is set aside while the end goes on ({log[-2000:]!r})")
    open(go, "w").close()
    code, err = engine.wait_end(120)
    check(code == 0, f"second {name}: the orderly end finishes (exit {code}, {err[-500:]!r})")
    for file in ("autosave.dat", "saveg.dat", "system.dat"):
        check(whole_save(os.path.join(save, file)), f"second {name}: {file} is whole")
    payload = global_variables(os.path.join(save, "saveg.dat"))
    check(b"g.flag" in payload, f"second {name}: the global file holds the game's g. variable")
    check(not temporaries(save), f"second {name}: no temporary file is left: {temporaries(save)}")
    remove(game)

# An orderly end that never finishes (the hook is never let go) is bounded: the process ends by the signal
# that asked for it, with the files written before whole. The request goes once the click wait has had the
# global file written: a request that came earlier would stop the script before the wait.
game = make_game({"system.ini": INI})
with open(os.path.join(game, "main.iet"), "w") as f:
    f.write(held_end_script(os.path.join(game, "never")))
save = os.path.join(game, "save")
engine = Running(["-game", game])
log = engine.read_log_until("readymark")
check("readymark" in log and engine.catches_end_requests(), f"endless end: the game started ({log[-2000:]!r})")
deadline = time.monotonic() + 120
while not whole_save(os.path.join(save, "saveg.dat")) and time.monotonic() < deadline:
    time.sleep(0.05)
os.killpg(engine.process.pid, signal.SIGTERM)
code, err = engine.wait_end(240)
check(code == -signal.SIGTERM and "the orderly end did not finish within 30000 ms" in err,
      f"endless end: the process ends by its signal once the end has run out of time (exit {code}, {err[-500:]!r})")
check(whole_save(os.path.join(save, "saveg.dat")), "endless end: the global file written before is whole")
check(not temporaries(save), f"endless end: no temporary file is left: {temporaries(save)}")
remove(game)

finish()
