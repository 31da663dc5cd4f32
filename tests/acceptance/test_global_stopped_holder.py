"""A copy of the game that is stopped (SIGSTOP) while it holds the save folder's lock, and resumes later: copy
X holds many "g." variables and commits a counter every 50 ms; it is stopped in the middle of a commit. Copy
Y sets "g.flagY" and ends: it waits for the lock a few seconds, then writes without it. X resumes: its commit,
merged before Y wrote, must not be put back over Y's file, and X's later commits must read Y's file too. After
X's own end, "saveg.dat" holds "g.flagY" and X's counter."""
import os
import signal
import subprocess
import time

from harness import Running, check, finish, make_game, read_global_file, remove, run, stopped

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=2\nSAVEPATH=save\n"
MANY = 100000
X_SCRIPT = ("[lua]\nfunction fill(e) for i = 1, %d do e:tag{'var', name = 'g.x' .. i, data = 'value' .. i} end end\n"
            "[/lua]\n[calllua function=fill]\n[var name=t.stop data=0]\n[loop estimate=$t.stop==0]\n"
            "[var name=g.counter data=$g.counter+1]\n[save]\n[wait time=50]\n"
            "[var name=t.stop system=file_exists file=stop save=1]\n[/loop]\n[exit]\n") % MANY
Y_SCRIPT = "[var name=g.flagY data=1]\n[exit]\n"


def lock_is_free(folder):
    """Whether nobody holds the save folder's lock now."""
    return subprocess.run(["flock", "-n", "-x", folder, "-c", "true"]).returncode == 0


game = make_game({"system.ini": INI,
                  "main.iet": "[var name=t.arg system=get_exe_parameter]\n[jump file=$t.arg.copy+'.iet']\n",
                  "x.iet": X_SCRIPT, "y.iet": Y_SCRIPT})
save = os.path.join(game, "save")
copy_x = Running(["-game", game, "-copy", "x"])
try:
    deadline = time.monotonic() + 240
    while read_global_file(os.path.join(save, "saveg.dat")) is None and time.monotonic() < deadline \
            and copy_x.process.poll() is None:
        time.sleep(0.05)
    check(read_global_file(os.path.join(save, "saveg.dat")) is not None, "copy X commits its variables")
    # Stopped until it is caught holding the lock: its commits take a while with so many variables.
    caught = False
    while not caught and time.monotonic() < deadline and copy_x.process.poll() is None:
        os.killpg(copy_x.process.pid, signal.SIGSTOP)
        # Looked at once it is stopped: a copy still running could let go of the lock right after.
        caught = stopped(copy_x.process.pid) and not lock_is_free(save)
        if not caught:
            os.killpg(copy_x.process.pid, signal.SIGCONT)
            time.sleep(0.01)
    check(caught, "copy X is stopped while it holds the lock")
    if caught:
        code, out, err = run(["-game", game, "-copy", "y"], timeout=120)
        check(code == 0, f"copy Y ends cleanly while X holds the lock (got {code}, {err[-2000:]!r})")
        check("ロックなしで書き込みました file:saveg.dat" in err, f"copy Y says it wrote without the lock ({err[-800:]!r})")
        written = read_global_file(os.path.join(save, "saveg.dat"))
        check(written is not None and written[1].get("g.flagY") == "1", "copy Y's flag is on the disk")
        os.killpg(copy_x.process.pid, signal.SIGCONT)
        # X goes on committing for a while, then ends.
        time.sleep(1)
        open(os.path.join(save, "stop"), "w").close()
        code, err = copy_x.wait_end(240)
        check(code == 0, f"copy X ends cleanly (got {code}, {err[-2000:]!r})")
        final = read_global_file(os.path.join(save, "saveg.dat"))
        check(final is not None and final[1].get("g.flagY") == "1",
              "saveg.dat keeps copy Y's flag after copy X resumed and ended")
        check(final is not None and int(final[1].get("g.counter", "0")) > 0, "saveg.dat keeps copy X's counter")
        check(final is not None and final[1].get(f"g.x{MANY}") == f"value{MANY}", "and copy X's variables")
finally:
    if copy_x.process.poll() is None:
        os.killpg(copy_x.process.pid, signal.SIGCONT)
        os.killpg(copy_x.process.pid, signal.SIGKILL)
        copy_x.process.wait()
remove(game)
finish()
