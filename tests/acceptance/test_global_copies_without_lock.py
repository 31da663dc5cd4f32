"""Copies of a game that can take no lock of their save folder (flock answers ENOLCK, as on a file system
without locks, and a folder stands where the lock file that copies would take turns through is made) change
"g." variables of their own, a [save] after each, 2 ms apart: every change of every copy is in "saveg.dat"
afterwards, and every copy ends cleanly.
- Eight copies replace the file in one step and keep what each replace took the place of: under such
  contention a write merges again many times, past its bound, and what its last replace took the place of
  is still written. They end together.
- Two copies where the rename in one step is refused (EINVAL, as on file systems without it): a write can
  tell only what came after it, and a change of one copy that the other's rename took the place of is written
  again by its copy.
- A copy whose rename in one step is refused (EPERM, as a sandbox's filter answers) beside one that has it:
  the second settles nothing at its replace, so a change of it that the first's rename took the place of
  unseen is written again.
- A copy that removes 100 variables the file held while two others set theirs, all replacing in one step:
  what another copy's file that a replace took the place of changed is merged, never its whole state, so no
  removed variable comes back. They end together.
Where the rename in one step is refused, the copies end one after the other once all are done: what such
copies can still lose is the last write of one that another's rename, made from an earlier look, takes the
place of as they end, which docs/saves.md says. Rounds: VELMORA_COPIES_ROUNDS (1 by default);
VELMORA_COPIES_CASE picks one case by its number."""
import errno
import os
import subprocess
import sys
import time

from harness import ENGINE, check, finish, headless_env, make_game, read_global_file, remove

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=2\nSAVEPATH=save\n"
ROUNDS = int(os.environ.get("VELMORA_COPIES_ROUNDS", "1"))
REFUSE = os.environ.get("VELMORA_REFUSE_CALLS", "build/tests/acceptance/velmora_refuse_calls")
SKIP = 77
REMOVED = 100
# The lock file that copies without flock take turns through: a folder in its place leaves them no lock.
TURN_FILE = ".velmora-turn.lock"
# (what, {copy: the error its rename in one step answers, or None}, variables each copy sets, the copy that
# removes the variables the file starts with, or None)
CASES = [("eight copies", {copy: None for copy in "abcdefgh"}, 600, None),
         ("two copies without the rename in one step", {"a": errno.EINVAL, "b": errno.EINVAL}, 600, None),
         ("a copy without the rename in one step beside one with it", {"a": errno.EPERM, "c": None}, 150, None),
         ("a copy that removes beside two that set", {"b": None, "c": None, "d": None}, 100, "d")]


def wait_for_file(name):
    """Script lines that wait until the save folder holds the file."""
    return ["[var name=t.there data=0]", "[loop estimate=$t.there==0]",
            f"[var name=t.there system=file_exists file={name} save=1]", "[wait time=10]", "[/loop]"]


def copy_script(copy, count, removes, one_after_another):
    """Waits for the word, sets (or removes) its variables with a save after each, and ends (once told to, one
    after another)."""
    lines = [f"[save file={copy}.ready]"] + wait_for_file("go")
    if removes:
        lines += [f"[var name=g.old{i:03d} system=delete]\n[save]\n[wait time=2]" for i in range(REMOVED)]
    else:
        lines += [f"[var name=g.{copy}{i:03d} data={i}]\n[save]\n[wait time=2]" for i in range(count)]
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


def refused(refusal):
    """The helper's arguments that refuse flock, and the rename in one step when refusal is given."""
    return [REFUSE, f"flock={errno.ENOLCK}"] + ([f"rename={refusal}"] if refusal is not None else [])


def start(game, copy, refusal, log):
    return subprocess.Popen(refused(refusal) + [ENGINE, "-game", game, "-copy", copy], stdout=subprocess.DEVNULL,
                            stderr=log, env=headless_env(), start_new_session=True)


def start_file(remover):
    """The saveg.dat the game starts from: the variables the remover removes, when there is one."""
    if remover is None:
        return None
    copy = "x"
    files = {"system.ini": INI,
             "main.iet": "\n".join(f"[var name=g.old{i:03d} data=old]" for i in range(REMOVED)) + "\n[exit]\n"}
    game = make_game(files)
    result = subprocess.run([ENGINE, "-game", game, "-copy", copy], capture_output=True, timeout=120,
                            env=headless_env())
    check(result.returncode == 0, f"the starting file is written (got {result.returncode})")
    with open(os.path.join(game, "save", "saveg.dat"), "rb") as f:
        data = f.read()
    remove(game)
    return data


def play(copies, count, remover, start_with):
    """One round: the changes of each copy (the numbers of its variables) missing from the file at the end."""
    files = {"system.ini": INI,
             "main.iet": "[var name=t.arg system=get_exe_parameter]\n[jump file=$t.arg.copy+'.iet']\n"}
    one_after_another = any(refusal is not None for refusal in copies.values())
    files.update({f"{copy}.iet": copy_script(copy, count, copy == remover, one_after_another) for copy in copies})
    game = make_game(files)
    save = os.path.join(game, "save")
    os.makedirs(os.path.join(save, TURN_FILE))
    if start_with is not None:
        with open(os.path.join(save, "saveg.dat"), "wb") as f:
            f.write(start_with)
    logs = {copy: open(os.path.join(game, f"{copy}.log"), "w+b") for copy in copies}
    running = {copy: start(game, copy, refusal, logs[copy]) for copy, refusal in copies.items()}
    try:
        check(wait_for_files(save, [f"{copy}.ready" for copy in copies], running.values()), "every copy runs")
        open(os.path.join(save, "go"), "w").close()
        if one_after_another:
            check(wait_for_files(save, [f"{copy}.done" for copy in copies], running.values()),
                  "every copy is done")
        for copy, process in running.items():
            if one_after_another:
                open(os.path.join(save, f"{copy}.end"), "w").close()
            try:
                process.wait(timeout=240)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, 9)
                process.wait()
            logs[copy].seek(0)
            err = logs[copy].read().decode("utf-8", "replace")
            check(process.returncode == 0, f"copy {copy} ends cleanly (got {process.returncode}, {err[-2000:]!r})")
            check("セーブフォルダをロックできないため" in err, f"copy {copy} says it writes without the lock")
    finally:
        for process in running.values():
            if process.poll() is None:
                os.killpg(process.pid, 9)
                process.wait()
        for log in logs.values():
            log.close()
    written = read_global_file(os.path.join(save, "saveg.dat"))
    variables = written[1] if written is not None else {}
    missing = {}
    for copy in copies:
        if copy == remover:
            missing[copy] = [i for i in range(REMOVED) if f"g.old{i:03d}" in variables]
        else:
            missing[copy] = [i for i in range(count) if variables.get(f"g.{copy}{i:03d}") != str(i)]
    remove(game)
    return missing


# Where no filter can be set, no copy can run without the lock: the whole test is skipped, and said so.
probe = subprocess.run(refused(errno.EINVAL) + ["/bin/true"], capture_output=True)
if probe.returncode == SKIP:
    print(f"no seccomp filter can be set here: {probe.stderr.decode('utf-8', 'replace').strip()}")
    sys.exit(SKIP)
check(probe.returncode == 0, f"the filter runs a program (got {probe.returncode}, {probe.stderr!r})")

chosen = os.environ.get("VELMORA_COPIES_CASE")
for number, (what, copies, count, remover) in enumerate(CASES):
    if chosen is not None and int(chosen) != number:
        continue
    start_with = start_file(remover)
    lost = []
    for round_number in range(ROUNDS):
        missing = play(copies, count, remover, start_with)
        lost.append(sum(len(indexes) for indexes in missing.values()))
        check(not any(missing.values()),
              f"{what}, round {round_number + 1}: saveg.dat keeps every copy's changes (missing: {missing!r})")
    print(f"{what}, {len(copies)} copies, {ROUNDS} rounds: changes missing per round {lost}")
finish()
