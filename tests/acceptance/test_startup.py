"""Start-up and shutdown of the real executable: the window opens, the loop runs until the engine is
asked to end, and bad command lines are reported without a crash."""
import os
import shutil
import signal
import subprocess

from harness import ENGINE, SOURCE, Running, check, finish, headless_env, make_game, remove, run

game = make_game({"system.ini": "[WINDOWS]\nWIDTH=640\nHEIGHT=360\n", "main.iet": "[stop]\n"})

# Runs until asked to end, then ends cleanly.
engine = Running(["-game", game])
check(engine.alive_after(1.5), "the engine keeps running with its window open")
code, out, err = engine.terminate()
check(code == 0, f"a requested end exits with 0 (got {code}, stderr: {err!r})")

# A request to end that arrives while the engine is still starting (before it has a window) is kept and
# answered as soon as it can be: a clean end, not a process killed before it could save anything.
engine = Running(["-game", game])
check(engine.catches_end_requests(), "the engine takes over the desktop's end requests from the start")
os.killpg(engine.process.pid, signal.SIGTERM)
out, err = engine.process.communicate(timeout=120)
code = engine.process.returncode
check(code == 0, f"an end requested during start-up exits with 0 (got {code}, stderr: {err!r})")

# A missing game folder and a -game without a value are start-up errors.
code, out, err = run(["-game", game + "/missing"])
check(code == 1, f"a missing game folder exits with 1 (got {code})")
check("起動エラー" in err and "missing" in err, f"the start-up error names the folder: {err!r}")
code, out, err = run(["-game"])
check(code == 1 and "-game" in err, f"-game without a folder is reported: {code} {err!r}")

# A game folder without its boot script: the report says main.iet is missing from that folder, and names no
# pack, neither one the loose game never had nor the engine's own file. The failed start leaves the folder as
# it found it: the save folders it would have used (nested ones too) are not left behind, and one that was
# there stays.
for saves, there in (("save", False), ("data/save", False), ("save", True)):
    bootless = make_game({"system.ini": f"[WINDOWS]\nWIDTH=640\nHEIGHT=360\nSAVEPATH={saves}\n"})
    if there:
        os.makedirs(os.path.join(bootless, saves))
    before = sorted(os.listdir(bootless))
    code, out, err = run(["-game", bootless])
    what = f"a game without main.iet saving in {saves}" + (", there already" if there else "")
    check(code == 1 and "起動エラー" in err, f"{what}: a start-up error: {code} {err!r}")
    check(f"main.iet is missing from the game folder {bootless}.\n" in err,
          f"{what}: the report says main.iet is missing from {bootless}: {err!r}")
    check("パックファイルパス: \nパッチファイル状況: \n" in err and ".pfs" not in err and
          os.path.realpath(ENGINE) not in err, f"{what}: the report names no pack: {err!r}")
    check(sorted(os.listdir(bootless)) == before and os.path.isdir(os.path.join(bootless, saves)) == there,
          f"{what}: the game folder is as it was: {os.listdir(bootless)}")
    remove(bootless)

# A folder whose name holds spaces and both quote characters is taken as the shell gave it.
quoted = os.path.join(game, "q dir", "it's \"x\"")
os.makedirs(quoted)
for name in ("system.ini", "main.iet"):
    shutil.copy(os.path.join(game, name), quoted)
engine = Running(["-game", quoted])
check(engine.alive_after(1.0), "a game folder with spaces and quotes in its name starts")
code, out, err = engine.terminate()
check(code == 0 and "does not exist" not in err, f"the quoted folder runs and ends cleanly: {code} {err!r}")

# Unknown switches and empty arguments are mentioned but do not stop the game.
engine = Running(["-game", game, "-nosuchswitch", ""])
check(engine.alive_after(1.0), "unknown switches do not stop the engine")
code, out, err = engine.terminate()
check(code == 0 and "nosuchswitch" in err and "empty" in err, f"argument notes on stderr: {code} {err!r}")

# A zero size in the settings falls back to the default size instead of failing.
zero = make_game({"system.ini": "[WINDOWS]\nWIDTH=0\nHEIGHT=0\n", "main.iet": "[stop]\n"})
engine = Running(["-game", zero])
check(engine.alive_after(1.0), "a zero window size still starts")
code, out, err = engine.terminate()
check(code == 0, f"zero size run ends cleanly: {code} {err!r}")

# A real X window, when a virtual X server is at hand.
if shutil.which("xvfb-run"):
    env = headless_env(SDL_VIDEODRIVER="x11")
    engine = Running(["-game", game], env=env, prefix=["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24"])
    check(engine.alive_after(3.0), "the engine runs in a real X window")
    code, out, err = engine.terminate()
    check(code is not None, f"the X run ends when asked: {err!r}")

# Without a display, tools/run-game runs the engine on a virtual X display that nobody sees: a start-up
# failure ends at once with its message on the terminal, never in a box that waits there for ever.
if shutil.which("xvfb-run"):
    env = {k: v for k, v in headless_env().items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER")}
    bootless = make_game({"system.ini": "[WINDOWS]\nWIDTH=640\nHEIGHT=360\n"})
    for args, text in ((["-game", "/nonexistent"], "does not exist: /nonexistent"),
                       (["-game", bootless], "起動スクリプトの読み込みに失敗しました。")):
        try:
            p = subprocess.run([os.path.join(SOURCE, "tools", "run-game"), ENGINE] + args, env=env,
                               capture_output=True, timeout=60)
            code, err = p.returncode, p.stderr.decode("utf-8", "replace")
        except subprocess.TimeoutExpired as error:
            code, err = None, (error.stderr or b"").decode("utf-8", "replace")
        check(code == 1 and "起動エラー" in err and text in err,
              f"run-game without a display reports {args[1]} on the terminal and exits with 1: {code} {err!r}")
    remove(bootless)

# A "system.ini" that an editor began with a UTF-8 byte-order mark is read all the same: the log it asks for
# shows the UTF-8 text of the script. One whose keys stand under no section header is told in one line, and
# the game runs on the defaults.
SAYS = "[debugprint data=こんにちは]\n[exit]\n"
for what, ini, said, told in (
        ("a byte-order mark", "\ufeff[WINDOWS]\r\nCHARSET=UTF-8\r\nDEBUG_MODE=1\r\nDEBUG_LEVEL=1\r\n", True, False),
        ("no section header", "CHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\n", False, True)):
    marked = make_game({"system.ini": ini.encode("utf-8"), "main.iet": SAYS.encode("utf-8")})
    code, out, err = run(["-game", marked])
    check(code == 0, f"{what}: the game ends cleanly ({code}, {err!r})")
    check(("main.iet(1): こんにちは" in err) == said, f"{what}: the log shows the text: {err!r}")
    check(err.count("system.ini has no section header") == (1 if told else 0), f"{what}: told: {err!r}")
    remove(marked)

remove(game)
remove(zero)
finish()
