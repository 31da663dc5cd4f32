"""A save records where the script rests, on the real engine: the script waits at "@" when an onEnterFrame
hook begins a timed wait of its own and saves a slot; the next start loads that slot and waits at "@" for a
click, instead of printing what follows it at once and ending. A wait whose end no load gives back (a
synchronous tween, a transition without input, a text input) is gone past instead: the game ended by SIGTERM
(as a window close ends it) while the script rests in one continues from the autosave after that wait. A wait
on the outside whose answer the script reads next (httpget, httppost, unison) is asked again instead: the
game continued from the autosave makes the request, or the exchange, once more and reads that answer."""
from dripping_server import HoldingServer, answer_with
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

# The first start waits on a server that holds its first request unanswered and is ended there; the second
# continues from the autosave the end wrote, asks again, and reads the answer the server gives then: the
# request's code and body at its label, or the exchange's outcome in "s.result" (empty: the upload went well).
OUTSIDE = ("[lua]\n"
           "function tell(e) e:debug('told:' .. e:var('t.code') .. ':' .. e:var('t.data')) end\n"
           "function result(e) e:debug('result:[' .. e:var('s.result') .. ']') end\n"
           "[/lua]\n"
           "[if estimate=$g.started==1]\n[load file=autosave.dat]\n[/if]\n"
           "[var name=g.started data=1]\n"
           "[autosave allow=1]\n"
           "[var name=s.result data=\"\"]\n"
           "[save file=u.dat]\n"
           "[debugprint data=mark:A]\n"
           "{wait}\n"
           "[debugprint data=mark:B]\n"
           "[calllua function=result]\n"
           "[stop]\n"
           "*got\n"
           "[calllua function=tell]\n"
           "[stop]\n")


def answer(request):
    """The answers of a web server, and of a save server whose copy is older than any local file."""
    if b"mode=info" in request:
        return answer_with(b"OK,100")
    return answer_with(b"OK" if b'name="mode"' in request else b"answered")


for wait, told in (("[httpget url=\"http://127.0.0.1:{port}/ask\" varname_code=t.code varname_data=t.data "
                    "label=got]", "told:200:answered"),
                   ("[httppost url=\"http://127.0.0.1:{port}/form\" key0=a value0=1 varname_code=t.code "
                    "varname_data=t.data label=got]", "told:200:answered"),
                   ("[unison file=u.dat server=\"http://127.0.0.1:{port}/save\" appname=a id=b pass=c]",
                    "result:[]")):
    server = HoldingServer(answer)
    tag = wait.format(port=server.port)
    game = make_game({"system.ini": INI, "main.iet": OUTSIDE.replace("{wait}", tag)})
    first = Running(["-game", game])
    log = first.read_log_until("mark:A")
    check(server.held.wait(120), f"{tag}: the first start asks the server")
    code, _, err = first.terminate(timeout=60)
    log += err
    check("mark:A" in log and "mark:B" not in log and "told:" not in log,
          f"{tag}: the first start waits for the answer: {log[-2000:]!r}")
    check(code == 0, f"{tag}: the first start ends in order (exit {code})")

    second = Running(["-game", game])
    log = second.read_log_until(told.split(":")[0] + ":")
    code, _, err = second.terminate(timeout=60)
    log += err
    check(told in log, f"{tag}: the continued game reads the answer it asked for again: {log[-2000:]!r}")
    if "unison" in tag:
        check(server.count(b"mode=info") == 2 and server.count(b'name="mode"') == 1,
              f"{tag}: the continued game exchanges again, and uploads: {server.requests!r}")
    else:
        check("mark:B" not in log, f"{tag}: the continued game follows the answer's label: {log[-2000:]!r}")
        check(len(server.requests) == 2, f"{tag}: the continued game asks again: {len(server.requests)} requests")
    check(code == 0, f"{tag}: the continued game ends in order (exit {code})")
    server.close()
    remove(game)
finish()
