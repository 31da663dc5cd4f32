"""A Shift_JIS game as an author makes it on Linux, where editors save UTF-8 and the shell passes UTF-8: the
settings keep their lines, a file in the other encoding is named once with the setting that reads it, and a
command-line value reaches the script in the game's encoding."""
import os

from harness import check, finish, make_game, remove, run

SJIS = "cp932"

# A "system.ini" saved as UTF-8 in a Shift_JIS game: the name's last byte does not take the line break (and
# the width behind it), and the log says why the name reads wrong. So does a UTF-8 script.
ini = "[WINDOWS]\nSAVEPATH=セーブ\nWIDTH=320\nDEBUG_MODE=1\nDEBUG_LEVEL=1\n"
script = ("[var name=t.w system=screen_width]\n[debugprint data=$t.w]\n"
          "[var name=t.a system=get_exe_parameter]\n[debugprint data=$t.a.name]\n[exit]\n")
game = make_game({"system.ini": ini.encode("utf-8"), "main.iet": script.encode(SJIS)})
code, out, err = run(["-game", game, "-name", "花子"])
check(code == 0, f"the game ends cleanly ({code}, {err!r})")
check("main.iet(2): 320" in err, f"the width behind the UTF-8 name is read: {err!r}")
folders = [name for name in os.listdir(game) if os.path.isdir(os.path.join(game, name))]
check(len(folders) == 1 and "\n" not in folders[0] and "WIDTH" not in folders[0],
      f"the save folder's name holds no line of its own: {folders!r}")
told = [line for line in err.splitlines() if "system.ini is UTF-8 text" in line]
check(len(told) == 1 and "CHARSET=UTF-8" in told[0], f"the UTF-8 settings are told once: {err!r}")
check("main.iet(4): 花子" in err, f"a command-line value reaches the Shift_JIS script as its text: {err!r}")
remove(game)

# A UTF-8 script of the same game is named once, with the setting; the parser's vague line goes.
game = make_game({"system.ini": "[WINDOWS]\nDEBUG_MODE=1\nDEBUG_LEVEL=1\n",
                  "main.iet": "[jump file=other.iet]\n",
                  "other.iet": "\ufeff[debugprint data=セーブしました]\n[exit]\n".encode("utf-8")})
code, out, err = run(["-game", game])
check(code == 0, f"the UTF-8 script's game ends cleanly ({code}, {err!r})")
named = [line for line in err.splitlines() if line.startswith("other.iet") and "CHARSET=UTF-8" in line]
check(len(named) == 1, f"the UTF-8 script is named once with the setting: {err!r}")
check("文字コードとして正しくないバイトがあります。" not in err, f"no vague line for the same cause: {err!r}")
remove(game)

finish()
