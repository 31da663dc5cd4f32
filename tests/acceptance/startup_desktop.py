"""Start-up failures on a desktop (openbox on a virtual X screen of 1280 x 720, run by CTest under
xvfb-run), in a locale without Japanese (C.UTF-8):

- a game without its boot script shows the start-up report in a box of its own, titled "起動エラー", with
  the game's empty window out of the way; the report also reaches standard error; the box closes with
  Enter, or when the process is asked to end, and the process exits with 1 either way;
- a software-rendered game as large as the screen does not fit once the window manager frames it: it is
  refused with the desktop-resolution message alone (its boot script was never read, so no report blames
  it), instead of starting partly off the screen.

Exits with 77 (skipped) only when openbox or the X server cannot be started."""
import os
import signal
import subprocess
import threading
import time

from harness import ENGINE, START_SLOWDOWN, check, finish, headless_env, make_game, remove
from openbox_desktop import SCREEN, ini, settled, start_desktop, stop_desktop, wait_for

REPORT = "起動スクリプトの読み込みに失敗しました。"
TOO_SMALL = "デスクトップ解像度が不足しているため起動できません。"


class Started:
    """The engine with its standard error collected."""

    def __init__(self, folder, args=(), **env):
        self.err = b""
        self.process = subprocess.Popen([ENGINE, "-game", folder] + list(args), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE,
                                        env=headless_env(SDL_VIDEODRIVER="x11", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                                                         **env))
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for chunk in iter(lambda: self.process.stderr.read1(4096), b""):
            self.err += chunk

    def text(self):
        return self.err.decode("utf-8", "replace")

    def ended(self, seconds):
        """The exit code once it ended within the time, else None."""
        try:
            code = self.process.wait(timeout=seconds * START_SLOWDOWN)
        except subprocess.TimeoutExpired:
            return None
        self.reader.join(timeout=5)
        return code

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def ink(shot, box, test):
    return shot.count(box, test, step=1)


def managed(pid):
    """The windows of the process that the window manager manages (mapped ones)."""
    return [w for w in desktop.cardinals(desktop.root, "_NET_CLIENT_LIST")
            if desktop.cardinals(w, "_NET_WM_PID") == [pid]]


def box_of(pid):
    return next((w for w in managed(pid) if desktop.name(w) == "起動エラー"), 0)


desktop, manager = start_desktop()
games = []
try:
    folder = make_game({"system.ini": ini(640, 360)})
    games.append(folder)
    for ending in ("Enter", "SIGTERM"):
        game = Started(folder)
        box = wait_for(lambda: box_of(game.process.pid), 20)
        check(box, f"{ending}: a box titled in Japanese shows the failure "
                   f"({[desktop.name(w) for w in managed(game.process.pid)]}, {game.text()!r})")
        if box:
            x, y, width, height, viewable = settled(desktop, box, 0.5)
            check(viewable and managed(game.process.pid) == [box],
                  f"{ending}: only the box shows, not the game's empty window: "
                  f"{[desktop.geometry(w) for w in managed(game.process.pid)]}")
            shot = desktop.shot(*SCREEN)
            area = (max(x, 0), max(y, 0), min(x + width, SCREEN[0]), min(y + height, SCREEN[1]))
            dark = ink(shot, area, lambda p: max(p) < 90)
            red = ink(shot, area, lambda p: p[0] > 150 and p[1] < 80 and p[2] < 80)
            light = ink(shot, area, lambda p: min(p) > 200)
            check(dark > 400 and red > 200 and light > width * height // 2,
                  f"{ending}: the box shows its text and error badge on a light ground "
                  f"(dark {dark}, red {red}, light {light})")
            check(REPORT in game.text(), f"{ending}: the report reaches standard error: {game.text()!r}")
            check(game.process.poll() is None, f"{ending}: the box waits for the player")
            if ending == "Enter":
                desktop.focus(box)
                desktop.key("Return")
            else:
                game.process.send_signal(signal.SIGTERM)
        code = game.ended(10)
        check(code == 1, f"{ending}: the process exits with 1 once the box is closed (got {code})")
        game.kill()

    # Where no box can be seen (the virtual display of "make run"), nothing waits.
    game = Started(folder, VELMORA_NO_MESSAGE_BOXES="1")
    code = game.ended(30)
    check(code == 1 and REPORT in game.text(), f"without boxes the report goes to standard error only ({code})")
    game.kill()

    # A software-rendered game the size of the screen does not fit with its frame: refused.
    folder = make_game({"system.ini": ini(*SCREEN), "main.iet": "[debugprint data=ready]\n[stop]\n"})
    games.append(folder)
    game = Started(folder, ["-fsr"], VELMORA_NO_MESSAGE_BOXES="1")
    code = game.ended(30)
    window = desktop.client_of(game.process.pid) if code is None else 0
    check(code == 1, f"the screen-sized -fsr game is refused (exit {code}, geometry "
                     f"{window and desktop.geometry(window)}, frame {window and desktop.frame(window)})")
    text = game.text()
    check(TOO_SMALL in text and REPORT not in text,
          f"the desktop-resolution message, and no start-up report blaming the boot script: {text!r}")
    check("ready" not in text.replace("[debugprint data=ready]", ""), "the refused game did not run")
    game.kill()

    # One that fits with its frame starts, frame and all on the screen.
    folder = make_game({"system.ini": ini(1000, 600), "main.iet": "[debugprint data=ready]\n[stop]\n"})
    games.append(folder)
    game = Started(folder, ["-fsr"])
    window = wait_for(lambda: desktop.client_of(game.process.pid), 20)
    frame = window and wait_for(lambda: desktop.frame(window), 10)
    if window and frame:
        x, y, width, height, _ = settled(desktop, window)
        left, right, top, bottom = frame
        check((width, height) == (1000, 600) and x - left >= 0 and y - top >= 0 and
              x + width + right <= SCREEN[0] and y + height + bottom <= SCREEN[1],
              f"a -fsr game that fits starts whole on the screen: {(x, y, width, height)}, frame {frame}")
    else:
        check(False, f"the -fsr game that fits starts: {game.text()!r}")
    game.process.terminate()
    game.ended(30)
    game.kill()
finally:
    stop_desktop(desktop, manager)
    for folder in games:
        remove(folder)
finish()
