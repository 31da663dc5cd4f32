"""The sample game played through by a player on an X display, once with each renderer: the title screen,
the music volume slider in the settings, a new game with its first page, the player's name typed into the
dialog, a choice between two bars (each lit steadily while the pointer is anywhere on its row, blanks too),
hidden with the message window by the hide key and brought back by a click that takes no choice, silent
under the backlog and under the game menu, saved from the game menu on its page, the other way taken by a
click on its leading blank to the bus's first page, and the game loaded back onto the choice with its
choices answering, one of them clicked, the game menu (right button or Escape) with a save into a slot, its
settings, load menu and backlog, the movie, the ending, the return to the title, the load of the slot back
onto the page it was saved on, the game menu's way back to the title, and the end of the game from the
title's quit button with exit code 0. Then the game starts again: the slot saved on the choice's page
(whose picture shows no choice lit) brings it back with its choices lighting under the pointer, the A key
starts automatic mode, which reads the rest of the story to the title with no click, and the window's close
button ends the game with exit code 0. Every menu, the title's too, closes with the right button and with
Escape. What a player sees is checked by pixels along the way: the glow of a button under the pointer (on
the title, in the game menu and on the slots), the light of a choice under the pointer, ruby readable over
its text, the click-wait glyphs, the menus standing clear of the page's text, their panels hiding the words
of the picture behind them (the title's logo, the station's sign), the name dialog's title clear of the ends
of its bar, the English line as clear over the bus's red seats as the Japanese line above it, the slots'
pictures, their words when saved or empty (clear of the panel's border), the backlog's words on how to page
and close it, and a movie that hands over to the next scene without the one before it. Input goes through
X (the XTest extension) into SDL's event loop, what is shown is read back from the screen, and SDL's "disk"
audio driver writes what the engine plays to a file.

A fourth run plays with a save folder that has no room (no file may grow past a few kilobytes): a save into
slot 1 from the game menu says that the slot was not saved, and the game still ends with exit code 0.

A fifth run saves while a line still comes in: Enter at the first page's click wait, the right button 50 ms
later, while the next line's characters still fade in, and a save into slot 1 from the game menu. The slot's
picture shows the page as the slot's load brings it back: the same as the picture of a save made once the
loaded page has come in whole.

Run under xvfb-run with a 1280 x 720 screen (CTest does). "-fast 1" makes the game's waits and movements
shorter; it shows the same pictures. VELMORA_DEMO_SHOT names a PNG file that gets a half-size picture of the
station's first page (the README's picture)."""
import functools
import os
import re
import resource
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

from harness import ENGINE, SOURCE, START_SLOWDOWN, check, finish, headless_env
from openbox_desktop import Desktop
from pngs import read_png, read_png_file

W, H = 1280, 720
GAME = os.path.join(SOURCE, "examples", "demo")
# Where the player clicks to go on: the sky, clear of links, buttons and menus.
ON = (640, 90)
# The message area of the message window (the "fontdefault" of main.iet) and the window itself.
TEXT_AREA = (90, 496, 1190, 696)
WINDOW_BOX = (40, 480, 1240, 710)
# Button centres: the title's buttons, the settings' back button and slider, the slot menu's slots and back
# button.
START, LOAD, SETTINGS, QUIT = (640, 390), (640, 470), (640, 550), (640, 630)
SETTINGS_BACK = (640, 390)
SLIDER_X, SLIDER_Y, SLIDER_TRACK = 440, 220, 400 - 24
SLOT1, SLOT2, SLOT3 = (590, 145), (590, 245), (590, 345)
# The slot menu (menus.iet): its panel, each slot's small picture, the line with the time of its save and
# the line under it that says what happened to the slot.
SLOT_PANEL = (190, 20, 1090, 460)
SLOT_PICTURE = [(230, 100 * n, 390, 100 * n + 90) for n in (1, 2, 3)]
SLOT_TIME = [(790, 100 * n + 12, 1080, 100 * n + 42) for n in (1, 2, 3)]
SLOT_NOTE = [(790, 100 * n + 44, 1080, 100 * n + 74) for n in (1, 2, 3)]
# The game menu (rclick.iet): its panel and its buttons in two columns.
MENU_PANEL = (190, 20, 1090, 370)
MENU_SAVE, MENU_LOAD, MENU_BACKLOG = (430, 140), (430, 220), (430, 300)
MENU_SETTINGS, MENU_TITLE, MENU_BACK = (850, 140), (850, 220), (850, 300)
# A point of the game menu's panel below its buttons, and one below that panel where the panels of the slot
# menu and of the settings lie.
IN_MENU, BELOW_MENU = (640, 350), (960, 430)
PANEL = (16, 24, 56)
# Where each menu's panel lies, and the boxes of what is drawn over it (with the pointer on none of its
# buttons): the buttons of 360 x 60, the slider, the slots' pictures and the words beside them.
SETTINGS_PANEL_AT, SLOT_PANEL_AT, MENU_PANEL_AT = (280, 20), (190, 20), (190, 20)
OVER_SETTINGS = [(SLIDER_X, SLIDER_Y, SLIDER_X + 400, SLIDER_Y + 24), (460, 360, 820, 420)]
OVER_SLOTS = SLOT_PICTURE + SLOT_TIME + SLOT_NOTE + [(410, 100 * n + 15, 770, 100 * n + 75) for n in (1, 2, 3)] + [
    (460, 390, 820, 450)]
OVER_MENU = [(left, top, left + 360, top + 60) for left in (250, 670) for top in (110, 190, 270)]
# The caption bar of the name dialog.
DIALOG_CAPTION = (0x2B, 0x4F, 0x81)
# Words of the pictures behind the menus: the title's logo, and the sign over the station's platform.
LOGO, STATION_SIGN = (380, 110, 900, 280), (500, 160, 780, 210)
# The click-wait glyphs' colour (tools/make-demo-assets) and the halo of a title button under the pointer.
GLYPH = (255, 208, 96)
# The choices' colours (story.iet).
STATION_COLOUR, BUS_COLOUR = (0xFF, 0xE0, 0x80), (0x90, 0xD0, 0xFF)
# The column of the left edge of each choice's bar (macro.iet's "choice"), left of the text area, and the
# edge of a lit bar (tools/make-demo-assets). How much a choice's row changes when it lights up, at least:
# the mean of its pixels' channels, over the whole row.
BAR_LEFT, LIT_EDGE, LIT = 70, (255, 170, 60), 25
# The words on the backlog's sheet that say how to page and close it, between the pictures and the text.
BACKLOG_HINT, HINT_BAND = (150, 160, 190), (0, 425, W, 480)
# Points on the backgrounds that nothing covers in the scenes checked: the sky.
SKY = [(30, 20), (640, 40), (1250, 60)]
# Inside the characters' faces (story.iet places their pictures' corners at 180,130 and 780,130).
MINA_FACE, SORA_FACE = (180 + 160, 130 + 145), (780 + 160, 130 + 145)
FACE = (252, 228, 208)


@functools.lru_cache
def picture_rows(name, rows):
    """The first rows of one of the game's pictures."""
    with open(os.path.join(GAME, "image", name), "rb") as f:
        width, height, pixels = read_png(f.read(), rows)
    return pixels


def ogg_frames(path):
    """The length of an Ogg Vorbis file in sample frames: the granule position of its last page."""
    with open(path, "rb") as f:
        data = f.read()
    last = data.rfind(b"OggS")
    return struct.unpack("<q", data[last + 6:last + 14])[0]


def near(a, b, tolerance=12):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


def ink(shot):
    """Pixels of text in the message area: bright against the dark window."""
    return shot.count(TEXT_AREA, lambda p: max(p) > 170)


def is_glyph(p):
    return near(p, GLYPH, 40) and p[0] - p[2] > 100


def is_text(p):
    """Text in the window: bright and not the glyph's warm colour."""
    return max(p) > 170 and not is_glyph(p)


def ink_runs(shot, box):
    """The runs of rows of box that hold text, top to bottom, as (first row, last row)."""
    left, top, right, bottom = box
    runs = []
    for y in range(top, bottom):
        if any(is_text(shot.pixel(x, y)) for x in range(left, right)):
            if runs and runs[-1][1] == y - 1:
                runs[-1] = (runs[-1][0], y)
            else:
                runs.append((y, y))
    return runs


def same_rows(a, b):
    """Two lists of ink runs that match within a pixel."""
    return len(a) == len(b) and all(abs(p - q) <= 1 for r, t in zip(a, b) for p, q in zip(r, t))


def shows_through(shot, behind, panel, at, box, over):
    """How much of the words of a picture behind a menu shows through the menu's panel: of the pixels of box
    where the picture behind has its bright words, the panel's picture its plain colour and nothing of the
    menu lies over it (the boxes of over), (how many there are, how many are not the panel's colour)."""
    behind_rows, panel_rows = picture_rows(behind, H), picture_rows(panel, H)
    left, top = at
    looked = shown = 0
    for y in range(box[1], box[3]):
        for x in range(box[0], box[2]):
            if min(behind_rows[y][x]) < 190 or any(a <= x < c and b <= y < d for a, b, c, d in over):
                continue
            if not (0 <= y - top < len(panel_rows) and 0 <= x - left < len(panel_rows[0])) or \
                    panel_rows[y - top][x - left] != PANEL:
                continue
            looked += 1
            shown += not near(shot.pixel(x, y), PANEL, 8)
    return looked, shown


def luminance(p):
    """The relative luminance of an sRGB colour, 0 to 1."""
    def linear(c):
        c /= 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    return 0.2126 * linear(p[0]) + 0.7152 * linear(p[1]) + 0.0722 * linear(p[2])


def line_contrast(shot, rows):
    """How well a line of text stands out from what lies right around its letters: the contrast ratio (as
    accessibility guidelines measure it) of the mean luminance of its bright letter pixels with that of the
    dark pixels two pixels beside them. rows: the line's first and last row in the message area."""
    letters, around = [], []
    for y in range(rows[0], rows[1] + 1):
        for x in range(TEXT_AREA[0], TEXT_AREA[2]):
            p = shot.pixel(x, y)
            if is_glyph(p) or luminance(p) < 0.5:
                continue
            letters.append(luminance(p))
            for i, j in ((x - 2, y), (x + 2, y), (x, y - 2), (x, y + 2)):
                near_by = luminance(shot.pixel(i, j))
                if near_by < 0.2:
                    around.append(near_by)
    if not letters or not around:
        return 0.0
    return (sum(letters) / len(letters) + 0.05) / (sum(around) / len(around) + 0.05)


def dialog_title(shot):
    """The text dialog's caption bar and where its title's ink lies in it: (bar's first column, its last, the
    ink's first column, its last), or None while no dialog shows."""
    rows = [y for y in range(H) if shot.count((W // 2 - 100, y, W // 2 + 100, y + 1),
                                              lambda p: near(p, DIALOG_CAPTION, 8), step=4) > 10]
    if not rows:
        return None
    bar = [x for x in range(W) if near(shot.pixel(x, rows[0]), DIALOG_CAPTION, 8)]
    ink = [x for x in range(bar[0], bar[-1] + 1) if any(max(shot.pixel(x, y)) > 170 for y in rows)]
    return (bar[0], bar[-1], ink[0], ink[-1]) if ink else None


def lit_in_picture(path, point):
    """How many pixels of a slot's small picture of the screen, along the row of the choice at point, have the
    warm colour of a lit bar; None without the picture."""
    if not os.path.exists(path):
        return None
    width, height, rows = read_png_file(path)
    row = rows[point[1] * height // H]
    return sum(1 for x in range(TEXT_AREA[0] * width // W, TEXT_AREA[2] * width // W)
               if row[x][0] > 80 and row[x][0] - row[x][2] > 60)


def glow(shot, button):
    """Pixels of the warm halo in the strip above a button (360 pixels wide) under the pointer."""
    x, y = button
    return shot.count((x - 170, y - 44, x + 170, y - 31), lambda p: p[0] > 110 and p[0] - p[2] > 40, step=1)


class Game:
    """The engine running the sample game, with its trace read as it comes."""

    def __init__(self, folder, audio, renderer_args, file_limit=None):
        self.lines = []
        self.seen = 0
        self.folder = folder
        self.audio = audio
        env = headless_env(SDL_VIDEODRIVER="x11", SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=audio)
        limit = None
        if file_limit is not None:
            # No file of the process may grow past the limit: its saves fail as on a full disk. The sound goes
            # nowhere (its recording would pass the limit too), and the box that tells the player of the
            # failed save is left out: the menu's own words are what is looked at.
            env.update(SDL_AUDIODRIVER="dummy", VELMORA_NO_MESSAGE_BOXES="1")

            def limit():
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
        self.start = functools.partial(
            subprocess.Popen, [ENGINE, "-game", folder, "-fast", "1"] + renderer_args, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, env=env, preexec_fn=limit, start_new_session=True)
        self.launch()

    def launch(self):
        self.process = self.start()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def restart(self):
        """Waits for the game's end and starts it again on the same folder, its trace going on in lines;
        returns the exit code of the run that ended (None when it had to be killed)."""
        try:
            code = self.process.wait(timeout=30 * START_SLOWDOWN)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, 9)
            self.process.wait()
            code = None
        self.reader.join()
        self.launch()
        return code

    def read(self):
        for raw in self.process.stderr:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def wait(self, text, seconds=20, act=None):
        """Waits for a trace line holding text after the last one found; act() runs every half second
        meanwhile (the player clicking on). Returns the line, or None after the time."""
        deadline = time.monotonic() + seconds * START_SLOWDOWN / 2
        next_act = time.monotonic() + 0.5
        while time.monotonic() < deadline:
            for i in range(self.seen, len(self.lines)):
                # The game's own words, not the trace of the tag that says them.
                if text in self.lines[i] and "[debugprint" not in self.lines[i]:
                    self.seen = i + 1
                    return self.lines[i]
            if self.process.poll() is not None and not self.reader.is_alive():
                break
            if act is not None and time.monotonic() >= next_act:
                act()
                next_act = time.monotonic() + 0.5
            time.sleep(0.05)
        return None

    def poll(self, text):
        """The next trace line holding text if it has come, without waiting."""
        for i in range(self.seen, len(self.lines)):
            if text in self.lines[i] and "[debugprint" not in self.lines[i]:
                self.seen = i + 1
                return self.lines[i]
        return None

    def audio_mark(self):
        """How many sample frames the sound output has written so far."""
        return os.path.getsize(self.audio) // 4 if os.path.exists(self.audio) else 0

    def loudness(self, start, end):
        """The largest sample between two marks."""
        with open(self.audio, "rb") as f:
            f.seek(start * 4)
            data = f.read(max(0, end - start) * 4)
        samples = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])
        return max((abs(s) for s in samples), default=0)


# What a load says of a block of the slot that it does not bring back.
REFUSED = "セーブデータ内のタグは実行できないため読み込みませんでした。"
# What the engine says about a tag, after the tag's trace; the switch of the message layer is news.
MESSAGE = re.compile(r"^\s*\S+\.iet\(-?\d+\): \[.*\] (\S.*)$")
ALLOWED_MESSAGES = {"メッセージレイヤーが msg に変更されました。", "メッセージレイヤーが uitext に変更されました。"}


class Stuck(Exception):
    pass


def expect(game, what, text, **kwargs):
    """The trace line holding text; a game that does not get there ends this play-through."""
    line = game.wait(text, **kwargs)
    check(line is not None, f"{what}: the trace shows {text!r}; its end: {game.lines[-8:]!r}")
    if line is None:
        raise Stuck()
    return line


def play(renderer, renderer_args, shot_path, packed=False, full=False, picture=False):
    folder = tempfile.mkdtemp(prefix="velmora_demo_")
    if packed:
        # As `make run-pack` packs it: the index scrambled, the sounds, voices and movie in a companion.
        game_folder = os.path.join(folder, "root.pfs")
        subprocess.run([os.path.join(SOURCE, "tools", "pack-game"), "--version", "9", "--companion",
                        "sound,voice,movie", game_folder, GAME], check=True)
    else:
        game_folder = os.path.join(folder, "demo")
        shutil.copytree(GAME, game_folder, ignore=shutil.ignore_patterns("save"))
    audio = os.path.join(folder, "audio.raw")
    display = Desktop()
    game = Game(game_folder, audio, renderer_args, file_limit=FULL_SAVE_LIMIT if full else None)
    played = False
    # In a save folder without room the slot's picture cannot be written either, and "savess" says so.
    allowed = ALLOWED_MESSAGES | ({"スクリーンショットを書き込めませんでした。 file:thumb1.png"} if full else set())
    try:
        if full:
            run_full(renderer, game, display, allowed)
        elif picture:
            run_picture(renderer, game, display)
        else:
            (run_packed if packed else run)(renderer, game, display, shot_path)
        played = True
    except Stuck:
        pass
    finally:
        try:
            code = game.process.wait(timeout=30 * START_SLOWDOWN if played else 1)
        except subprocess.TimeoutExpired:
            os.killpg(game.process.pid, 9)
            code = game.process.wait()
        check(code == 0, f"{renderer}: the game ends with exit code 0 (got {code}); trace end: {game.lines[-5:]!r}")
        messages = [m.group(1) for m in map(MESSAGE.match, game.lines) if m]
        unexpected = [text for text in messages if text not in allowed]
        check(not unexpected, f"{renderer}: the script runs without a complaint: {unexpected[:5]!r}")
        # Nor does the engine miss a layer the script named, in a tag or elsewhere (the layers a view fades).
        missing = [line.strip() for line in game.lines if "レイヤーが見つかりません" in line]
        check(not missing, f"{renderer}: every layer the game names is there: {missing[:5]!r}")
        if os.environ.get("VELMORA_DEMO_DEBUG"):
            with open(os.path.join(os.environ["VELMORA_DEMO_DEBUG"], f"{renderer}.trace"), "w") as f:
                f.write("\n".join(game.lines))
        display.close()
        shutil.rmtree(folder, ignore_errors=True)


class Eyes:
    """What a player sees and hears of the running game, looked at again while a busy machine is late."""

    def __init__(self, renderer, game, display, allowed=ALLOWED_MESSAGES):
        self.renderer = renderer
        self.game = game
        self.display = display
        # What the engine may say about the script's tags.
        self.allowed = allowed

    def look(self, what, settle=1.0):
        time.sleep(settle)
        shot = self.display.shot(W, H)
        messages = [m.group(1) for m in map(MESSAGE.match, self.game.lines) if m]
        unexpected = [text for text in messages if text not in self.allowed]
        check(not unexpected, f"{self.renderer}: the script runs without a complaint: {unexpected[:5]!r}")
        if os.environ.get("VELMORA_DEMO_DEBUG"):
            with open(os.path.join(os.environ["VELMORA_DEMO_DEBUG"], f"{self.renderer} {what}.png"), "wb") as f:
                f.write(shot.png())
        return shot

    def screen(self, what, settle, *checks):
        """The screen once every check holds: (condition, message) pairs, each a function of a shot. A busy
        machine draws late, so the screen is looked at again until they hold or the time is up; the last look
        is the one checked and returned."""
        shot = self.look(what, settle)
        deadline = time.monotonic() + 10 * START_SLOWDOWN
        while not all(holds(shot) for holds, _ in checks) and time.monotonic() < deadline:
            shot = self.look(what, 0.1)
        for holds, message in checks:
            check(holds(shot), f"{self.renderer} {message(shot)}")
        return shot

    def sound_since(self, start, ready):
        """The peak of the sound from start to now, once ready(peak) holds or the time is up: a busy machine
        writes its sound late."""
        deadline = time.monotonic() + 10 * START_SLOWDOWN
        peak = self.game.loudness(start, self.game.audio_mark())
        while not ready(peak) and time.monotonic() < deadline:
            time.sleep(0.2)
            peak = self.game.loudness(start, self.game.audio_mark())
        return peak

    def sound_over(self, span, ready):
        """Where a stretch of span seconds of sound began and its peak: the first stretch for which
        ready(start, peak) holds, or the last one once the time is up."""
        deadline = time.monotonic() + 10 * START_SLOWDOWN
        while True:
            start = self.game.audio_mark()
            time.sleep(span)
            peak = self.game.loudness(start, self.game.audio_mark())
            if ready(start, peak) or time.monotonic() >= deadline:
                return start, peak


def run_packed(renderer, game, display, shot_path):
    """The title screen from the pack archives, its music from the companion, and out."""
    title_rows = picture_rows("title.png", H)
    expect(game, f"{renderer} title", "demo: title", seconds=40)
    music_from = game.audio_mark()
    eyes = Eyes(renderer, game, display)
    eyes.screen("title", 1.0, *((lambda shot, x=x, y=y: near(shot.pixel(x, y), title_rows[y][x]),
                                 lambda shot, x=x, y=y: f"title: the title picture at {x},{y}") for x, y in SKY))
    music = eyes.sound_since(music_from, lambda peak: peak > 3000)
    check(music > 3000, f"{renderer} title: the title music plays (peak {music})")
    display.click(*QUIT)
    expect(game, f"{renderer} quit", "demo: quit")


def focus_game_window(renderer, display):
    """The game's window, once it is on the screen, takes the keys; the pointer rests on the sky."""
    window = display.wait_window(W, H, 4)
    check(window != 0, f"{renderer}: the game's window is on the screen")
    display.focus(window)
    display.move(*ON)


def click_through(renderer, game, display, what, *steps):
    """Clicks a player makes one after another, each once the one before has led where it should: (point, the
    trace line it leads to[, the mouse button]). Half a second between them lets the button under the pointer
    take the click."""
    for i, (point, text, *button) in enumerate(steps):
        if i:
            time.sleep(0.5)
        display.click(*point, number=button[0] if button else 1)
        expect(game, f"{renderer} {what}", text, seconds=30)


def start_story(renderer, game, display):
    """From the title to the story's first page, waiting for its click."""
    expect(game, f"{renderer} title", "demo: title", seconds=40)
    focus_game_window(renderer, display)
    time.sleep(0.5)
    click_through(renderer, game, display, "start", (START, "demo: first page"))
    expect(game, f"{renderer} start", "[@]")


def quit_from_story(renderer, game, display):
    """The game menu's way back to the title, and the title's quit button."""
    click_through(renderer, game, display, "to the title", (ON, "demo: game menu", 3), (MENU_TITLE, "demo: title"),
                  (QUIT, "demo: quit"))


# The most bytes a file may hold in the run with a full save folder: the global files fit, a slot does not.
FULL_SAVE_LIMIT = 2048


def run_full(renderer, game, display, allowed):
    """A save into a folder that has no room: the menu says the slot was not saved, and the slot stays empty."""
    start_story(renderer, game, display)
    # The right button opens the game menu once the page waits for a click.
    time.sleep(0.5)
    click_through(renderer, game, display, "save", (ON, "demo: game menu", 3), (MENU_SAVE, "demo: slot menu 1"),
                  (SLOT1, "demo: save failed slot 1"))
    check(any("セーブデータを書き込めませんでした file:slot1.dat" in line for line in game.lines),
          f"{renderer} save: standard error names the slot that was not saved")
    display.move(*ON)
    # The words under slot 1's time in red, not the warm colour of a save; its time still says it is empty.
    def red(shot):
        return shot.count(SLOT_NOTE[0], lambda p: p[0] > 200 and p[1] < 150 and p[2] < 140 and p[0] - p[1] > 90)

    def warm(shot):
        return shot.count(SLOT_NOTE[0], lambda p: p[0] > 200 and p[1] > 170 and p[0] - p[2] > 80)

    Eyes(renderer, game, display, allowed).screen(
        "not saved", 0.3,
        (lambda shot: red(shot) > 20 and warm(shot) == 0,
         lambda shot: f"save: slot 1 says that it was not saved ({red(shot)} red, {warm(shot)} warm)"),
        (lambda shot: shot.count(SLOT_TIME[0], lambda p: max(p) > 150) > 20,
         lambda shot: "save: slot 1 still says it is empty"))
    check(not any("demo: saved slot" in line for line in game.lines), f"{renderer} save: the menu does not say saved")
    # Back to the title through the game menu, and out: the end's own files fit, so it ends with 0.
    quit_from_story(renderer, game, display)


# The message area in a slot's picture (menus.iet: 160 x 90, an eighth of the screen), and how much two
# pictures of the same page may differ there: pixels a channel of which is further apart than PICTURE_NEAR.
PICTURE_TEXT = tuple(v // 8 for v in TEXT_AREA)
PICTURE_NEAR = 48


def picture_text(path):
    """The pixels of the message area of a slot's picture, row by row; None without the picture."""
    if not os.path.exists(path):
        return None
    left, top, right, bottom = PICTURE_TEXT
    _, _, rows = read_png_file(path)
    return [row[left:right] for row in rows[top:bottom]]


def run_picture(renderer, game, display):
    """A save made while a line still comes in: its picture against one of the page its load brings back."""
    eyes = Eyes(renderer, game, display)
    start_story(renderer, game, display)

    def waits(what):
        # The page has come in whole: the click wait shows its glyph.
        eyes.screen(what, 0.3, (lambda shot: shot.find(TEXT_AREA, is_glyph, step=1) is not None,
                                lambda shot: f"{what}: the page waits for the click"))

    def save(what, slot, button):
        click_through(renderer, game, display, what, (ON, "demo: game menu", 3), (MENU_SAVE, "demo: slot menu 1"),
                      (button, f"demo: saved slot {slot}"))
        picture = os.path.join(game.folder, "save", f"thumb{slot}.png")
        if os.environ.get("VELMORA_DEMO_DEBUG") and os.path.exists(picture):
            shutil.copy(picture, os.path.join(os.environ["VELMORA_DEMO_DEBUG"], f"{renderer} {what}.png"))
        return picture_text(picture)

    # Enter turns to the English line, whose characters take two seconds to come in; the right button 50 ms
    # later opens the game menu over them, once the line has begun (its click wait is in the trace).
    waits("first line")
    display.key("Return")
    pressed = time.monotonic()
    expect(game, f"{renderer} second line", "[@]")
    time.sleep(max(0.0, pressed + 0.05 - time.monotonic()))
    saved = save("save while the line comes in", 1, SLOT1)
    # Loaded from the slot menu of the game menu: the page comes back, and once it has come in whole a save
    # into slot 2 pictures it.
    time.sleep(0.5)
    click_through(renderer, game, display, "load", (ON, "demo: game menu", 3), (MENU_LOAD, "demo: slot menu 2"),
                  (SLOT1, "demo: loaded"))
    display.move(*ON)
    waits("after the load")
    shot = eyes.look("after the load", 0)
    english = ink_runs(shot, (TEXT_AREA[0], TEXT_AREA[1] + 60, TEXT_AREA[2], TEXT_AREA[3]))
    check(english, f"{renderer} after the load: the English line shows ({ink_runs(shot, TEXT_AREA)})")
    loaded = save("save after the load", 2, SLOT2)
    if saved is None or loaded is None:
        check(False, f"{renderer}: both slots have their pictures ({saved is not None}, {loaded is not None})")
        raise Stuck()
    inked = sum(1 for row in loaded for p in row if max(p) > 170)
    apart = sum(1 for a, b in zip(saved, loaded) for p, q in zip(a, b)
                if max(abs(x - y) for x, y in zip(p, q)) > PICTURE_NEAR)
    check(inked > 40, f"{renderer}: the picture of the loaded page shows its text ({inked} pixels of ink)")
    check(apart <= inked // 10, f"{renderer}: the picture of the slot saved while the line came in shows the "
          f"page its load brings back ({apart} pixels of its text apart, of {inked} with ink)")
    time.sleep(0.5)
    quit_from_story(renderer, game, display)


def run(renderer, game, display, shot_path):
    def on():
        display.click(*ON)

    eyes = Eyes(renderer, game, display)
    look, screen, sound_since, sound_over = eyes.look, eyes.screen, eyes.sound_since, eyes.sound_over

    title_sky = picture_rows("title.png", H)
    if not expect(game, f"{renderer} title", "demo: title", seconds=40):
        return
    focus_game_window(renderer, display)

    # The title: its picture at the sky points, no message window, the four buttons; its music plays.
    music_from = game.audio_mark()
    title_rows = picture_rows("title.png", H)
    # The title's picture, its buttons and no message window.
    title_checks = [
        *((lambda shot, x=x, y=y: near(shot.pixel(x, y), title_sky[y][x]),
           lambda shot, x=x, y=y: f"title: the title picture at {x},{y}: {shot.pixel(x, y)} against "
                                  f"{title_sky[y][x]}") for x, y in SKY),
        *((lambda shot, x=x, y=y: near(shot.pixel(x, y), title_rows[y][x]),
           lambda shot, x=x, y=y: f"title: no message window at {x},{y}")
          for x, y in ((WINDOW_BOX[0] + 20, WINDOW_BOX[3] - 20), (WINDOW_BOX[2] - 20, WINDOW_BOX[1] + 20))),
        *((lambda shot, x=x, y=y: shot.pixel(x - 150, y) != shot.pixel(x - 150, y - 60) and
           near(shot.pixel(x - 170, y), (30, 50, 100), 40),
           lambda shot, x=x, y=y: f"title: a button at {x},{y}: {shot.pixel(x - 170, y)}")
          for x, y in (START, LOAD, SETTINGS, QUIT))]
    # The buttons answer the pointer: a halo behind the one under it, gone when the pointer leaves.
    screen("title", 1.5, *title_checks,
           (lambda shot: glow(shot, START) == 0,
            lambda shot: f"title: no halo while the pointer is on the sky ({glow(shot, START)})"))
    display.move(*START)
    screen("title hover", 0.3,
           (lambda shot: glow(shot, START) > 200 and glow(shot, LOAD) == 0,
            lambda shot: f"title: the button under the pointer glows ({glow(shot, START)}, {glow(shot, LOAD)})"))
    display.move(*LOAD)
    screen("title hover moved", 0.3,
           (lambda shot: glow(shot, LOAD) > 200 and glow(shot, START) == 0,
            lambda shot: f"title: the halo follows the pointer ({glow(shot, START)}, {glow(shot, LOAD)})"))
    display.move(*ON)
    screen("title hover left", 0.3,
           (lambda shot: glow(shot, LOAD) == 0, lambda shot: f"title: the halo goes with the pointer ({glow(shot, LOAD)})"))
    music = sound_since(music_from, lambda peak: peak > 3000)
    check(music > 3000, f"{renderer} title: the title music plays (peak {music})")

    # Settings: the slider bound to the music's volume, down to nothing and back to half.
    display.click(*SETTINGS)
    expect(game, f"{renderer} settings", "demo: settings")
    time.sleep(0.5)
    knob = (SLIDER_X + SLIDER_TRACK + 12, SLIDER_Y + 12)
    display.drag(knob, (SLIDER_X - 40, knob[1]))
    _, quiet = sound_over(1.5, lambda start, peak: peak < 300)
    check(quiet < 300, f"{renderer} settings: the slider at the left silences the music (peak {quiet})")
    display.drag((SLIDER_X + 12, knob[1]), (SLIDER_X + 12 + SLIDER_TRACK // 2, knob[1]))
    # By now the intro has ended: what plays is the loop part that follows it.
    intro = ogg_frames(os.path.join(GAME, "sound", "title_a.ogg"))
    half_from, half = sound_over(1.5, lambda start, peak: start - music_from > intro and 300 < peak < music)
    check(half_from - music_from > intro, f"{renderer} settings: the intro is over ({half_from - music_from} of "
          f"{intro} frames)")
    check(300 < half < music, f"{renderer} settings: half way the loop part of the music plays softer ({half} "
          f"against {music})")
    display.click(*SETTINGS_BACK)
    line = expect(game, f"{renderer} settings", "demo: music volume")
    if line:
        volume = int(line.rsplit(" ", 1)[1])
        check(450 <= volume <= 550, f"{renderer} settings: the volume follows the knob ({volume})")
    expect(game, f"{renderer} settings", "demo: title")
    time.sleep(0.5)

    # The title's menus close with Escape and with the right button, and its buttons come back.
    display.move(*ON)
    title_buttons = screen("title again", 0.3, *title_checks,
                           (lambda shot: all(glow(shot, button) == 0 for button in (START, LOAD, SETTINGS, QUIT)),
                            lambda shot: "title again: no halo while the pointer is on the sky"))
    # Their panels hide the title's logo behind them: none of it shows between the panel's words.
    for key, button, opened, panel, at, over in (
            ("Escape", LOAD, "demo: slot menu 2", "panel_load.png", SLOT_PANEL_AT, OVER_SLOTS),
            ("right button", SETTINGS, "demo: settings", "panel_settings.png", SETTINGS_PANEL_AT, OVER_SETTINGS)):
        display.click(*button)
        expect(game, f"{renderer} title menu", opened)

        def logo_hidden(shot, panel=panel, at=at, over=over):
            looked, shown = shows_through(shot, "title.png", panel, at, LOGO, over)
            return looked > 1000 and shown == 0

        def logo_message(shot, panel=panel, at=at, over=over, opened=opened):
            looked, shown = shows_through(shot, "title.png", panel, at, LOGO, over)
            return (f"title: the logo does not show through the panel of {opened[6:]} ({shown} of the {looked} "
                    f"pixels of the logo behind it)")

        screen(f"title menu before the {key}", 0.3,
               (lambda shot: near(shot.pixel(*BELOW_MENU), PANEL, 16),
                lambda shot, opened=opened: f"title: {opened[6:]} open ({shot.pixel(*BELOW_MENU)})"),
               (logo_hidden, logo_message))
        if key == "Escape":
            display.key("Escape")
            display.move(*ON)
        else:
            display.click(*ON, number=3)
        expect(game, f"{renderer} title menu", "demo: title")
        screen(f"title after the {key}", 0.3,
               (lambda shot: all(near(shot.pixel(x - 170, y), title_buttons.pixel(x - 170, y))
                                 for x, y in (START, LOAD, SETTINGS, QUIT)),
                lambda shot, key=key, opened=opened: f"title: the {key} closes {opened[6:]} and the buttons are back"))

    # A new game: the street after a rule wipe, the message window with the first page.
    display.click(*START)
    expect(game, f"{renderer} start", "demo: first page", seconds=30)
    street_sky = picture_rows("street.png", 61)
    # Ruby: ゆうがた over 夕方, the page's first word: the ruby's rows of ink at least half as tall as the
    # word's.
    def ruby(shot):
        runs = ink_runs(shot, (TEXT_AREA[0] - 4, TEXT_AREA[1] - 8, TEXT_AREA[0] + 60, TEXT_AREA[1] + 60))
        if len(runs) < 2:
            return 0, 0, runs
        return runs[0][1] - runs[0][0] + 1, runs[1][1] - runs[1][0] + 1, runs

    # The click wait after the first line: the line glyph just after that line's end.
    def first_line_glyph(shot):
        line_glyph = shot.find(TEXT_AREA, is_glyph, step=1)
        first_line = ink_runs(shot, (TEXT_AREA[0], TEXT_AREA[1], TEXT_AREA[2], TEXT_AREA[1] + 60))
        return line_glyph, first_line

    def glyph_after_first_line(shot):
        line_glyph, first_line = first_line_glyph(shot)
        return line_glyph is not None and first_line and first_line[0][0] - 4 <= line_glyph[1] <= first_line[-1][1] + 8

    shot = screen(
        "first page", 1.0,
        *((lambda shot, x=x, y=y: near(shot.pixel(x, y), street_sky[y][x]),
           lambda shot, x=x, y=y: f"first page: the street at {x},{y}: {shot.pixel(x, y)} against "
                                  f"{street_sky[y][x]}") for x, y in SKY),
        (lambda shot: ink(shot) > 400, lambda shot: f"first page: text in the message area ({ink(shot)})"),
        (lambda shot: all(c < 80 for c in shot.pixel(WINDOW_BOX[0] + 20, WINDOW_BOX[3] - 20)),
         lambda shot: f"first page: the message window ({shot.pixel(WINDOW_BOX[0] + 20, WINDOW_BOX[3] - 20)})"),
        (lambda shot: ruby(shot)[0] > 0 and ruby(shot)[0] * 2 >= ruby(shot)[1],
         lambda shot: "first page: the ruby ({} px) at least half as tall as its text ({} px), rows {}".format(*ruby(shot))),
        (glyph_after_first_line,
         lambda shot: "first page: the line glyph at the end of the first line ({}, {})".format(*first_line_glyph(shot))))
    line_glyph = shot.find(TEXT_AREA, is_glyph, step=1)
    glyph_pixels = shot.count(TEXT_AREA, is_glyph, step=1)
    # A click: the English line, and at the end of the page the page glyph, now below the first line.
    display.click(*ON)

    def page_glyph_below(shot):
        page_glyph = shot.find(TEXT_AREA, is_glyph, step=1)
        return page_glyph is not None and line_glyph is not None and page_glyph[1] > line_glyph[1] + 20

    shot = screen("first page, second line", 1.0,
                  (page_glyph_below, lambda shot: f"first page: the page glyph after the page's last line "
                                                  f"({shot.find(TEXT_AREA, is_glyph, step=1)}, {line_glyph})"))
    # Animated: its pixels change from one moment to the next, frame after frame however slowly they come.
    changes = 0
    last = shot.count(TEXT_AREA, is_glyph, step=1)
    deadline = time.monotonic() + 10 * START_SLOWDOWN
    while changes < 2 and time.monotonic() < deadline:
        time.sleep(0.13)
        now = display.shot(W, H).count(TEXT_AREA, is_glyph, step=1)
        changes += now != last
        last = now
    check(changes >= 2 and glyph_pixels > 20, f"{renderer} first page: the glyph moves ({changes} changes)")

    # The backlog: a click turns to the second page (the first is stored), the wheel up opens the backlog
    # over a dark sheet with the first page's text and the message window hidden, Escape closes it.
    expect(game, f"{renderer} second page", "demo: second page", act=on)
    screen("second page", 0.3, (lambda shot: shot.find(TEXT_AREA, is_glyph, step=1) is not None,
                                lambda shot: "second page: the page waits for the click"))
    display.wheel(True)
    screen("backlog", 0.5,
           *((lambda shot, x=x, y=y: sum(shot.pixel(x, y)) < sum(street_sky[y][x]) // 2,
              lambda shot, x=x, y=y: f"backlog: the dark sheet over the street at {x},{y}: {shot.pixel(x, y)}")
             for x, y in SKY),
           (lambda shot: shot.count((0, 0, W, H), lambda p: max(p) > 170) > 400,
            lambda shot: f"backlog: the first page's text shows ({shot.count((0, 0, W, H), lambda p: max(p) > 170)})"),
           (lambda shot: shot.count(HINT_BAND, lambda p: near(p, BACKLOG_HINT, 20)) > 200,
            lambda shot: f"backlog: the sheet says how to page and close it "
                         f"({shot.count(HINT_BAND, lambda p: near(p, BACKLOG_HINT, 20))})"))
    display.key("Escape")
    screen("after the backlog", 0.5,
           *((lambda shot, x=x, y=y: near(shot.pixel(x, y), street_sky[y][x]),
              lambda shot, x=x, y=y: f"after the backlog: the street at {x},{y}") for x, y in SKY),
           (lambda shot: ink(shot) > 400, lambda shot: f"after the backlog: the page's text is back ({ink(shot)})"))

    # The name: the dialog opens after the second page; the field starts with "Haru".
    expect(game, f"{renderer} name", "demo: name dialog", act=on)
    # Its title stands in its bar with room on both sides.
    title = None
    deadline = time.monotonic() + 10 * START_SLOWDOWN
    while title is None and time.monotonic() < deadline:
        title = dialog_title(display.shot(W, H))
        time.sleep(0.05)
    look("name dialog", 0)
    check(title is not None and title[2] - title[0] >= 10 and title[1] - title[3] >= 10,
          f"{renderer} name: the dialog's title keeps 10 pixels from the ends of its bar (bar and title's ink "
          f"from column to column: {title})")
    # The dialog takes no Enter in its first half second.
    time.sleep(0.6)
    for _ in range(4):
        display.key("BackSpace")
    display.type("Aki")
    time.sleep(0.3)
    display.key("Return")
    expect(game, f"{renderer} name", "demo: name Aki")
    voices_from = game.audio_mark()

    def press(what, button):
        """A click on a button once it glows under the pointer, so that it takes the click."""
        display.move(*button)
        screen(f"{what} under the pointer", 0.1,
               (lambda shot: glow(shot, button) > 200,
                lambda shot: f"{what}: the button under the pointer glows ({glow(shot, button)})"))
        display.click(*button)

    def menu_open(what, *checks):
        return screen(what, 0.3,
                      (lambda shot: near(shot.pixel(*IN_MENU), PANEL, 16) and not near(shot.pixel(*BELOW_MENU), PANEL, 16),
                       lambda shot: f"{what}: the game menu's panel ({shot.pixel(*IN_MENU)}, {shot.pixel(*BELOW_MENU)})"),
                      *checks)

    def choices(what):
        """The page of the choice, once its text has come in whole: its two choices, one above the other,
        each on its bar; for each, three places on its row where none of its characters has ink: in its
        leading full-width blank, in the blank after its "◆", and past the end of its words. A choice answers
        the pointer over the whole of its row, not only over its characters' ink."""
        def inked(shot, colour, step=2):
            return [(i, j) for j in range(TEXT_AREA[1], TEXT_AREA[3], step)
                    for i in range(TEXT_AREA[0], TEXT_AREA[2], step) if near(shot.pixel(i, j), colour, 30)]

        last = []

        def settled(shot):
            # Both choices drawn, the first above the second, and neither still coming in since the last look.
            now = [inked(shot, colour) for colour in (STATION_COLOUR, BUS_COLOUR)]
            before = last[:]
            last[:] = now
            return all(now) and max(j for _, j in now[0]) < min(j for _, j in now[1]) and now == before

        shot = screen(what, 1.0, (settled, lambda shot: f"{what}: two choices, one above the other, drawn whole"))
        points = []
        for colour in (STATION_COLOUR, BUS_COLOUR):
            ink = inked(shot, colour, 1)
            if not ink:
                points.append(None)
                continue
            # The "◆" is the first character with ink; the next one begins past the blank after it.
            left = min(i for i, _ in ink)
            diamond = [(i, j) for i, j in ink if i < left + 32]
            right = max(i for i, _ in diamond)
            following = min((i for i, _ in ink if i > right + 1), default=right + 2)
            middle = sum(j for _, j in diamond) // len(diamond)
            points.append((((TEXT_AREA[0] + left) // 2, middle), ((right + following) // 2, middle),
                           (TEXT_AREA[2] - 30, middle)))
        check(all(points), f"{renderer} {what}: the blanks of both choices are found ({points})")
        for blanks in filter(None, points):
            for x, y in blanks:
                check(not any(near(shot.pixel(x + dx, y + dy), colour, 30) for dx in (-2, 0, 2)
                              for dy in (-2, 0, 2) for colour in (STATION_COLOUR, BUS_COLOUR)),
                      f"{renderer} {what}: no ink at {x},{y}")
            check(framed(shot, blanks[0]) and not lit_edge(shot, blanks[0]),
                  f"{renderer} {what}: a bar under the choice at {blanks[0]}, not lit while the pointer is off it "
                  f"({lit_edge(shot, blanks[0])} pixels of a lit edge)")
        return shot, points[0], points[1]

    def page_waits(what, background, seconds=20):
        """The page once it waits for the click: the scene's picture at the sky points, the page glyph, and
        its text (the glyph, which turns, left out) the same from one look to the next: its characters no
        longer fading in."""
        sky = picture_rows(background, 61)
        deadline = time.monotonic() + seconds * START_SLOWDOWN / 2
        last = None
        while time.monotonic() < deadline:
            shot = display.shot(W, H)
            text = ink_runs(shot, TEXT_AREA), shot.count(TEXT_AREA, is_text)
            if all(near(shot.pixel(x, y), sky[y][x]) for x, y in SKY) and \
                    shot.find(TEXT_AREA, is_glyph, step=1) is not None and text == last:
                return look(what, 0)
            last = text
            time.sleep(0.1)
        check(False, f"{renderer} {what}: the page waits for the click")
        return look(what, 0)

    def row_of(point):
        """The row of the choice at point: its line across the message window, its blanks too."""
        return (TEXT_AREA[0] - 12, point[1] - 16, TEXT_AREA[2] + 12, point[1] + 16)

    def change(shot, before, box):
        """How far a look differs from an earlier one over box: the mean of its channels' differences."""
        left, top, right, bottom = box
        total = sum(abs(p - q) for y in range(top, bottom, 2) for x in range(left, right, 3)
                    for p, q in zip(shot.pixel(x, y), before.pixel(x, y)))
        return total / (3 * len(range(top, bottom, 2)) * len(range(left, right, 3)))

    def framed(shot, point):
        """Whether a choice's bar stands on the row of point: the column of its left edge brighter than the
        window on either side of it."""
        rows = [y for y in range(point[1] - 6, point[1] + 6)
                if sum(shot.pixel(BAR_LEFT, y)) > sum(shot.pixel(BAR_LEFT - 4, y)) + 30 and
                sum(shot.pixel(BAR_LEFT, y)) > sum(shot.pixel(BAR_LEFT + 5, y)) + 30]
        return len(rows) >= 10

    def lit_edge(shot, point):
        """How many pixels of the row of point have the colour of a lit bar's edge."""
        return shot.count(row_of(point), lambda p: near(p, LIT_EDGE, 30))

    def lit_under_pointer(what, point, other, dark):
        """With the pointer on point, a blank of a choice, the choice's whole row lights up while the other
        choice's row (at other) stays dark, and it looks the same from one look to the next while the pointer
        stays: a steady light, not a pulse. dark: a look at the page with the pointer off the choices."""
        box = row_of(point)
        display.move(*point)
        lit = screen(f"{what} under the pointer", 0.1,
                     (lambda shot: change(shot, dark, box) >= LIT and change(shot, dark, row_of(other)) <= 1,
                      lambda shot: f"{what}: the choice under the pointer at {point} lights up, the other one "
                                   f"stays dark (their rows changed by {change(shot, dark, box):.1f} and "
                                   f"{change(shot, dark, row_of(other)):.1f})"))
        # The window may still be fading in when the row first reads as lit: the light is taken once two looks
        # in a row agree, and must then hold.
        deadline = time.monotonic() + 10 * START_SLOWDOWN
        while time.monotonic() < deadline:
            settled = look(f"{what} under the pointer, settling", 0.25)
            if change(settled, lit, box) <= 1:
                break
            lit = settled
        later = [change(look(f"{what} under the pointer, later {i}", 0.25), lit, box) for i in range(4)]
        check(max(later) <= 1, f"{renderer} {what}: the choice under the pointer stays lit as it first was "
                               f"(its row changed by {', '.join(f'{c:.1f}' for c in later)})")

    def dark_again(what, points, dark):
        """The choices dark again once the pointer has left them."""
        display.move(*ON)
        screen(f"{what} left", 0.3,
               (lambda shot: all(change(shot, dark, row_of(p)) <= 1 for p in points),
                lambda shot: f"{what}: the light goes with the pointer (the rows still differ by "
                             f"{[round(change(shot, dark, row_of(p)), 1) for p in points]})"))

    def taken():
        """Whether a choice has been taken: the trace of either way's first page."""
        return [line for line in game.lines if ("demo: station" in line or "demo: bus" in line) and
                "[debugprint" not in line]

    # The choice: both characters, the question and two choices in their colours, each on its bar.
    expect(game, f"{renderer} choice", "demo: choice", seconds=40, act=on)
    voices = sound_since(voices_from, lambda peak: peak > 2 * half)
    check(voices > 2 * half, f"{renderer} voices: the voiced lines sound over the music ({voices} against {half})")
    dark, station_choice, bus_choice = choices("choice")
    check(near(dark.pixel(*MINA_FACE), FACE, 30) and near(dark.pixel(*SORA_FACE), FACE, 30),
          f"{renderer} choice: both characters ({dark.pixel(*MINA_FACE)}, {dark.pixel(*SORA_FACE)})")
    if not (station_choice and bus_choice):
        raise Stuck()
    rows = [station_choice[0], bus_choice[0]]
    # The pointer on the leading blank of the first choice lights its row up, steadily; it goes dark again
    # when the pointer leaves.
    lit_under_pointer("choice", station_choice[0], bus_choice[0], dark)
    dark_again("choice", rows, dark)

    # The hide key (space): the message window goes, its words and its choices with it. A click where the
    # first choice stood brings them back without taking it, and the choice under the pointer lights up.
    display.key("space")
    street_rows = picture_rows("street.png", H)
    in_window = [(WINDOW_BOX[0] + 20, 600), (650, WINDOW_BOX[3] - 20), (WINDOW_BOX[2] - 40, WINDOW_BOX[1] + 40)]

    def words(shot):
        return shot.count(TEXT_AREA, lambda p: near(p, STATION_COLOUR, 30) or near(p, BUS_COLOUR, 30))

    screen("choice hidden", 0.3,
           (lambda shot: all(near(shot.pixel(x, y), street_rows[y][x]) for x, y in in_window),
            lambda shot: f"choice hidden: the street where the window was "
                         f"({[shot.pixel(x, y) for x, y in in_window]})"),
           (lambda shot: words(shot) == 0 and not any(framed(shot, p) for p in rows),
            lambda shot: f"choice hidden: the choices' words ({words(shot)}) and bars "
                         f"({[framed(shot, p) for p in rows]}) have gone"))
    display.click(*station_choice[0])
    lit_under_pointer("choice shown again", station_choice[0], bus_choice[0], dark)
    check(not taken(), f"{renderer} choice shown again: the click that brings the window back takes no choice "
                       f"({taken()})")
    dark_again("choice shown again", rows, dark)

    # The backlog over the page of the choice: the choices fade with the window, and a click where one stood
    # does nothing; once Escape has closed the backlog they answer the pointer again.
    display.wheel(True)
    screen("choice backlog", 0.5,
           (lambda shot: all(sum(shot.pixel(x, y)) < sum(street_rows[y][x]) // 2 for x, y in SKY),
            lambda shot: "choice backlog: the dark sheet over the street"),
           (lambda shot: not any(framed(shot, p) for p in rows),
            lambda shot: f"choice backlog: the choices' bars have gone ({[framed(shot, p) for p in rows]})"))
    display.click(*station_choice[0])
    display.key("Escape")
    lit_under_pointer("choice after the backlog", station_choice[0], bus_choice[0], dark)
    check(not taken(), f"{renderer} choice after the backlog: a click on the backlog takes no choice ({taken()})")
    dark_again("choice after the backlog", rows, dark)

    # The game menu, opened by Escape while the second choice is lit under the pointer: the choices neither
    # light up nor answer a click under it; it saves into slot 3, and once it has closed the choices answer
    # again, the second one lit under the pointer as before; clicked on its leading blank, it is taken. The
    # game loaded back from the slot on the bus's page comes back to the choice, no choice lit, with its
    # choices answering the pointer and the click; the first is clicked.
    lit_under_pointer("choice before the menu", bus_choice[0], station_choice[0], dark)
    display.key("Escape")
    expect(game, f"{renderer} choice saved", "demo: game menu")
    display.move(*MENU_SAVE)
    menu_open("game menu at the choice",
              (lambda shot: glow(shot, MENU_SAVE) > 200, lambda shot: "game menu at the choice: its button glows"))
    # The halo leaving the menu's button tells that the move has been seen.
    display.move(*station_choice[0])
    menu_open("game menu over the choice",
              (lambda shot: glow(shot, MENU_SAVE) == 0 and change(shot, dark, row_of(station_choice[0])) <= 1,
               lambda shot: f"game menu over the choice: the choice under the pointer stays dark (halo "
                            f"{glow(shot, MENU_SAVE)}, row changed by "
                            f"{change(shot, dark, row_of(station_choice[0])):.1f})"))
    display.click(*station_choice[0])
    display.click(*MENU_SAVE)
    expect(game, f"{renderer} choice saved", "demo: slot menu 1")
    press("slot 3", SLOT3)
    expect(game, f"{renderer} choice saved", "demo: saved slot 3")
    # The slot's picture shows the page as the slot brings it back, no choice lit, though the second one was
    # lit under the pointer when the menu opened.
    lit = lit_in_picture(os.path.join(game.folder, "save", "thumb3.png"), bus_choice[0])
    check(lit == 0, f"{renderer} choice saved: the slot's picture shows no choice lit ({lit} pixels of a lit "
                    f"bar on the second choice's row)")
    display.click(*ON, number=3)
    expect(game, f"{renderer} choice saved", "demo: game menu")
    # Escape closes the menu with the pointer back on the second choice, on which it was when the menu opened.
    display.move(*bus_choice[0])
    display.key("Escape")
    expect(game, f"{renderer} choice saved", "demo: back to the story")
    check(not taken(), f"{renderer} choice saved: a click on a choice under the game menu takes no choice ({taken()})")
    lit_under_pointer("choice after the menu", bus_choice[0], station_choice[0], dark)
    display.click(*bus_choice[0])
    expect(game, f"{renderer} bus", "demo: bus")
    # The bus's first page: its English line, small and over the red seats, stands out from what lies
    # around its letters nearly as well as the Japanese line above it.
    shot = page_waits("bus", "bus.png")
    runs = ink_runs(shot, TEXT_AREA)
    japanese, english = (line_contrast(shot, runs[-2]), line_contrast(shot, runs[-1])) if len(runs) >= 2 else (0, 0)
    check(english >= 0.9 * japanese > 0, f"{renderer} bus: the English line's letters stand out as clearly "
          f"as the Japanese line's (contrast {english:.1f} against {japanese:.1f}; lines {runs})")
    display.click(*ON, number=3)
    expect(game, f"{renderer} choice loaded", "demo: game menu")
    display.click(*MENU_LOAD)
    expect(game, f"{renderer} choice loaded", "demo: slot menu 2")
    display.click(*SLOT3)
    expect(game, f"{renderer} choice loaded", "demo: loaded")
    dark, station_choice, bus_choice = choices("choice loaded")
    if not (station_choice and bus_choice):
        raise Stuck()
    # Past the end of its words the row answers too; the click on the blank after its "◆" takes it.
    lit_under_pointer("choice loaded", station_choice[2], bus_choice[0], dark)
    display.click(*station_choice[1])
    expect(game, f"{renderer} choice", "demo: station")
    # The station's first page: both characters, ruby over the text and the page glyph at its end (the
    # README's picture).
    shot = page_waits("station", "station.png")
    # The choices went with the page they stood on.
    bars = [framed(shot, p[0]) for p in (station_choice, bus_choice)]
    check(not any(bars), f"{renderer} station: the choices' bars have gone ({bars})")
    if shot_path:
        with open(shot_path, "wb") as f:
            f.write(shot.png(2))

    # The game menu over the station's page: the right button opens it, Escape closes it, and the page waits
    # as it did, its glyph back.
    station = shot
    station_rows = picture_rows("station.png", H)
    saved_text = ink_runs(station, TEXT_AREA)

    def story_again(what, settle=0.3):
        screen(what, settle,
               (lambda shot: near(shot.pixel(*IN_MENU), station_rows[IN_MENU[1]][IN_MENU[0]], 12),
                lambda shot: f"{what}: the menu has gone ({shot.pixel(*IN_MENU)})"),
               (lambda shot: same_rows(ink_runs(shot, TEXT_AREA), saved_text) and
                shot.find(TEXT_AREA, is_glyph, step=1) is not None,
                lambda shot: f"{what}: the page waits as before, with its glyph"))

    display.click(*ON, number=3)
    expect(game, f"{renderer} game menu", "demo: game menu")
    # The menu's panel hides the station's sign behind it, and the page stays readable under it.
    def sign_behind(shot):
        return shows_through(shot, "station.png", "panel_menu.png", MENU_PANEL_AT, STATION_SIGN, OVER_MENU)

    menu_open("game menu",
              (lambda shot: sign_behind(shot)[0] > 100 and sign_behind(shot)[1] == 0,
               lambda shot: "game menu: the station's sign does not show through the panel ({1} of the {0} pixels "
                            "of its words behind it)".format(*sign_behind(shot))),
              (lambda shot: same_rows(ink_runs(shot, TEXT_AREA), saved_text) and ink(shot) > 400,
               lambda shot: "game menu: the page's text under the menu"))
    display.key("Escape")
    expect(game, f"{renderer} game menu", "demo: back to the story")
    story_again("game menu closed by Escape")
    # Escape opens it too, and its buttons glow under the pointer.
    display.key("Escape")
    expect(game, f"{renderer} game menu", "demo: game menu")
    display.move(*MENU_SAVE)
    menu_open("game menu hover",
              (lambda shot: glow(shot, MENU_SAVE) > 200 and glow(shot, MENU_SETTINGS) == 0,
               lambda shot: f"game menu: the button under the pointer glows ({glow(shot, MENU_SAVE)}, "
                            f"{glow(shot, MENU_SETTINGS)})"))

    # Save: the slot menu, clear of the page's text; slot 1.
    display.click(*MENU_SAVE)
    expect(game, f"{renderer} save", "demo: slot menu 1")
    display.move(*SLOT1)
    # The panel stands clear of the page: its rows end above the first row of the page's text, and the
    # text is whole.
    def panel_bottom(shot):
        """The panel's last row: from below its heading down, as long as its right margin shows its colour."""
        def panel_row(y):
            return shot.count((SLOT_PANEL[2] - 88, y, SLOT_PANEL[2] - 4, y + 1), lambda p: near(p, PANEL, 16),
                              step=4) > 15
        if not panel_row(SLOT_PANEL[1] + 80):
            return None
        bottom = SLOT_PANEL[1] + 80
        while bottom + 1 < H and panel_row(bottom + 1):
            bottom += 1
        return bottom

    def page_rows(shot):
        return ink_runs(shot, (TEXT_AREA[0], WINDOW_BOX[1] + 4, TEXT_AREA[2], TEXT_AREA[3]))

    def clear_of_page(shot):
        bottom, rows = panel_bottom(shot), page_rows(shot)
        return bottom is not None and rows and bottom < rows[0][0] and ink(shot) > 400

    screen("slot menu", 0.3,
           (clear_of_page, lambda shot: f"slot menu: the panel (down to row {panel_bottom(shot)}) ends above the "
                                        f"page's text ({page_rows(shot)[:1]}, ink {ink(shot)})"),
           # A new game: every slot empty, shown by the empty frame and its words; nothing said under them yet.
           (lambda shot: all(shot.count(box, lambda p: max(p) > 150) > 20 for box in SLOT_TIME),
            lambda shot: "slot menu: each slot says when it was saved or that it is empty"),
           (lambda shot: all(shot.count(box, lambda p: max(p) > 150) == 0 for box in SLOT_NOTE),
            lambda shot: "slot menu: no slot has news yet"),
           # The slot under the pointer glows, as the title's buttons do.
           (lambda shot: glow(shot, SLOT1) > 200 and glow(shot, SLOT2) == 0,
            lambda shot: f"slot menu: the slot under the pointer glows ({glow(shot, SLOT1)}, {glow(shot, SLOT2)})"))
    display.click(*SLOT1)
    expect(game, f"{renderer} save", "demo: saved slot 1")
    # The save shows: the words under slot 1's time in a warm colour, its time and its picture of the page.
    left, top = SLOT_PICTURE[0][:2]
    def warm_words(shot, box):
        return shot.count(box, lambda p: p[0] > 200 and p[0] - p[2] > 80)

    screen("saved", 0.3,
           (lambda shot: warm_words(shot, SLOT_NOTE[0]) > 20,
            lambda shot: f"save: slot 1 says that it was saved ({warm_words(shot, SLOT_NOTE[0])})"),
           (lambda shot: shot.count(SLOT_TIME[0], lambda p: max(p) > 150) > 20,
            lambda shot: "save: slot 1 tells its time"),
           (lambda shot: near(shot.pixel(left + 80, top + 6), station_rows[2 * 6][2 * 80], 40),
            lambda shot: f"save: slot 1's picture of the station ({shot.pixel(left + 80, top + 6)})"))

    # Each menu opened from the game menu goes back to it with the right button or Escape: the slot menu,
    # the settings, the load menu.
    display.click(*ON, number=3)
    expect(game, f"{renderer} save", "demo: game menu")
    shot = menu_open("back from the slot menu")
    display.click(*MENU_SETTINGS)
    expect(game, f"{renderer} game menu settings", "demo: settings")
    look("game menu settings", 0.8)
    display.key("Escape")
    expect(game, f"{renderer} game menu settings", "demo: music volume")
    expect(game, f"{renderer} game menu settings", "demo: game menu")
    menu_open("back from the settings")
    display.click(*MENU_LOAD)
    expect(game, f"{renderer} game menu load", "demo: slot menu 2")
    look("game menu load", 0.8)
    display.click(*ON, number=3)
    expect(game, f"{renderer} game menu load", "demo: game menu")
    menu_open("back from the load menu")

    # The backlog from the game menu, over the page; Escape closes it and the page waits again.
    display.click(*MENU_BACKLOG)
    expect(game, f"{renderer} game menu backlog", "demo: back to the story")
    station_sky = picture_rows("station.png", 61)
    screen("backlog from the menu", 0.5,
           (lambda shot: all(sum(shot.pixel(x, y)) < sum(station_sky[y][x]) // 2 for x, y in SKY),
            lambda shot: "game menu backlog: the dark sheet over the station"))
    display.key("Escape")
    # The sheet fades out and the message window in, in a second.
    story_again("after the backlog from the menu", 1.0)
    # The right button closes the game menu, and so does its back button.
    display.click(*ON, number=3)
    expect(game, f"{renderer} game menu", "demo: game menu")
    menu_open("game menu by the right button")
    display.click(*ON, number=3)
    expect(game, f"{renderer} game menu", "demo: back to the story")
    story_again("game menu closed by the right button")
    display.key("Escape")
    expect(game, f"{renderer} game menu", "demo: game menu")
    menu_open("game menu again")
    display.click(*MENU_BACK)
    expect(game, f"{renderer} game menu", "demo: back to the story")
    story_again("game menu closed by its button")

    # On to the movie and the ending.
    expect(game, f"{renderer} movie", "demo: movie", act=on)
    # Its frames come once the player has started: the screen is looked at until the town's lights show.
    lights, dark = 0, False
    deadline = time.monotonic() + 10 * START_SLOWDOWN
    while time.monotonic() < deadline:
        shot = look("movie", 0.25)
        lights = shot.count((0, 0, W, H // 2), lambda p: min(p[:2]) > 180, step=4)
        dark = all(max(shot.pixel(x, y)) < 90 for x, y in SKY)
        if lights > 100 and dark:
            break
    check(lights > 100 and dark, f"{renderer} movie: the town's lights ({lights}) under the night sky "
          f"({[shot.pixel(x, y) for x, y in SKY]}) fill the window")
    # From the movie to the scene after it, the screen is watched as closely as it can be read: the
    # station from before the movie never shows again, and the first picture after the movie is the night.
    station_sky = picture_rows("station.png", 61)
    night_sky = picture_rows("night.png", 61)
    watched, old_scene, after = 0, None, None
    ended = None
    while True:
        shot = display.shot(W, H)
        watched += 1
        if old_scene is None and all(near(shot.pixel(x, y), station_sky[y][x], 40) for x, y in SKY):
            old_scene = watched
            look("old scene after the movie", 0)
        if ended is not None and after is None:
            after = shot
        if ended is None and game.poll("demo: after the movie") is not None:
            ended = time.monotonic()
        if ended is not None and time.monotonic() - ended > 1.5:
            break
        if watched > 4000:
            break
    check(ended is not None, f"{renderer} movie: the trace shows the end of the movie")
    check(old_scene is None, f"{renderer} movie: the scene from before the movie does not come back "
          f"(picture {old_scene} of {watched})")
    if after is not None:
        check(all(near(after.pixel(x, y), night_sky[y][x], 30) for x, y in SKY),
              f"{renderer} movie: the night right after the movie ({[after.pixel(x, y) for x, y in SKY]})")
    expect(game, f"{renderer} ending", "demo: the end", seconds=30, act=on)
    screen("ending", 1.0,
           *((lambda shot, x=x, y=y: near(shot.pixel(x, y), night_sky[y][x]),
              lambda shot, x=x, y=y: f"ending: the night at {x},{y}: {shot.pixel(x, y)} against {night_sky[y][x]}")
             for x, y in SKY),
           (lambda shot: ink(shot) > 100, lambda shot: f"ending: the last words ({ink(shot)})"),
           (lambda shot: not near(shot.pixel(*MINA_FACE), FACE, 30), lambda shot: "ending: the characters have gone"))
    expect(game, f"{renderer} ending", "demo: title", seconds=30, act=on)

    # Load: the slot menu from the title, slot 1: the station, both characters and the page saved with them.
    time.sleep(0.8)
    display.click(*LOAD)
    expect(game, f"{renderer} load", "demo: slot menu 2")
    # Slot 1 shows the saved screen: the station's sky at the top of its small picture; the empty slot 2 its
    # empty frame.
    empty_rows = picture_rows("slot_empty.png", 90)
    (left1, top1), (left2, top2) = SLOT_PICTURE[0][:2], SLOT_PICTURE[1][:2]
    screen("load menu", 0.3,
           (lambda shot: near(shot.pixel(left1 + 80, top1 + 6), station_sky[2 * 6][2 * 80], 40),
            lambda shot: f"load menu: slot 1's picture of the saved station ({shot.pixel(left1 + 80, top1 + 6)})"),
           (lambda shot: near(shot.pixel(left2 + 20, top2 + 20), empty_rows[20][20], 20),
            lambda shot: f"load menu: slot 2 has the empty frame ({shot.pixel(left2 + 20, top2 + 20)})"))
    # An empty slot says so under its row, in a warm colour, and the menu stays; the words keep clear of the
    # panel's border.
    display.click(*SLOT2)
    expect(game, f"{renderer} load", "demo: slot 2 is empty")
    border = (SLOT_PANEL[2] - 30, SLOT_NOTE[1][1], SLOT_PANEL[2], SLOT_NOTE[1][3])
    screen("empty slot", 0.3,
           (lambda shot: warm_words(shot, SLOT_NOTE[1]) > 20,
            lambda shot: f"load menu: slot 2 says that it is empty ({warm_words(shot, SLOT_NOTE[1])})"),
           (lambda shot: warm_words(shot, border) == 0,
            lambda shot: f"load menu: slot 2's words end clear of the panel's border ({warm_words(shot, border)})"))
    music_from = game.audio_mark()
    display.click(*SLOT1)
    expect(game, f"{renderer} load", "demo: loaded")
    # Back on the page it was saved on, without the menu: the station, both characters, the same text, and
    # the glyph that waits for the click.
    shot = screen(
        "after the load", 1.0,
        *((lambda shot, x=x, y=y: near(shot.pixel(x, y), station_rows[y][x]),
           lambda shot, x=x, y=y: f"after the load: the station at {x},{y}: {shot.pixel(x, y)} against "
                                  f"{station_rows[y][x]}") for x, y in SKY + [IN_MENU]),
        (lambda shot: same_rows(ink_runs(shot, TEXT_AREA), saved_text) and
         abs(ink(shot) - ink(station)) < ink(station) // 20,
         lambda shot: f"after the load: the page it was saved on ({ink_runs(shot, TEXT_AREA)} against {saved_text}, "
                      f"ink {ink(shot)} against {ink(station)})"),
        (lambda shot: shot.find(TEXT_AREA, is_glyph, step=1) is not None, lambda shot: "after the load: the page waits"),
        (lambda shot: near(shot.pixel(*MINA_FACE), FACE, 30) and near(shot.pixel(*SORA_FACE), FACE, 30),
         lambda shot: "after the load: both characters"))
    music = sound_since(music_from, lambda peak: peak > 300)
    check(music > 300, f"{renderer} after the load: the scene's music plays again (peak {music})")
    # A click goes on from there: the next page.
    display.click(*ON)
    screen("after the load, the next page", 1.0,
           (lambda shot: near(shot.pixel(*SORA_FACE), FACE, 30) and not same_rows(ink_runs(shot, TEXT_AREA), saved_text),
            lambda shot: "after the load: a click turns to the next page"))

    # Back to the title through the game menu, and out.
    display.key("Escape")
    expect(game, f"{renderer} to the title", "demo: game menu")
    menu_open("game menu before the title")
    display.click(*MENU_TITLE)
    expect(game, f"{renderer} to the title", "demo: title", seconds=30)
    # The title as it first came: its picture, its buttons and no message window.
    screen("title from the game menu", 1.0, *title_checks)
    display.click(*QUIT)
    expect(game, f"{renderer} quit", "demo: quit")

    # The game started again, and slot 3 loaded from the title: the choices of the page it was saved on light
    # under the pointer and darken when it leaves, as in the run that saved them; no block of the slot is
    # refused.
    code = game.restart()
    check(code == 0, f"{renderer}: the game ends from the title with exit code 0 (got {code})")
    expect(game, f"{renderer} restart", "demo: title", seconds=40)
    focus_game_window(renderer, display)
    press("load after a restart", LOAD)
    expect(game, f"{renderer} restart", "demo: slot menu 2")
    press("slot 3 after a restart", SLOT3)
    expect(game, f"{renderer} restart", "demo: loaded")
    refused = [line for line in game.lines if REFUSED in line]
    check(not refused, f"{renderer} restart: the slot's blocks all come back ({refused[:4]!r})")
    dark, station_choice, bus_choice = choices("choice after a restart")
    if not (station_choice and bus_choice):
        raise Stuck()
    rows = [station_choice[0], bus_choice[0]]
    lit_under_pointer("choice after a restart", station_choice[0], bus_choice[0], dark)
    dark_again("choice after a restart", rows, dark)
    lit_under_pointer("second choice after a restart", bus_choice[2], station_choice[0], dark)
    dark_again("second choice after a restart", rows, dark)
    display.click(*station_choice[0])
    expect(game, f"{renderer} restart", "demo: station")
    page_waits("station after a restart", "station.png")
    # A at a click wait starts automatic mode: with no click or key more, the pages go on by themselves to
    # the movie and past it to the end, and back to the title, whose stop ends it.
    display.key("a")
    expect(game, f"{renderer} automatic mode", "demo: movie", seconds=60)
    expect(game, f"{renderer} automatic mode", "demo: the end", seconds=60)
    expect(game, f"{renderer} automatic mode", "demo: title", seconds=60)
    # Out by the window's close button.
    display.press_close(display.wait_window(W, H, 4))

if not os.path.exists(os.path.join(GAME, ".assets-made")):
    print("the sample game's pictures and sounds are missing: run tools/make-demo-assets", file=sys.stderr)
    sys.exit(1)
started = time.monotonic()
shot = os.environ.get("VELMORA_DEMO_SHOT")
renderers = os.environ.get("VELMORA_DEMO_RUNS", "software,GL,pack,full,picture").split(",")
if "software" in renderers:
    play("software renderer", ["-fsr"], None)
if "GL" in renderers:
    play("GL renderer", [], shot)
if "pack" in renderers:
    play("packed game", [], None, packed=True)
if "full" in renderers:
    play("full save folder", [], None, full=True)
if "picture" in renderers:
    play("slot picture", [], None, picture=True)
print(f"played in {time.monotonic() - started:.0f} s")
finish()
