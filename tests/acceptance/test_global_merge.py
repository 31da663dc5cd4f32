"""Two copies of one game on one save folder, as a desktop launcher started twice makes them: copy A starts,
copy B starts once A runs, and each sets 200 "g." and 200 "s." variables of its own, one every 10 ms with a
[save], reading a script of its own, and then ends. Every variable and every read mark of both copies is in
"saveg.dat" and "system.dat" afterwards."""
import os
import time

from harness import Running, check, finish, make_game, read_global_file, remove

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
COUNT = 200


def copy_script(copy, other):
    """The script of one copy: it says it runs (a slot of its name), waits until the other copy runs too when
    told to, then sets its variables."""
    lines = [f"[save file={copy}.ready]"]
    if other:
        lines += ["[var name=t.go data=0]",
                  "[loop estimate=$t.go==0]",
                  f"[var name=t.go system=file_exists file={other}.ready save=1]",
                  "[wait time=10]",
                  "[/loop]"]
    for i in range(COUNT):
        lines += [f"[var name=g.{copy}{i:03d} data={i}]", f"[var name=s.{copy}{i:03d} data={i}]", "[save]",
                  "[wait time=10]"]
    lines.append("[exit]")
    return "\n".join(lines) + "\n"


game = make_game({"system.ini": INI,
                  "main.iet": "[var name=t.arg system=get_exe_parameter]\n[jump file=$t.arg.copy+'.iet']\n",
                  "a.iet": copy_script("a", "b"),
                  "b.iet": copy_script("b", None)})
save = os.path.join(game, "save")
first = Running(["-game", game, "-copy", "a"])
deadline = time.monotonic() + 120
while not os.path.exists(os.path.join(save, "a.ready")) and time.monotonic() < deadline \
        and first.process.poll() is None:
    time.sleep(0.05)
check(os.path.exists(os.path.join(save, "a.ready")), "copy A runs")
second = Running(["-game", game, "-copy", "b"])
code_a, err_a = first.wait_end(240)
code_b, err_b = second.wait_end(240)
check(code_a == 0, f"copy A ends cleanly (got {code_a}, {err_a[-2000:]!r})")
check(code_b == 0, f"copy B ends cleanly (got {code_b}, {err_b[-2000:]!r})")

global_file = read_global_file(os.path.join(save, "saveg.dat"))
system_file = read_global_file(os.path.join(save, "system.dat"))
check(global_file is not None and system_file is not None, "both copies leave the global and system files")
if global_file is not None and system_file is not None:
    marks, global_variables = global_file
    system_variables = system_file[1]
    for copy in "ab":
        for prefix, variables, file in (("g", global_variables, "saveg.dat"), ("s", system_variables, "system.dat")):
            names = [f"{prefix}.{copy}{i:03d}" for i in range(COUNT)]
            kept = [name for name in names if variables.get(name) == str(int(name[-3:]))]
            check(len(kept) == COUNT, f"{file} keeps every variable of copy {copy.upper()} "
                                      f"({len(kept)} of {COUNT}; missing {sorted(set(names) - set(kept))[:5]})")
        # Every block of the copy's script ran once it started: the first to the last ("exit").
        script = copy + ".iet"
        read = set(marks.get(script, []))
        last = max(read) if read else -1
        check(last >= 4 * COUNT and read == set(range(last + 1)),
              f"saveg.dat keeps the read marks of {script} ({len(read)} marks up to {last})")
    leftovers = [name for name in os.listdir(save) if name.endswith(".tmp")]
    check(not leftovers, f"no temporary file is left behind: {leftovers!r}")
remove(game)
finish()
