"""A script that saves a slot and changes a global and a system variable in a loop, faster than the disk
writes: the engine's memory stays flat, the global and system files keep reaching the disk, and a kill at
any moment leaves every save file whole and readable."""
import os
import random
import signal
import struct
import time
import zlib

from harness import START_SLOWDOWN, Running, check, finish, headless_env, make_game, remove

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nSAVEPATH=save\n"
PAD = "".join(f"[var name=pad{i} data={i}]\n" for i in range(2000))
LOOP = ("*top\n[var name=n data=$n+1][var name=g.n data=$n][var name=s.n data=$n][save file=loop.dat]"
        "[jump label=top]\n")
FILES = ("loop.dat", "saveg.dat", "system.dat")
# Freed memory comes back at once in the sanitizer build, so that what the process holds is what it uses.
ENV = headless_env(ASAN_OPTIONS="detect_leaks=0:quarantine_size_mb=8")


def payload(path):
    """The payload of a save file, or None when it is missing, cut short or damaged."""
    try:
        data = open(path, "rb").read()
    except OSError:
        return None
    if len(data) < 12 or data[:3] != b"BOW":
        return None
    version, raw_size = struct.unpack_from("<ii", data, 4)
    try:
        body = zlib.decompress(data[12:])
    except zlib.error:
        return None
    return body if version == 1003 and len(body) == raw_size else None


def saved_number(path, name):
    """The value of a variable in a global or system file, as a number (-1 when it is not there)."""
    body = payload(path)
    key = struct.pack("<i", len(name)) + name.encode()
    at = body.find(key) if body else -1
    if at < 0:
        return -1
    at += len(key)
    (length,) = struct.unpack_from("<i", body, at)
    return int(body[at + 4:at + 4 + length])


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        return int(next(line for line in status if line.startswith("VmRSS:")).split()[1])


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def kill(engine):
    os.killpg(engine.process.pid, signal.SIGKILL)
    engine.process.communicate()


game = make_game({"system.ini": INI, "main.iet": PAD + LOOP})
save = os.path.join(game, "save")
engine = Running(["-game", game], env=ENV)
started = wait_until(lambda: all(os.path.exists(os.path.join(save, name)) for name in FILES),
                     60 * START_SLOWDOWN)
check(started, f"the loop writes the slot, global and system files: {os.listdir(save) if started else []}")
if started:
    # Settled: the engine has made what it keeps; from here on the loop must cost nothing more.
    time.sleep(2)
    first = resident_kib(engine.process.pid)
    globals_before = saved_number(os.path.join(save, "saveg.dat"), "g.n")
    system_before = saved_number(os.path.join(save, "system.dat"), "s.n")
    peak = first
    for _ in range(20):
        time.sleep(0.5)
        peak = max(peak, resident_kib(engine.process.pid))
    check(peak - first < 16 * 1024, f"the memory stays flat while the loop saves ({first} KiB, then {peak} KiB)")
    # The global files go out right behind the slot copy that is on its way, again and again.
    check(wait_until(lambda: saved_number(os.path.join(save, "saveg.dat"), "g.n") > globals_before, 10),
          f"the global file keeps being written (g.n {globals_before})")
    check(wait_until(lambda: saved_number(os.path.join(save, "system.dat"), "s.n") > system_before, 10),
          f"the system file keeps being written (s.n {system_before})")
kill(engine)

# Killed at any moment, over and over: every file is the old one or the new one, whole.
for attempt in range(3):
    for name in FILES:
        check(payload(os.path.join(save, name)) is not None, f"kill {attempt}: {name} is whole and readable")
    engine = Running(["-game", game], env=ENV)
    time.sleep(random.uniform(1, 3) * START_SLOWDOWN)
    kill(engine)
for name in FILES:
    check(payload(os.path.join(save, name)) is not None, f"last kill: {name} is whole and readable")
remove(game)
finish()
