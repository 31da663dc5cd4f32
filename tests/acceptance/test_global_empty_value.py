"""A game that clears a variable whose name sorts after every other (a Japanese name, or "zzz"): it sets
"g.a", "g.flag" and the cleared one, saves, then sets "g.b" and "g.c" with a [save] after each, far enough
apart that each is a commit of its own; the same with "s." variables. Every variable is in "saveg.dat" and
"system.dat" once the game has ended, with the engine's own settings."""
import os

from harness import check, finish, make_game, read_global_file, remove, run

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"


def script(prefix, last):
    return (f"[var name={prefix}.a data=keep_me]\n[var name={prefix}.flag data=1]\n"
            f"[var name={prefix}.{last} data=\"\"]\n[save]\n[wait time=1500]\n"
            f"[var name={prefix}.b data=b]\n[save]\n[wait time=1500]\n"
            f"[var name={prefix}.c data=c]\n[save]\n[exit]\n")


for prefix, file, last in (("g", "saveg.dat", "名前"), ("s", "system.dat", "zzz")):
    game = make_game({"system.ini": INI, "main.iet": script(prefix, last)})
    code, out, err = run(["-game", game], timeout=120)
    check(code == 0, f"the game ends cleanly (got {code}, {err[-2000:]!r})")
    written = read_global_file(os.path.join(game, "save", file))
    variables = written[1] if written is not None else {}
    expected = {f"{prefix}.a": "keep_me", f"{prefix}.flag": "1", f"{prefix}.{last}": "",
                f"{prefix}.b": "b", f"{prefix}.c": "c"}
    kept = {name: variables.get(name) for name in expected}
    check(kept == expected, f"{file} keeps every variable beside {prefix}.{last}: {kept!r}")
    if prefix == "s":
        check("s.bgmvol" in variables, f"system.dat keeps the engine's settings: {sorted(variables)!r}")
    remove(game)
finish()
