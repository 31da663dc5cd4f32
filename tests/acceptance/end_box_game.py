"""A game whose end cannot write the player's files, on an X server of the test's own with message boxes
allowed: the files may not grow past 40,000 bytes (prlimit, as a service's LimitFSIZE or a full disk would
have it), and the game holds 300 variables of 1,000 random letters each, so the autosave fails while
"saveg.dat" and "system.dat" fit; with GLOBALS_FAIL, 300 such "g." variables make "saveg.dat" fail too, as
soon as the game stops. Shared by the tests of the end's error box."""
import contextlib
import os
import platform
import signal
import sys
import time

from harness import FILL_LUA, Running, check, finish, headless_env, make_game, remove
from openbox_desktop import Desktop
from xserver import start_x_server, stop_x_server

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
CAPTION = "セーブエラー"
FAILED = "セーブデータを書き込めませんでした"
EXIT_UNSAVED = 3
LIMIT = 40000
LUA = "[lua]\n" + FILL_LUA + "[/lua]\n"
PREFIX = (LUA + "[autosave allow=1]\n[var name=g.flag data=7]\n[var name=s.vol data=second]\n"
          "[calllua function=fill prefix=slot.]\n[lyc id=box width=64 height=64 color=FFFF0000]\n[flip]\n")
GLOBALS_FAIL = "[calllua function=fill prefix=g.]\n"
# Waits at [stop] for the desktop's request or the close button.
AT_STOP = PREFIX + "[debugprint data=readymark]\n[stop]\n"
# Ends by [exit] once the test puts the file "go" into the save folder.
EXIT_ON_GO = (PREFIX + "[var name=t.go data=0]\n[debugprint data=readymark]\n[loop estimate=$t.go==0]\n"
              "[var name=t.go system=file_exists file=go save=1]\n[wait time=20]\n[/loop]\n[exit]\n")


def make_failing_game(script):
    """The game folder and its save folder."""
    game = make_game({"system.ini": INI, "main.iet": script})
    save = os.path.join(game, "save")
    os.makedirs(save)
    return game, save


def start(game, display_name):
    """The engine on the display, its files limited, message boxes allowed."""
    # The GL driver's shader cache, made anew in the game folder, is written past the limit too.
    env = headless_env(SDL_VIDEODRIVER="x11", DISPLAY=display_name, VELMORA_NO_MESSAGE_BOXES="",
                       XDG_CACHE_HOME=os.path.join(game, "cache"))
    return Running(["-game", game], env=env, prefix=("prlimit", f"--fsize={LIMIT}", "--"))


@contextlib.contextmanager
def failing_game_on_x(name, script, wait_window=True):
    """The game of the script started on an X server of its own, once it is on the screen: yields (server,
    engine, screen, window, save), or None when no X server could be started. The engine, the game and the
    server go when the block ends."""
    server, display_name = start_x_server()
    if server is None:
        yield None
        return
    game, save = make_failing_game(script)
    engine = None
    try:
        engine = start(game, display_name)
        log = engine.read_log_until("readymark", 120)
        check("readymark" in log, f"{name}: the game is on the screen ({log[-1500:]!r})")
        os.environ["DISPLAY"] = display_name
        screen = Screen()
        window = screen.wait_window(320, 240, 60) if wait_window else 0
        check(window != 0 or not wait_window, f"{name}: the game's window is on the screen")
        yield server, engine, screen, window, save
    finally:
        if engine is not None and engine.process.poll() is None:
            os.killpg(engine.process.pid, signal.SIGKILL)
            engine.process.wait()
        stop_x_server(server)
        remove(game)


def finish_unless_skipped(skipped):
    """Exits with 77 (skipped) when no run had an X server, else as the checks say."""
    if skipped:
        print("skipped: no X server could be started")
        sys.exit(77)
    finish()


# The system calls in which the engine's main thread waits: the frame limiter's sleep between frames, and a
# wait for the X server's answer (to a drawing that is presented).
SLEEPS, X_WAITS = {"x86_64": ({35, 230}, {7, 271}), "aarch64": ({101, 115}, {73})}.get(platform.machine(),
                                                                                      (set(), set()))


def main_thread_call(pid):
    """The number of the system call the process's main thread waits in, or None while it runs."""
    try:
        with open(f"/proc/{pid}/syscall") as f:
            first = f.read().split()[0]
    except (OSError, IndexError):
        return None
    return int(first) if first.isdigit() else None


def stop_idle(server, pid, seconds=120):
    """Stops the X server (SIGSTOP) at a moment when the engine has nothing left to draw: its main thread goes
    on from frame to frame with the server stopped, instead of waiting for the server's answer to a picture it
    presents (which only the watchdog would end). The server goes on again and is stopped anew while the engine
    is caught so. False when no such moment came within the time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        server.send_signal(signal.SIGSTOP)
        sleeps = 0
        waiting_since = None
        look_until = time.monotonic() + 5
        while time.monotonic() < look_until:
            call = main_thread_call(pid)
            if call in SLEEPS:
                sleeps += 1
                waiting_since = None
                if sleeps >= 5:
                    return True
            elif call in X_WAITS:
                waiting_since = waiting_since or time.monotonic()
                if time.monotonic() - waiting_since > 0.5:
                    break
            time.sleep(0.03)
        server.send_signal(signal.SIGCONT)
        time.sleep(0.3)
    return False


def go(save):
    open(os.path.join(save, "go"), "w").close()


class Screen(Desktop):
    """The test's X display, with no window manager: the engine's windows by their titles, and the close
    button."""

    def box(self):
        """The end's error box on the screen, or 0."""
        return next((w for w, _, _ in self.viewable() if self.name(w) == CAPTION), 0)

    def wait_box(self, seconds, running):
        """The box once it shows within the time (0 when it does not, or when running() turns false)."""
        deadline = time.monotonic() + seconds
        box = self.box()
        while not box and time.monotonic() < deadline and running():
            time.sleep(0.05)
            box = self.box()
        return box


