"""Copies of a game that can take no lock of their save folder (one whose folder they may write but not
read, mode 0333) each set 600 "g." variables of their own, a [save] after each, 2 ms apart, and end: every
variable of every copy is in "saveg.dat" afterwards, and every copy ends cleanly.
- Eight copies replace the file in one step and keep what each replace took the place of: under such
  contention a write merges again many times, past its bound, and what its last replace took the place of
  is still written. They end together.
- Two copies where the rename in one step is refused (EINVAL, as on file systems without it): a write can
  tell only what came after it, and a write of one copy that the other's rename took the place of is written
  again by its copy. They end one after the other: what such copies can still lose is the last write of one
  that the other's rename takes the place of as both end, which the README says.
Run as root, the copies run as the user "nobody", for whom the folder is as unreadable. Rounds:
VELMORA_COPIES_ROUNDS (1 by default); VELMORA_COPIES_CASE picks one case by its number."""
import errno
import os
import subprocess
import sys
import time

from harness import ENGINE, check, finish, headless_env, make_game, read_global_file, remove

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=2\nSAVEPATH=save\n"
COUNT = 600
ROUNDS = int(os.environ.get("VELMORA_COPIES_ROUNDS", "1"))
REFUSE = os.environ.get("VELMORA_REFUSE_ONE_STEP_RENAME", "build/tests/acceptance/velmora_refuse_one_step_rename")
NOBODY = 65534
SKIP = 77
# (what, copies, the error the rename in one step answers or None)
CASES = [("eight copies", "abcdefgh", None), ("two copies without the rename in one step", "ab", errno.EINVAL)]


def wait_for_file(name):
    """Script lines that wait until the save folder holds the file."""
    return ["[var name=t.there data=0]", "[loop estimate=$t.there==0]",
            f"[var name=t.there system=file_exists file={name} save=1]", "[wait time=10]", "[/loop]"]


def copy_script(copy, one_after_another):
    """Waits for the word, sets its variables with a save after each, and ends (once told to, one after
    another)."""
    lines = [f"[save file={copy}.ready]"] + wait_for_file("go")
    lines += [f"[var name=g.{copy}{i:03d} data={i}]\n[save]\n[wait time=2]" for i in range(COUNT)]
    if one_after_another:
        lines += [f"[save file={copy}.done]"] + wait_for_file(f"{copy}.end")
    return "\n".join(lines + ["[exit]"]) + "\n"


def wait_for_files(save, names, running):
    """Whether the save folder comes to hold every file named while the copies run."""
    deadline = time.monotonic() + 240
    while not all(os.path.exists(os.path.join(save, name)) for name in names) \
            and time.monotonic() < deadline and all(p.poll() is None for p in running):
        time.sleep(0.05)
    return all(os.path.exists(os.path.join(save, name)) for name in names)


def start(game, copy, refusal, log):
    prefix = []
    if os.geteuid() == 0:
        prefix += ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
    if refusal is not None:
        prefix += [REFUSE, str(refusal)]
    return subprocess.Popen(prefix + [ENGINE, "-game", game, "-copy", copy], stdout=subprocess.DEVNULL,
                            stderr=log, env=headless_env(), start_new_session=True)


def play(copies, refusal):
    """One round: the variables of each copy (their numbers) missing from the file at the end, or None when the
    copies could not run."""
    files = {"system.ini": INI,
             "main.iet": "[var name=t.arg system=get_exe_parameter]\n[jump file=$t.arg.copy+'.iet']\n"}
    one_after_another = refusal is not None
    files.update({f"{copy}.iet": copy_script(copy, one_after_another) for copy in copies})
    game = make_game(files)
    os.chmod(game, 0o755)
    save = os.path.join(game, "save")
    os.makedirs(save)
    # Written and searched, never read: no copy can lock it.
    os.chmod(save, 0o333)
    logs = [open(os.path.join(game, f"{copy}.log"), "w+b") for copy in copies]
    running = [start(game, copy, refusal, log) for copy, log in zip(copies, logs)]
    try:
        ready = wait_for_files(save, [f"{copy}.ready" for copy in copies], running)
        if any(p.poll() == SKIP for p in running):
            return None
        check(ready, "every copy runs")
        open(os.path.join(save, "go"), "w").close()
        if one_after_another:
            check(wait_for_files(save, [f"{copy}.done" for copy in copies], running), "every copy is done")
        for copy, process, log in zip(copies, running, logs):
            if one_after_another:
                open(os.path.join(save, f"{copy}.end"), "w").close()
            try:
                process.wait(timeout=240)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, 9)
                process.wait()
            log.seek(0)
            err = log.read().decode("utf-8", "replace")
            check(process.returncode == 0, f"copy {copy} ends cleanly (got {process.returncode}, {err[-2000:]!r})")
            check("セーブフォルダをロックできないため" in err, f"copy {copy} says it writes without the lock")
    finally:
        for process in running:
            if process.poll() is None:
                os.killpg(process.pid, 9)
                process.wait()
        for log in logs:
            log.close()
    written = read_global_file(os.path.join(save, "saveg.dat"))
    variables = written[1] if written is not None else {}
    missing = {copy: [i for i in range(COUNT) if variables.get(f"g.{copy}{i:03d}") != str(i)] for copy in copies}
    os.chmod(save, 0o755)
    remove(game)
    return missing


chosen = os.environ.get("VELMORA_COPIES_CASE")
for number, (what, copies, refusal) in enumerate(CASES):
    if chosen is not None and int(chosen) != number:
        continue
    lost = []
    for round_number in range(ROUNDS):
        missing = play(copies, refusal)
        if missing is None:
            print(f"{what}: no seccomp filter can be set here")
            sys.exit(SKIP)
        lost.append(sum(len(indexes) for indexes in missing.values()))
        check(not any(missing.values()),
              f"{what}, round {round_number + 1}: saveg.dat keeps every copy's variables (missing: {missing!r})")
    print(f"{what}, {len(copies)} copies x {COUNT} variables, {ROUNDS} rounds: missing per round {lost}")
finish()
