"""The engine runs a game's script: the trace of each block on standard error, the end of the script
ending the program, a missing boot script reported at start-up, and the sample game."""
import os

from harness import SOURCE, Running, check, finish, make_game, remove, run

DEBUG = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\n"

# A script that ends by itself ends the program: exit code 0, every block traced with its position.
game = make_game({"system.ini": DEBUG,
                  "main.iet": "[call label=sub]\n[nosuchtag x=1]\n[exit]\n*sub\n[debugprint data=inside]\n[return]\n"})
code, out, err = run(["-game", game])
check(code == 0, f"a script that exits ends the program with 0 (got {code}, {err!r})")
expected = [
    'main.iet(1): [call label="sub"]',
    '  main.iet(5): [debugprint data="inside"]',
    "  main.iet(5): inside",
    '  main.iet(6): [return]',
    'main.iet(2): [nosuchtag x="1"]',
    'main.iet(2): [nosuchtag x="1"] 未知のタグ、または未定義のマクロです。',
    "main.iet(3): [exit]",
]
lines = err.splitlines()
check(lines[:len(expected)] == expected, f"the trace shows each block in order: {lines!r}")
remove(game)

# A missing boot script is a start-up error that names what the engine looked for.
empty = make_game({"system.ini": DEBUG})
code, out, err = run(["-game", empty])
check(code == 1, f"a missing boot script exits with 1 (got {code})")
check("起動スクリプトの読み込みに失敗しました。" in err and "起動スクリプトパス: main.iet" in err,
      f"the start-up report names the boot script: {err!r}")
remove(empty)

# The sample game runs, waits for clicks and keeps running until it is asked to end.
demo = os.path.join(SOURCE, "examples", "demo")
engine = Running(["-game", demo])
alive = engine.alive_after(2.0)
code, out, err = engine.terminate()
check(alive, f"the sample game keeps running: {err!r}")
check("Hello," in err and "player" in err and "未知のタグ" in err and "A scene in another file." in err,
      f"the sample game's script ran through its calls and macro: {err!r}")
check(code == 0, f"the sample game ends cleanly when asked: {code}")

finish()
