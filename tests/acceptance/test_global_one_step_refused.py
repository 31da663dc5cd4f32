"""A system that refuses the rename in one step (a sandbox's filter made before the call answers EPERM or
EACCES, a file system without it EINVAL, one it cannot span EXDEV): a game that counts its starts in a "g."
and an "s." variable is started four times under such a filter for each answer. Every start ends cleanly and
the fourth reads 4 in both files: the files are replaced by the plain rename instead."""
import errno
import os
import subprocess
import sys

from harness import ENGINE, check, finish, headless_env, make_game, read_global_file, remove

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
STARTS = 4
REFUSE = os.environ.get("VELMORA_REFUSE_CALLS", "build/tests/acceptance/velmora_refuse_calls")
SKIP = 77


def run_refused(refusal, game):
    """Runs the game to its end with the rename in one step refused; returns (exit code, stderr)."""
    p = subprocess.run([REFUSE, f"rename={refusal}", ENGINE, "-game", game], capture_output=True, timeout=120,
                       env=headless_env())
    return p.returncode, p.stderr.decode("utf-8", "replace")


for name in ("EPERM", "EACCES", "EXDEV", "EINVAL"):
    game = make_game({"system.ini": INI,
                      "main.iet": "[var name=g.n data=$g.n+1]\n[var name=s.m data=$s.m+1]\n[exit]\n"})
    save = os.path.join(game, "save")
    for start in range(STARTS):
        code, err = run_refused(getattr(errno, name), game)
        if code == SKIP and start == 0 and name == "EPERM":
            print(f"no seccomp filter can be set here: {err.strip()}")
            remove(game)
            sys.exit(SKIP)
        check(code == 0, f"{name}, start {start + 1}: ends cleanly (got {code}, {err[-2000:]!r})")
    globals_file = read_global_file(os.path.join(save, "saveg.dat"))
    system_file = read_global_file(os.path.join(save, "system.dat"))
    check(globals_file is not None and globals_file[1].get("g.n") == str(STARTS),
          f"{name}: saveg.dat counts every start: {globals_file and globals_file[1]!r}")
    check(system_file is not None and system_file[1].get("s.m") == str(STARTS),
          f"{name}: system.dat counts every start: {system_file and system_file[1].get('s.m')!r}")
    leftovers = [entry for entry in os.listdir(save) if entry.endswith(".tmp")]
    check(not leftovers, f"{name}: no temporary file is left behind: {leftovers!r}")
    remove(game)
finish()
