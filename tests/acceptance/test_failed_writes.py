"""Writes of the player's files that fail are told and never end the engine. A file-size limit (a sandbox, a
service's LimitFSIZE, a shared host) stands in for a full disk: the writer sees EFBIG as it sees ENOSPC.

- A slot larger than the limit fails like any failed write: the engine goes on, the old slot stays, no
  temporary file is left, the script reads the failure in "s.result" at its next tag, and the player reads it
  on standard error although the log is off.
- The end's own writes that fail ("saveg.dat" at [exit] and at the end of the script; with the autosave of a
  game as large at a request to end) are named on standard error, and the process ends with exit code 3; "system.dat", which
  fits, is written all the same, and the old "saveg.dat" stays whole."""
import os
import resource
import signal
import subprocess

import zlib

from harness import (ENGINE, FILL_LUA, START_SLOWDOWN, check, finish, headless_env, make_game, remove,
                     whole_save)

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=0\nSAVEPATH=save\n"
FAILED = "セーブデータを書き込めませんでした"
LUA = "[lua]\n" + FILL_LUA + """function say(e, params)
  io.stderr:write(params.text .. '[' .. e:var('s.result') .. ']\\n') io.stderr:flush()
end
[/lua]
"""
EXIT_UNSAVED = 3


def limited(size):
    """A start of the engine whose files may not grow past size bytes."""
    def limit():
        resource.setrlimit(resource.RLIMIT_FSIZE, (size, size))
    return limit


def limited_env(game):
    """A cache folder of the run's own: the GL driver's cache, made anew, writes past the limit too."""
    return headless_env(XDG_CACHE_HOME=os.path.join(game, "cache"))


def run_limited(game, size, timeout=120):
    p = subprocess.run([ENGINE, "-game", game], capture_output=True, timeout=timeout * START_SLOWDOWN,
                       env=limited_env(game), preexec_fn=limited(size))
    return p.returncode, p.stderr.decode("utf-8", "replace")


def temporaries(folder):
    return [f for f in os.listdir(folder) if f.endswith(".tmp")]


def variable(path, name):
    """The value of a variable in a global or system file ("" when it or the file is not there)."""
    if not whole_save(path):
        return ""
    with open(path, "rb") as f:
        payload = zlib.decompress(f.read()[12:])
    key = len(name).to_bytes(4, "little") + name.encode()
    at = payload.find(key)
    if at < 0:
        return ""
    at += len(key)
    length = int.from_bytes(payload[at:at + 4], "little")
    return payload[at + 4:at + 4 + length].decode("utf-8", "replace")


# A slot past the limit: the engine goes on, the old slot stays, and the script and the player are told.
game = make_game({"system.ini": INI, "main.iet": LUA + (
    "[var name=s.result data=none]\n[calllua function=fill prefix=slot.]\n[save file=slot1.dat]\n"
    "[calllua function=say text=after-save]\n[exit]\n")})
save = os.path.join(game, "save")
os.makedirs(save)
with open(os.path.join(save, "slot1.dat"), "wb") as f:
    f.write(b"the old slot")
code, err = run_limited(game, 100000)
check(code == 0, f"slot past the limit: the engine is not ended by the limit and ends as usual (exit {code}, "
      f"{err[-600:]!r})")
lines = [line for line in err.splitlines() if FAILED in line and "slot1.dat" in line and "after-save" not in line]
check(len(lines) == 1, f"slot past the limit: standard error names the slot once with the log off ({err[-600:]!r})")
told = [line for line in err.splitlines() if line.startswith("after-save[")]
check(len(told) == 1 and FAILED in told[0] and "slot1.dat" in told[0],
      f"slot past the limit: the next tag reads the failure in s.result ({told!r})")
with open(os.path.join(save, "slot1.dat"), "rb") as f:
    check(f.read() == b"the old slot", "slot past the limit: the old slot stays as it was")
check(not temporaries(save), f"slot past the limit: no temporary file is left ({temporaries(save)})")
check(whole_save(os.path.join(save, "saveg.dat")) and whole_save(os.path.join(save, "system.dat")),
      "slot past the limit: the global files, which fit, are written")
remove(game)

# A slot that fits is written and leaves s.result as it was.
game = make_game({"system.ini": INI, "main.iet": LUA + (
    "[var name=s.result data=none]\n[save file=slot1.dat]\n[calllua function=say text=after-save]\n[exit]\n")})
code, err = run_limited(game, 100000)
check(code == 0 and "after-save[none]" in err and FAILED not in err,
      f"a slot that fits: written, s.result untouched, nothing told (exit {code}, {err[-600:]!r})")
check(whole_save(os.path.join(game, "save", "slot1.dat")), "a slot that fits: the slot is written")
remove(game)


# The end's own writes: the session's flags do not fit, its settings do.
SEED = "[var name=g.flag data=seed]\n[var name=s.vol data=seed]\n[exit]\n"
SESSION = LUA + ("[autosave allow=1]\n[var name=g.flag data=second]\n[var name=s.vol data=second]\n"
                 "[calllua function=fill prefix=g.]\n")
ENDS = (("exit", SESSION + "[exit]\n", ["saveg.dat"]),
        ("end of the script", SESSION, ["saveg.dat"]),
        ("SIGTERM at stop", SESSION + "[calllua function=fill prefix=slot.]\n[calllua function=say text=readymark]\n"
                             "[stop]\n",
         ["saveg.dat", "autosave.dat"]))
for name, script, failing in ENDS:
    game = make_game({"system.ini": INI, "main.iet": SEED})
    save = os.path.join(game, "save")
    code, err = run_limited(game, 1 << 30)
    check(code == 0 and variable(os.path.join(save, "saveg.dat"), "g.flag") == "seed",
          f"{name}: the seed run writes its flags (exit {code}, {err[-300:]!r})")
    with open(os.path.join(game, "main.iet"), "w") as f:
        f.write(script)
    if name.startswith("SIGTERM"):
        process = subprocess.Popen([ENGINE, "-game", game], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   env=limited_env(game), preexec_fn=limited(40000), start_new_session=True)
        seen = b""
        while b"readymark" not in seen and process.poll() is None:
            chunk = os.read(process.stderr.fileno(), 65536)
            if not chunk:
                break
            seen += chunk
        os.killpg(process.pid, signal.SIGTERM)
        try:
            rest = process.communicate(timeout=120 * START_SLOWDOWN)[1]
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            rest = process.communicate()[1]
        code, err = process.returncode, (seen + rest).decode("utf-8", "replace")
    else:
        code, err = run_limited(game, 40000)
    check(code == EXIT_UNSAVED, f"{name}: the end that could not write the player's files ends with exit code "
          f"{EXIT_UNSAVED} (exit {code}, {err[-600:]!r})")
    for file in failing:
        check(any(FAILED in line and file in line for line in err.splitlines()),
              f"{name}: standard error names {file} with the log off ({err[-600:]!r})")
    check(whole_save(os.path.join(save, "saveg.dat")) and
          variable(os.path.join(save, "saveg.dat"), "g.flag") == "seed",
          f"{name}: the old saveg.dat stays whole")
    check(variable(os.path.join(save, "system.dat"), "s.vol") == "second",
          f"{name}: system.dat, which fits, holds the session's settings")
    check(not temporaries(save), f"{name}: no temporary file is left ({temporaries(save)})")
    remove(game)

finish()
