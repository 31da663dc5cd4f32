"""A slot saved after a macro that saved resumes where it was saved: a "save" and its "load" go on after that
save, once, and the autosave the end writes at a click wait with a time (SIGTERM, as a desktop's logout
sends) goes on after that wait at the next start."""
import re

from harness import Running, check, finish, make_game, remove

INI = "[WINDOWS]\nWIDTH=64\nHEIGHT=48\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
MACROS = "*msave\n[save file=$file]\n[return]\n"
# The second start loads the autosave; the first saves after a macro that saved, loads that slot once, and
# tells when it waits for a click.
MAIN = ("[lua]\nfunction waiting(e) e:debug('waiting') end\n"
        "function arm(e) e:setEventHandler{onClickWait = 'waiting'} end\n[/lua]\n"
        "[if estimate=$g.started==1]\n[load file=autosave.dat]\n[/if]\n"
        "[var name=g.started data=1]\n"
        "[autosave allow=1]\n"
        "[calllua function=arm]\n"
        "[debugprint data=mark:A]\n"
        "[msave file=m.dat]\n"
        "[debugprint data=mark:M]\n"
        "[save file=sl.dat]\n"
        "[debugprint data=mark:B]\n"
        "[if estimate=$g.loaded==0]\n[var name=g.loaded data=1]\n[load file=sl.dat]\n[/if]\n"
        "[debugprint data=mark:C]\n"
        "[wait time=600000 input=1]\n"
        "[debugprint data=mark:D]\n"
        "[exit]\n")
REPAIRED = "ロードデータを自己修復しました"


def markers(log):
    return "".join(re.findall(r"mark:(\w)", log))


game = make_game({"system.ini": INI, "main.iet": MAIN, "macro.iet": MACROS})

first = Running(["-game", game])
log = first.read_log_until("waiting")
code, _, err = first.terminate(timeout=60)
log += err
check("waiting" in log, f"the first start reaches its click wait: {log[-2000:]!r}")
check(markers(log) == "AMBBC", f"the slot's load goes on after its save, once (got {markers(log)!r}): {log[-2000:]!r}")
check(REPAIRED not in log, f"the slot's position stands where it was saved: {log[-2000:]!r}")
check(code == 0, f"the first start ends in order (exit {code})")

second = Running(["-game", game])
# A save during a wait with a time loads running on past the wait: the autosave prints D and exits; one that
# went back would print the marker M again and wait once more.
log = second.read_log_until("mark:")
code, err = second.wait_end(120) if "mark:D" in log else (None, second.terminate(timeout=60)[2])
log += err
check(markers(log) == "D", f"the end's autosave goes on after its click wait (got {markers(log)!r}): {log[-2000:]!r}")
check(REPAIRED not in log, f"the autosave's position stands where it was saved: {log[-2000:]!r}")
check(code == 0, f"the second start ends by its own exit (exit {code})")
remove(game)
finish()
