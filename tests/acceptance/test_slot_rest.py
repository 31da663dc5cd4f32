"""A save records where the script rests, on the real engine: the script waits at "@" when an onEnterFrame
hook begins a timed wait of its own and saves a slot; the next start loads that slot and waits at "@" for a
click, instead of printing what follows it at once and ending. A wait whose end no load gives back (a
synchronous tween, a transition without input, a text input) is gone past instead: the game ended by SIGTERM
(as a window close ends it) while the script rests in one continues from the autosave after that wait."""
from harness import Running, check, finish, make_game, remove
from pngs import write_png

INI = "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
# The first start saves from the hook; the second loads the slot and tells, from the same hook, the status the
# script is in once the load is done.
MAIN = ("[lua]\n"
        "function hook(e)\n"
        "  if e:var('g.loaded') == '1' then\n"
        "    if not told then told = true e:debug('status:' .. e:getScriptStatus()) end\n"
        "    return\n"
        "  end\n"
        "  if held then return end\n"
        "  held = true\n"
        "  e:tag{'wait', time = 5000}\n"
        "  e:tag{'save', file = 'sl.dat'}\n"
        "  e:debug('saved')\n"
        "end\n"
        "function arm(e) e:setEventHandler{onEnterFrame = 'hook'} end\n"
        "[/lua]\n"
        "[if estimate=$g.started==1]\n[var name=g.loaded data=1]\n[load file=sl.dat]\n[/if]\n"
        "[var name=g.started data=1]\n"
        "[calllua function=arm]\n"
        "[debugprint data=mark:A]\n"
        "@\n"
        "[debugprint data=mark:B]\n"
        "[exit]\n")

game = make_game({"system.ini": INI, "main.iet": MAIN})


def start_until(text):
    """Starts the game, reads its log until text shows and ends it as the desktop does; returns the log and the
    exit code."""
    engine = Running(["-game", game])
    log = engine.read_log_until(text)
    code, _, err = engine.terminate(timeout=60)
    return log + err, code


log, code = start_until("saved")
check("saved" in log, f"the hook saves during its wait: {log[-2000:]!r}")
check("mark:B" not in log, f"the first start waits at its click wait: {log[-2000:]!r}")
check(code == 0, f"the first start ends in order (exit {code})")

log, code = start_until("status:")
check("status:1" in log, f"the loaded game waits for a click (status 1): {log[-2000:]!r}")
check("mark:B" not in log, f"nothing after the click wait runs without a click: {log[-2000:]!r}")
check(code == 0, f"the second start ends in order (exit {code})")
remove(game)

# The first start tells when the script rests in the wait (status 4, "mark:R") and is ended there; the second
# continues from the autosave the end wrote, and would tell the same if it rested in that wait again.
REST = ("[lua]\n"
        "function hook(e)\n"
        "  if not told and e:getScriptStatus() == 4 then told = true e:debug('mark:R') end\n"
        "end\n"
        "function arm(e) e:setEventHandler{onEnterFrame = 'hook'} end\n"
        "[/lua]\n"
        "[if estimate=$g.started==1]\n[load file=autosave.dat]\n[/if]\n"
        "[var name=g.started data=1]\n"
        "[autosave allow=1]\n"
        "[lyc id=10 file=red.png]\n"
        "[calllua function=arm]\n"
        "[debugprint data=mark:A]\n"
        "{wait}\n"
        "[debugprint data=mark:B]\n"
        "[exit]\n")
RED = write_png(8, 8, lambda x, y: (255, 0, 0, 255))
for wait in ("[lytween id=10 param=left from=0 to=200 time=6000 sync=1]", "[trans type=1 time=6000 input=0]",
             "[ime varname=t.name]"):
    game = make_game({"system.ini": INI, "main.iet": REST.replace("{wait}", wait), "red.png": RED})
    first = Running(["-game", game])
    log = first.read_log_until("mark:R")
    code, _, err = first.terminate(timeout=60)
    log += err
    check("mark:R" in log and "mark:B" not in log, f"{wait}: the first start rests in the wait: {log[-2000:]!r}")
    check(code == 0, f"{wait}: the first start ends in order (exit {code})")

    second = Running(["-game", game])
    log = second.read_log_until("mark:")
    code, err = second.wait_end(120) if "mark:B" in log else (None, second.terminate(timeout=60)[2])
    log += err
    check("mark:B" in log and "mark:R" not in log and "mark:A" not in log,
          f"{wait}: the continued game goes on past the wait: {log[-2000:]!r}")
    check(code == 0, f"{wait}: the continued game ends by its own exit (exit {code})")
    remove(game)
finish()
