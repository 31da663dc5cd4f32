"""A save records where the script rests, on the real engine: the script waits at "@" when an onEnterFrame
hook begins a timed wait of its own and saves a slot; the next start loads that slot and waits at "@" for a
click, instead of printing what follows it at once and ending."""
from harness import Running, check, finish, make_game, remove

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
finish()
