"""Copies that write without the lock: another program holds the save folder's lock and never lets go (as a
copy stopped while it holds it does), and three copies of the game each set 100 "g." variables of their own,
[save], and end together. Each gives up on the lock a few seconds after its end and writes "saveg.dat"
without it, all at about the same moment; every variable of every copy is in the file afterwards. Rounds:
VELMORA_LOCKLESS_ROUNDS (2 by default)."""
import os
import subprocess
import time

from harness import Running, check, finish, make_game, read_global_file, remove

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=2\nSAVEPATH=save\n"
COPIES = "xyz"
COUNT = 100
ROUNDS = int(os.environ.get("VELMORA_LOCKLESS_ROUNDS", "2"))


def copy_script(copy):
    """Sets its variables, says it is ready, and ends once told to."""
    lines = [f"[var name=g.{copy}{i:03d} data={i}]" for i in range(COUNT)]
    lines += ["[save]", f"[save file={copy}.ready]", "[var name=t.go data=0]", "[loop estimate=$t.go==0]",
              "[var name=t.go system=file_exists file=go save=1]", "[wait time=10]", "[/loop]", "[exit]"]
    return "\n".join(lines) + "\n"


files = {"system.ini": INI,
         "main.iet": "[var name=t.arg system=get_exe_parameter]\n[jump file=$t.arg.copy+'.iet']\n"}
files.update({f"{copy}.iet": copy_script(copy) for copy in COPIES})
lost_rounds = 0
for round_number in range(ROUNDS):
    game = make_game(files)
    save = os.path.join(game, "save")
    os.makedirs(save)
    holder = subprocess.Popen(["flock", "-x", save, "-c", "echo held; exec sleep 600"], stdout=subprocess.PIPE,
                              start_new_session=True)
    copies = []
    try:
        check(holder.stdout.readline().strip() == b"held", "another program holds the save folder's lock")
        copies = [Running(["-game", game, "-copy", copy]) for copy in COPIES]
        deadline = time.monotonic() + 240
        while not all(os.path.exists(os.path.join(save, f"{copy}.ready")) for copy in COPIES) \
                and time.monotonic() < deadline and all(c.process.poll() is None for c in copies):
            time.sleep(0.05)
        check(all(os.path.exists(os.path.join(save, f"{copy}.ready")) for copy in COPIES), "every copy runs")
        open(os.path.join(save, "go"), "w").close()
        for copy, running in zip(COPIES, copies):
            code, err = running.wait_end(240)
            check(code == 0, f"copy {copy} ends cleanly (got {code}, {err[-2000:]!r})")
            check("ロックなしで書き込みました file:saveg.dat" in err, f"copy {copy} says it wrote without the lock")
    finally:
        for running in copies:
            if running.process.poll() is None:
                os.killpg(running.process.pid, 9)
                running.process.wait()
        os.killpg(holder.pid, 9)
        holder.wait()
    written = read_global_file(os.path.join(save, "saveg.dat"))
    variables = written[1] if written is not None else {}
    missing = {copy: sum(1 for i in range(COUNT) if variables.get(f"g.{copy}{i:03d}") != str(i)) for copy in COPIES}
    lost_rounds += any(missing.values())
    check(not any(missing.values()), f"round {round_number + 1}: saveg.dat keeps every copy's variables "
                                     f"(missing per copy: {missing!r})")
    remove(game)
print(f"rounds that lost variables: {lost_rounds} of {ROUNDS}")
finish()
