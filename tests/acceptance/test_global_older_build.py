"""A copy of an earlier build and a copy of this one share a save folder: the earlier build commits "saveg.dat"
under the lock of ".velmora-globals.lock" (it makes that file), reading the file, keeping what it holds and
writing its own variable over it, then renaming its new file over the old. Here the test plays that copy,
60 commits of a variable each (each taking a while, as one of a larger file does), while the game sets 60 "g." variables of its own with a [save] after each.
Every variable of both is in the file at the end."""
import fcntl
import os
import struct
import threading
import time
import zlib

from harness import check, finish, make_game, read_global_file, remove, run

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
COUNT = 60


def text(value):
    data = value.encode("utf-8")
    return struct.pack("<i", len(data)) + data


def global_file(marks, variables):
    """A "saveg.dat" as the engine writes one: the marks under tag 1, the variables under tag 2, the index."""
    payload = struct.pack("<i", len(marks))
    for name, indexes in sorted(marks.items()):
        payload += text(name) + struct.pack(f"<i{len(indexes)}i", len(indexes), *indexes)
    variables_at = len(payload)
    payload += struct.pack("<i", len(variables))
    for name, value in sorted(variables.items()):
        payload += text(name) + text(value)
    index_at = len(payload)
    payload += struct.pack("<iiiiiii", 1, 0, 2, 1, 0, 2, variables_at) + struct.pack("<i", index_at)
    return b"BOWG" + struct.pack("<ii", 1003, len(payload)) + zlib.compress(payload, 9)


def older_copy(save, ready, done):
    lock_path = os.path.join(save, ".velmora-globals.lock")
    lock = os.open(lock_path, os.O_RDWR | os.O_CREAT, 0o600)
    ready.set()
    for i in range(COUNT):
        fcntl.flock(lock, fcntl.LOCK_EX)
        path = os.path.join(save, "saveg.dat")
        marks, variables = read_global_file(path) or ({}, {})
        variables[f"g.old{i:03d}"] = str(i)
        # A commit of a file of some size takes a while.
        time.sleep(0.04)
        temporary = os.path.join(save, f"older-{i}.part")
        with open(temporary, "wb") as f:
            f.write(global_file(marks, variables))
        os.replace(temporary, path)
        fcntl.flock(lock, fcntl.LOCK_UN)
        time.sleep(0.005)
    os.close(lock)
    done.set()


script = "".join(f"[var name=g.new{i:03d} data={i}]\n[save]\n[wait time=10]\n" for i in range(COUNT))
script = "[var name=t.go data=0]\n[loop estimate=$t.go==0]\n" \
         "[var name=t.go system=file_exists file=.velmora-globals.lock save=1]\n[wait time=10]\n[/loop]\n" \
         + script + "[var name=t.go data=0]\n[loop estimate=$t.go==0]\n" \
         "[var name=t.go system=file_exists file=older.done save=1]\n[wait time=10]\n[/loop]\n[exit]\n"
game = make_game({"system.ini": INI, "main.iet": script})
save = os.path.join(game, "save")
os.makedirs(save)
ready = threading.Event()
done = threading.Event()
older = threading.Thread(target=older_copy, args=(save, ready, done))
older.start()
ready.wait()


def mark_done():
    done.wait()
    open(os.path.join(save, "older.done"), "w").close()


threading.Thread(target=mark_done).start()
code, out, err = run(["-game", game], timeout=240)
older.join()
check(code == 0, f"the game ends cleanly (got {code}, {err[-2000:]!r})")
written = read_global_file(os.path.join(save, "saveg.dat"))
variables = written[1] if written is not None else {}
for prefix in ("old", "new"):
    kept = sum(1 for i in range(COUNT) if variables.get(f"g.{prefix}{i:03d}") == str(i))
    check(kept == COUNT, f"saveg.dat keeps every variable of the {prefix}er copy ({kept} of {COUNT})")
remove(game)
finish()
