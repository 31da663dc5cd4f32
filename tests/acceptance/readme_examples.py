"""The README's example game, taken from README.md as it is written there (its indented blocks that begin
"; FILE" become the game's files), played by clicks on an X display: its line tag builds the background, its
save and its load with a transition bring the page back, which the screen shows once the load is through.
The same game with the load's "type" taken away shows nothing after the load, and the log warns of it.

Run under xvfb-run with a 640 x 480 screen (CTest does)."""
import os
import re
import shutil
import subprocess
import threading
import time

from harness import ENGINE, SOURCE, START_SLOWDOWN, check, finish, headless_env, make_game
import xdisplay

W, H = 640, 480
BACKGROUND = (0x20, 0x30, 0x50)
# Points of the background that the text never covers, and the text area of the example's "fontdefault".
SKY = [(20, 20), (320, 120), (620, 300)]
TEXT_AREA = (40, 360, 600, 460)
HIDDEN_WARNING = "ロードした場面は裏ページにあり、まだ表示されていません。"


def readme_files():
    """{file name: contents} of the README's example blocks in its section "Writing a game"."""
    with open(os.path.join(SOURCE, "README.md"), encoding="utf-8") as f:
        text = f.read()
    section = text.split("\n## Writing a game\n", 1)[1].split("\n## ", 1)[0]
    files = {}
    for block in re.findall(r"(?:^    .*\n)+", section, re.MULTILINE):
        lines = [line[4:] for line in block.rstrip("\n").split("\n")]
        first = re.match(r"; (\S+\.(?:ini|iet))$", lines[0])
        if first:
            files[first.group(1)] = "\n".join(lines) + "\n"
    return files


def near(a, b, tolerance=12):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


class Game:
    """The engine on a game folder in a window on the X display, its trace read line by line."""

    def __init__(self, folder):
        self.lines = []
        self.seen = 0
        env = headless_env(SDL_VIDEODRIVER="x11", VELMORA_NO_MESSAGE_BOXES="1")
        self.process = subprocess.Popen([ENGINE, "-game", folder], stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, env=env, start_new_session=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for raw in self.process.stderr:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def wait(self, text, seconds=30):
        """The next log line holding text, or None once the time is up (a fail-safe, not a measure)."""
        deadline = time.monotonic() + seconds * START_SLOWDOWN
        while time.monotonic() < deadline:
            for i in range(self.seen, len(self.lines)):
                if text in self.lines[i]:
                    self.seen = i + 1
                    return self.lines[i]
            if self.process.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.05)
        return None

    def logged_since(self, text, start, seconds=30):
        """Whether a log line from index start on holds text, waiting for it as wait does; what later waits
        look for is left as it was (the frame that logs it may come before or after the lines waited for)."""
        deadline = time.monotonic() + seconds * START_SLOWDOWN
        while time.monotonic() < deadline:
            if any(text in line for line in self.lines[start:]):
                return True
            if self.process.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.05)
        return False


def click_until(game, display, text):
    """Clicks the window until the log shows text: a click that comes while the page is still being
    revealed only finishes the reveal, and a busy machine may still be revealing it."""
    deadline = time.monotonic() + 30 * START_SLOWDOWN
    while time.monotonic() < deadline:
        display.click(W // 2, H // 2)
        if game.logged_since(text, game.seen, 2):
            return
        if game.process.poll() is not None:
            return


def screen_until(display, test, seconds=30):
    """Screen captures until one passes test (or the fail-safe's time is up); the last capture."""
    deadline = time.monotonic() + seconds * START_SLOWDOWN
    while True:
        shot = display.shot(W, H)
        if test(shot) or time.monotonic() > deadline:
            return shot
        time.sleep(0.1)


def ink(shot):
    return shot.count(TEXT_AREA, lambda p: min(p) > 170)


def shows_scene(shot):
    return all(near(shot.pixel(x, y), BACKGROUND) for x, y in SKY) and ink(shot) > 50


def black(shot):
    return all(max(shot.pixel(x, y)) < 8 for x, y in SKY) and ink(shot) == 0


def play(what, files, display, with_type):
    folder = make_game(files)
    game = Game(folder)
    try:
        steps = [("the page before the save", "ここでセーブします"), ("the save", "[save file="),
                 ("the page before the load", "クリックするとロードします"), ("the load", "[load file="),
                 ("the loaded game", "ロードしました")]
        load_at = 0
        for number, (step, text) in enumerate(steps):
            line = game.wait(text)
            if text == "[load file=":
                load_at = game.seen - 1
            check(line is not None, f"{what}: {step} ({text!r}); the log's end: {game.lines[-6:]!r}")
            if line is None:
                return
            if number == 0:
                shot = screen_until(display, shows_scene)
                check(shows_scene(shot), f"{what}: the line tag's background and the text before the save "
                      f"({[shot.pixel(x, y) for x, y in SKY]}, ink {ink(shot)})")
            if text in ("ここでセーブします", "クリックするとロードします"):
                # The click that the page waits for, once the wait has begun.
                game.wait("[@]")
                click_until(game, display, steps[number + 1][1])
        if with_type:
            shot = screen_until(display, shows_scene)
            check(shows_scene(shot), f"{what}: after the load the screen shows the page saved, on its background "
                  f"({[shot.pixel(x, y) for x, y in SKY]}, ink {ink(shot)})")
            check(not any(HIDDEN_WARNING in line for line in game.lines), f"{what}: no warning of a hidden scene")
        else:
            check(game.logged_since(HIDDEN_WARNING, load_at), f"{what}: the log warns that the scene stays hidden")
            shot = screen_until(display, black)
            check(black(shot), f"{what}: the window shows nothing ({[shot.pixel(x, y) for x, y in SKY]}, "
                  f"ink {ink(shot)})")
        game.wait("[@]")
        click_until(game, display, "[exit]")
        check(game.wait("[exit]") is not None, f"{what}: the click after the load goes on to the end")
    finally:
        try:
            code = game.process.wait(timeout=30 * START_SLOWDOWN)
        except subprocess.TimeoutExpired:
            os.killpg(game.process.pid, 9)
            code = game.process.wait()
        check(code == 0, f"{what}: the game ends with exit code 0 (got {code}); the log's end: {game.lines[-6:]!r}")
        shutil.rmtree(folder, ignore_errors=True)


files = readme_files()
check(sorted(files) == ["main.iet", "system.ini", "tag.ini"], f"the README's example files: {sorted(files)}")
check("type=" in files.get("main.iet", ""), "the README's load has a transition")
display = xdisplay.Display()
play("the README's game", files, display, True)
untyped = dict(files, **{"main.iet": re.sub(r"(\[load file=\S+) type=[^\]]*\]", r"\1]", files.get("main.iet", ""))})
check(untyped["main.iet"] != files.get("main.iet"), "the variant's load has no type")
play("the README's game with a load without type", untyped, display, False)
display.close()
finish()
