"""Eight copies of a game share one save folder whose lock they cannot take (flock answers ENOLCK, as on a
file system without locks); the rename in one step works. Each copy sets only its own "g." variable, 60 times,
with a [save] each round; each round it also sets one name of its own and removes the one it set the round
before. Afterwards "saveg.dat" holds each copy's last value, its last name, and none of the names it removed:
the copies take turns through a lock file beside the global files.
- Eight copies that all run.
- Eight copies, one of them stopped (SIGSTOP) while it holds the lock file and let go on once the others have
  ended: the others break its lock after the wait a stopped holder gets, and end with their last values
  written; the stopped copy finds its lock gone when it goes on, and merges again. The others are told to end
  only once it is stopped, so that each still has a save to make however late on a busy machine it was caught.
  The copy that breaks the lock may find another one's lock file made in between, and write under that one,
  so that none need say it wrote without the lock: the test looks at the lock file instead.
Runs: VELMORA_TURNS_ROUNDS (1 by default); VELMORA_TURNS_CASE picks one case by its number."""
import errno
import os
import signal
import subprocess
import sys
import time

from harness import ENGINE, check, finish, headless_env, make_game, read_global_file, remove, stopped

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=2\nSAVEPATH=save\n"
ROUNDS = int(os.environ.get("VELMORA_TURNS_ROUNDS", "1"))
REFUSE = os.environ.get("VELMORA_REFUSE_CALLS", "build/tests/acceptance/velmora_refuse_calls")
SKIP = 77
COPIES = "abcdefgh"
COUNT = 60
# The lock file that copies without flock take turns through, beside the global files.
TURN_FILE = ".velmora-turn.lock"
# (what, whether one copy is stopped while it holds the lock file)
CASES = [("eight copies", False), ("eight copies, one stopped while it holds the lock", True)]


def wait_for_file(name):
    """Script lines that wait until the save folder holds the file."""
    return ["[var name=t.there data=0]", "[loop estimate=$t.there==0]",
            f"[var name=t.there system=file_exists file={name} save=1]", "[wait time=10]", "[/loop]"]


def copy_script(copy):
    """Waits for the word, then each round sets its variable and a name of its own, removes the name of the
    round before, and saves; after the last round it waits to be told to end, then saves one name more."""
    lines = [f"[save file={copy}.ready]"] + wait_for_file("go")
    for i in range(COUNT):
        lines += [f"[var name=g.{copy} data={i}]", f"[var name=g.{copy}_{i:02d} data=1]"]
        if i > 0:
            lines.append(f"[var name=g.{copy}_{i - 1:02d} system=delete]")
        lines += ["[save]", "[wait time=2]"]
    lines += wait_for_file("end") + [f"[var name=g.{copy}_end data=1]", "[save]"]
    return "\n".join(lines + ["[exit]"]) + "\n"


def wait_for(condition, running, seconds=240):
    deadline = time.monotonic() + seconds
    while not condition() and time.monotonic() < deadline and all(p.poll() is None for p in running):
        time.sleep(0.01)
    return condition()


def turn_text(save):
    """The lock file's text, or None."""
    try:
        with open(os.path.join(save, TURN_FILE)) as f:
            return f.read()
    except OSError:
        return None


def holder_of(save):
    """The process id that the lock file names, or None."""
    for line in (turn_text(save) or "").splitlines():
        if line.startswith("pid="):
            try:
                return int(line[4:])
            except ValueError:
                return None
    return None


def stop_a_holder(save, running):
    """Stops the first copy caught holding the lock file; its letter and its lock file's text, or None."""
    by_pid = {process.pid: copy for copy, process in running.items()}
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        pid = holder_of(save)
        if pid in by_pid:
            os.killpg(pid, signal.SIGSTOP)
            # Looked at again once it is stopped: it may have let go of the lock in between.
            text = turn_text(save) if stopped(pid) else None
            if text is not None and f"\npid={pid}\n" in text:
                return by_pid[pid], text
            os.killpg(pid, signal.SIGCONT)
        time.sleep(0.001)
    return None


def play(stop_one):
    """One run: what the file holds wrong of each copy at the end, and the stopped copy."""
    files = {"system.ini": INI,
             "main.iet": "[var name=t.arg system=get_exe_parameter]\n[jump file=$t.arg.copy+'.iet']\n"}
    files.update({f"{copy}.iet": copy_script(copy) for copy in COPIES})
    game = make_game(files)
    save = os.path.join(game, "save")
    os.makedirs(save)
    logs = {copy: open(os.path.join(game, f"{copy}.log"), "w+b") for copy in COPIES}
    running = {copy: subprocess.Popen([REFUSE, f"flock={errno.ENOLCK}", ENGINE, "-game", game, "-copy", copy],
                                      stdout=subprocess.DEVNULL, stderr=logs[copy], env=headless_env(),
                                      start_new_session=True)
               for copy in COPIES}
    held = None
    held_text = None
    errs = {}
    try:
        check(wait_for(lambda: all(os.path.exists(os.path.join(save, f"{c}.ready")) for c in COPIES),
                       running.values()), "every copy runs")
        open(os.path.join(save, "go"), "w").close()
        if stop_one:
            held, held_text = stop_a_holder(save, running) or (None, None)
            check(held is not None, "a copy is stopped while it holds the lock file")
        open(os.path.join(save, "end"), "w").close()
        for copy, process in running.items():
            if copy == held:
                continue
            try:
                process.wait(timeout=240)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if held is not None:
            check(turn_text(save) != held_text, "the stopped copy's lock file was broken while it was stopped")
            os.killpg(running[held].pid, signal.SIGCONT)
            try:
                running[held].wait(timeout=240)
            except subprocess.TimeoutExpired:
                os.killpg(running[held].pid, signal.SIGKILL)
                running[held].wait()
        for copy, process in running.items():
            logs[copy].seek(0)
            errs[copy] = logs[copy].read().decode("utf-8", "replace")
            check(process.returncode == 0,
                  f"copy {copy} ends cleanly (got {process.returncode}, {errs[copy][-2000:]!r})")
    finally:
        for process in running.values():
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGCONT)
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        for log in logs.values():
            log.close()
    if held is None:
        for copy, err in errs.items():
            check("ロックなしで" not in err, f"copy {copy} never writes without the lock ({err[-2000:]!r})")
    written = read_global_file(os.path.join(save, "saveg.dat"))
    variables = written[1] if written is not None else {}
    older = {copy: variables.get(f"g.{copy}") for copy in COPIES if variables.get(f"g.{copy}") != str(COUNT - 1)}
    back = sorted(name for copy in COPIES for i in range(COUNT - 1) if (name := f"g.{copy}_{i:02d}") in variables)
    last = [copy for copy in COPIES
            if variables.get(f"g.{copy}_{COUNT - 1:02d}") != "1" or variables.get(f"g.{copy}_end") != "1"]
    check(not os.path.exists(os.path.join(save, TURN_FILE)), "no lock file stays")
    remove(game)
    return older, back, last


# Where no filter can be set, flock cannot be refused: the whole test is skipped, and said so.
probe = subprocess.run([REFUSE, f"flock={errno.ENOLCK}", "/bin/true"], capture_output=True)
if probe.returncode == SKIP:
    print(f"no seccomp filter can be set here: {probe.stderr.decode('utf-8', 'replace').strip()}")
    sys.exit(SKIP)
check(probe.returncode == 0, f"the filter runs a program (got {probe.returncode}, {probe.stderr!r})")

chosen = os.environ.get("VELMORA_TURNS_CASE")
for number, (what, stop_one) in enumerate(CASES):
    if chosen is not None and int(chosen) != number:
        continue
    figures = []
    for round_number in range(ROUNDS):
        older, back, last = play(stop_one)
        figures.append((len(older), len(back), len(last)))
        check(not older, f"{what}, run {round_number + 1}: each copy's last value stays (older: {older!r})")
        check(not back, f"{what}, run {round_number + 1}: no removed name comes back ({back!r})")
        check(not last, f"{what}, run {round_number + 1}: each copy's last name stays (missing: {last!r})")
    print(f"{what}, {ROUNDS} runs: (copies with an older value, removed names back, last names missing) "
          f"per run {figures}")
finish()
