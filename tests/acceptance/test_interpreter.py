"""The engine runs a game's script: the trace of each block on standard error, the end of the script
ending the program, a missing boot script reported at start-up, and the sample game."""
import os
import re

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

# Conditions, loops, value functions and file tags run in the real engine; bad parameters are reported with
# their position and the script goes on.
game = make_game({"system.ini": DEBUG, "data.txt": "copied bytes\n",
                  "main.iet": "[var name=n data=0]\n[loop estimate=$n<3]\n[var name=n data=$n+1]\n[/loop]\n"
                              "[if estimate=$n==3]\n[debugprint data=\"$'n is '+n\"]\n[else]\n"
                              "[debugprint data=wrong]\n[/if]\n"
                              "[var name=s system=substr source=abc position=2 length=5]\n"
                              "[file command=copy src=nothing.txt dst=x.txt]\n"
                              "[file command=copy src=data.txt dst=saved/copy.txt]\n"
                              "[var name=h system=hmac_sha1_base64 key=0123456789abcdefghij message=abc]\n"
                              "[debugprint data=$h]\n[exit]\n"})
code, out, err = run(["-game", game])
check(code == 0, f"the control script exits with 0 (got {code}, {err!r})")
check("main.iet(6): n is 3" in err and "wrong" not in err, f"the loop ran three times: {err!r}")
check('main.iet(10): [var length="5" name="s" position="2" source="abc" system="substr"] '
      "positionパラメータとlengthパラメータの合計が、sourceパラメータの長さを超えています。" in err,
      f"a bad substr range is reported with its position: {err!r}")
check('main.iet(11): [file command="copy" dst="x.txt" src="nothing.txt"] ファイルが見つかりません。' in err,
      f"a missing copy source is reported: {err!r}")
with open(os.path.join(game, "saved", "copy.txt")) as f:
    check(f.read() == "copied bytes\n", "the copy holds the source's bytes")
# printf abc | openssl dgst -sha1 -hmac 0123456789abcdefghij -binary | base64
check("main.iet(14): l8nIbzfbBd9zGX5fCjXHjCEpjvE=" in err, f"the HMAC matches openssl's: {err!r}")
remove(game)

# A missing boot script is a start-up error that names what the engine looked for.
empty = make_game({"system.ini": DEBUG})
code, out, err = run(["-game", empty])
check(code == 1, f"a missing boot script exits with 1 (got {code})")
check("起動スクリプトの読み込みに失敗しました。" in err and "起動スクリプトパス: main.iet" in err,
      f"the start-up report names the boot script: {err!r}")
remove(empty)

# The sample game runs to its title screen, waits there for the player and keeps running until it is asked
# to end (demo_playthrough.py plays it through).
demo = os.path.join(SOURCE, "examples", "demo")
engine = Running(["-game", demo])
alive = engine.alive_after(2.0)
code, out, err = engine.terminate()
check(alive, f"the sample game keeps running: {err!r}")
check(re.search(r"^title\.iet\(\d+\): demo: title$", err, re.M) is not None,
      f"the sample game's script reaches its title screen: {err[-2000:]!r}")
check("未知のタグ" not in err and "このタグはまだ使えません。" not in err,
      f"the sample game uses only tags the engine has: {err[-2000:]!r}")
check(code == 0, f"the sample game ends cleanly when asked: {code}")

finish()
