"""Another copy of the game holds the save folder's lock and never lets go (stopped, hung; here a program that
holds it for ten minutes); or a copy of a build that locks ".velmora-globals.lock" instead holds that. A game that sets a "g." variable, saves a slot, waits half a second and saves
another, then ends: both slots are written while the lock is held (no save waits behind the global files),
the end waits for the lock a few seconds only and then writes the global files without it, saying so, and
the process ends cleanly."""
import os
import subprocess
import time

from harness import check, finish, make_game, read_global_file, remove, run

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=2\nSAVEPATH=save\n"
SCRIPT = ("[var name=g.a data=1]\n[save file=slot1.dat]\n[wait time=500]\n[save file=slot2.dat]\n"
          "[var name=s.b data=2]\n[exit]\n")

for holder_of in ("the save folder", "the older build's lock file"):
    game = make_game({"system.ini": INI, "main.iet": SCRIPT})
    save = os.path.join(game, "save")
    os.makedirs(save)
    locked = save
    if holder_of != "the save folder":
        locked = os.path.join(save, ".velmora-globals.lock")
        open(locked, "w").close()
    holder = subprocess.Popen(["flock", "-x", locked, "-c", "echo held; exec sleep 600"], stdout=subprocess.PIPE,
                              start_new_session=True)
    try:
        check(holder.stdout.readline().strip() == b"held", f"the other copy holds {holder_of}")
        started = time.monotonic()
        code, out, err = run(["-game", game], timeout=240)
        took = time.monotonic() - started
        check(code == 0, f"the game ends cleanly (got {code}, {err[-2000:]!r})")
        # Before: each save waited 20 s for the lock on the frame, and the end 20 s for each file.
        check(took < 30, f"the lock held for ever holds the game a few seconds at most (took {took:.1f} s)")
        for slot in ("slot1.dat", "slot2.dat"):
            check(os.path.exists(os.path.join(save, slot)), f"{slot} is written while the lock is held")
        global_file = read_global_file(os.path.join(save, "saveg.dat"))
        system_file = read_global_file(os.path.join(save, "system.dat"))
        check(global_file is not None and global_file[1].get("g.a") == "1", "saveg.dat holds g.a")
        check(system_file is not None and system_file[1].get("s.b") == "2", "system.dat holds s.b")
        for name in ("saveg.dat", "system.dat"):
            check(f"ロックなしで書き込みました file:{name}" in err,
                  f"the log says {name} was written without the lock {holder_of} holds")
    finally:
        os.killpg(holder.pid, 9)
        holder.wait()
    remove(game)
finish()
