"""The sample game played through by a player on an X display, once with each renderer: the title screen,
the music volume slider in the settings, a new game with its first page, the player's name typed into the
dialog, a choice among links (lit steadily under the pointer), saved from the game menu on its page, the
other way taken to the bus's first page, and the game loaded back onto the choice with its links answering,
one of them clicked, the game menu (right button or Escape) with a save into a slot, its settings, load menu
and backlog, the movie, the ending, the return to the title, the load of the slot back onto the page it was
saved on, the game menu's way back to the title, and the end of the game from the title's quit button with
exit code 0. Every menu, the title's too, closes with the right button and with Escape. What a player sees is
checked by pixels along the way: the glow of a button under the pointer (on the title, in the game menu and
on the slots), ruby readable over its text, the click-wait glyphs, the menus standing clear of the page's
text, their panels hiding the words of the picture behind them (the title's logo, the station's sign), the
name dialog's title clear of the ends of its bar, the English line as clear over the bus's red seats as the
Japanese line above it, the slots' pictures, their words when saved or empty (clear of the panel's border),
the backlog's words on how to page and close it, and a movie that hands over to the next scene without the
one before it. Input goes through X (the XTest extension) into SDL's event loop, what is shown is read back
from the screen, and SDL's "disk" audio driver writes what the engine plays to a file.

A fourth run plays with a save folder that has no room (no file may grow past a few kilobytes): a save into
slot 1 from the game menu says that the slot was not saved, and the game still ends with exit code 0.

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
from pngs import read_png
import xdisplay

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
# The choices' colours (story.iet), and the outline of the first one's characters under the pointer.
STATION_LINK, BUS_LINK, STATION_LIT = (0xFF, 0xE0, 0x80), (0x90, 0xD0, 0xFF), (0xE0, 0x8A, 0x00)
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


def glow(shot, button):
    """Pixels of the warm halo in the strip above a button (360 pixels wide) under the pointer."""
    x, y = button
    return shot.count((x - 170, y - 44, x + 170, y - 31), lambda p: p[0] > 110 and p[0] - p[2] > 40, step=1)


class Game:
    """The engine running the sample game, with its trace read as it comes."""

    def __init__(self, folder, audio, renderer_args, file_limit=None):
        self.lines = []
        self.seen = 0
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
        self.process = subprocess.Popen(
            [ENGINE, "-game", folder, "-fast", "1"] + renderer_args, stdout=subprocess.DEVNULL,
            stderr=subprocess.PIPE, env=env, preexec_fn=limit, start_new_session=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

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


def play(renderer, renderer_args, shot_path, packed=False, full=False):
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
    display = xdisplay.Display()
    game = Game(game_folder, audio, renderer_args, file_limit=FULL_SAVE_LIMIT if full else None)
    played = False
    try:
        (run_packed if packed else run_full if full else run)(renderer, game, display, shot_path)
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
        # In a save folder without room the slot's picture cannot be written either, and "savess" says so.
        allowed = ALLOWED_MESSAGES | ({"スクリーンショットを書き込めませんでした。 file:thumb1.png"} if full else set())
        unexpected = [text for text in messages if text not in allowed]
        check(not unexpected, f"{renderer}: the script runs without a complaint: {unexpected[:5]!r}")
        if os.environ.get("VELMORA_DEMO_DEBUG"):
            with open(os.path.join(os.environ["VELMORA_DEMO_DEBUG"], f"{renderer}.trace"), "w") as f:
                f.write("\n".join(game.lines))
        display.close()
        shutil.rmtree(folder, ignore_errors=True)


def run_packed(renderer, game, display, shot_path):
    """The title screen from the pack archives, its music from the companion, and out."""
    title_rows = picture_rows("title.png", H)
    expect(game, f"{renderer} title", "demo: title", seconds=40)
    music_from = game.audio_mark()
    time.sleep(2.0)
    shot = display.shot(W, H)
    for x, y in SKY:
        check(near(shot.pixel(x, y), title_rows[y][x]), f"{renderer} title: the title picture at {x},{y}")
    music = game.loudness(music_from, game.audio_mark())
    check(music > 3000, f"{renderer} title: the title music plays (peak {music})")
    display.click(*QUIT)
    expect(game, f"{renderer} quit", "demo: quit")


def focus_game_window(renderer, display):
    """The game's window, once it is on the screen, takes the keys; the pointer rests on the sky."""
    window = display.wait_window(W, H, 4)
    check(window != 0, f"{renderer}: the game's window is on the screen")
    display.focus(window)
    display.move(*ON)


# The most bytes a file may hold in the run with a full save folder: the global files fit, a slot does not.
FULL_SAVE_LIMIT = 2048


def run_full(renderer, game, display, shot_path):
    """A save into a folder that has no room: the menu says the slot was not saved, and the slot stays empty."""
    expect(game, f"{renderer} title", "demo: title", seconds=40)
    focus_game_window(renderer, display)
    time.sleep(0.5)
    display.click(*START)
    expect(game, f"{renderer} start", "demo: first page", seconds=30)
    # The right button opens the game menu once the page waits for a click.
    expect(game, f"{renderer} start", "[@]")
    time.sleep(0.5)
    display.click(*ON, number=3)
    expect(game, f"{renderer} game menu", "demo: game menu")
    time.sleep(0.5)
    display.click(*MENU_SAVE)
    expect(game, f"{renderer} save", "demo: slot menu 1")
    time.sleep(0.5)
    display.click(*SLOT1)
    expect(game, f"{renderer} save", "demo: save failed slot 1")
    check(any("セーブデータを書き込めませんでした file:slot1.dat" in line for line in game.lines),
          f"{renderer} save: standard error names the slot that was not saved")
    display.move(*ON)
    time.sleep(1.0)
    shot = display.shot(W, H)
    if os.environ.get("VELMORA_DEMO_DEBUG"):
        with open(os.path.join(os.environ["VELMORA_DEMO_DEBUG"], f"{renderer} not saved.png"), "wb") as f:
            f.write(shot.png())
    # The words under slot 1's time in red, not the warm colour of a save; its time still says it is empty,
    # and its picture is the empty frame.
    red = shot.count(SLOT_NOTE[0], lambda p: p[0] > 200 and p[1] < 150 and p[2] < 140 and p[0] - p[1] > 90)
    warm = shot.count(SLOT_NOTE[0], lambda p: p[0] > 200 and p[1] > 170 and p[0] - p[2] > 80)
    check(red > 20 and warm == 0, f"{renderer} save: slot 1 says that it was not saved ({red} red, {warm} warm)")
    check(shot.count(SLOT_TIME[0], lambda p: max(p) > 150) > 20, f"{renderer} save: slot 1 still says it is empty")
    check(not any("demo: saved slot" in line for line in game.lines), f"{renderer} save: the menu does not say saved")
    # Back to the title through the game menu, and out: the end's own files fit, so it ends with 0.
    display.click(*ON, number=3)
    expect(game, f"{renderer} save", "demo: game menu")
    time.sleep(0.5)
    display.click(*MENU_TITLE)
    expect(game, f"{renderer} to the title", "demo: title", seconds=30)
    time.sleep(0.5)
    display.click(*QUIT)
    expect(game, f"{renderer} quit", "demo: quit")


def run(renderer, game, display, shot_path):
    def on():
        display.click(*ON)

    def look(what, settle=1.0):
        time.sleep(settle)
        shot = display.shot(W, H)
        messages = [m.group(1) for m in map(MESSAGE.match, game.lines) if m]
        unexpected = [text for text in messages if text not in ALLOWED_MESSAGES]
        check(not unexpected, f"{renderer}: the script runs without a complaint: {unexpected[:5]!r}")
        if os.environ.get("VELMORA_DEMO_DEBUG"):
            with open(os.path.join(os.environ["VELMORA_DEMO_DEBUG"], f"{renderer} {what}.png"), "wb") as f:
                f.write(shot.png())
        return shot

    title_sky = picture_rows("title.png", H)
    if not expect(game, f"{renderer} title", "demo: title", seconds=40):
        return
    focus_game_window(renderer, display)

    # The title: its picture at the sky points, no message window, the four buttons; its music plays.
    music_from = game.audio_mark()
    shot = look("title", 1.5)
    for x, y in SKY:
        check(near(shot.pixel(x, y), title_sky[y][x]), f"{renderer} title: the title picture at {x},{y}: "
              f"{shot.pixel(x, y)} against {title_sky[y][x]}")
    title_rows = picture_rows("title.png", H)
    for x, y in ((WINDOW_BOX[0] + 20, WINDOW_BOX[3] - 20), (WINDOW_BOX[2] - 20, WINDOW_BOX[1] + 20)):
        check(near(shot.pixel(x, y), title_rows[y][x]), f"{renderer} title: no message window at {x},{y}")
    for x, y in (START, LOAD, SETTINGS, QUIT):
        check(shot.pixel(x - 150, y) != shot.pixel(x - 150, y - 60) and near(shot.pixel(x - 170, y), (30, 50, 100), 40),
              f"{renderer} title: a button at {x},{y}: {shot.pixel(x - 170, y)}")
    # The buttons answer the pointer: a halo behind the one under it, gone when the pointer leaves.
    check(glow(shot, START) == 0, f"{renderer} title: no halo while the pointer is on the sky ({glow(shot, START)})")
    display.move(*START)
    shot = look("title hover", 0.8)
    check(glow(shot, START) > 200 and glow(shot, LOAD) == 0,
          f"{renderer} title: the button under the pointer glows ({glow(shot, START)}, {glow(shot, LOAD)})")
    display.move(*LOAD)
    shot = look("title hover moved", 0.8)
    check(glow(shot, LOAD) > 200 and glow(shot, START) == 0,
          f"{renderer} title: the halo follows the pointer ({glow(shot, START)}, {glow(shot, LOAD)})")
    display.move(*ON)
    shot = look("title hover left", 0.8)
    check(glow(shot, LOAD) == 0, f"{renderer} title: the halo goes with the pointer ({glow(shot, LOAD)})")
    music = game.loudness(music_from, game.audio_mark())
    check(music > 3000, f"{renderer} title: the title music plays (peak {music})")

    # Settings: the slider bound to the music's volume, down to nothing and back to half.
    display.click(*SETTINGS)
    expect(game, f"{renderer} settings", "demo: settings")
    time.sleep(0.5)
    knob = (SLIDER_X + SLIDER_TRACK + 12, SLIDER_Y + 12)
    display.drag(knob, (SLIDER_X - 40, knob[1]))
    time.sleep(0.5)
    quiet_from = game.audio_mark()
    time.sleep(1.5)
    quiet = game.loudness(quiet_from, game.audio_mark())
    check(quiet < 300, f"{renderer} settings: the slider at the left silences the music (peak {quiet})")
    display.drag((SLIDER_X + 12, knob[1]), (SLIDER_X + 12 + SLIDER_TRACK // 2, knob[1]))
    time.sleep(0.5)
    # By now the intro has ended: what plays is the loop part that follows it.
    intro = ogg_frames(os.path.join(GAME, "sound", "title_a.ogg"))
    for _ in range(100):
        if game.audio_mark() - music_from > intro:
            break
        time.sleep(0.1)
    half_from = game.audio_mark()
    time.sleep(1.5)
    half = game.loudness(half_from, game.audio_mark())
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
    title_buttons = look("title again", 0.8)
    # Their panels hide the title's logo behind them: none of it shows between the panel's words.
    for key, button, opened, panel, at, over in (
            ("Escape", LOAD, "demo: slot menu 2", "panel_load.png", SLOT_PANEL_AT, OVER_SLOTS),
            ("right button", SETTINGS, "demo: settings", "panel_settings.png", SETTINGS_PANEL_AT, OVER_SETTINGS)):
        display.click(*button)
        expect(game, f"{renderer} title menu", opened)
        shot = look(f"title menu before the {key}", 0.8)
        check(near(shot.pixel(*BELOW_MENU), PANEL, 16), f"{renderer} title: {opened[6:]} open ({shot.pixel(*BELOW_MENU)})")
        looked, shown = shows_through(shot, "title.png", panel, at, LOGO, over)
        check(looked > 1000 and shown == 0, f"{renderer} title: the logo does not show through the panel of "
              f"{opened[6:]} ({shown} of the {looked} pixels of the logo behind it)")
        if key == "Escape":
            display.key("Escape")
            display.move(*ON)
        else:
            display.click(*ON, number=3)
        expect(game, f"{renderer} title menu", "demo: title")
        shot = look(f"title after the {key}", 0.8)
        check(all(near(shot.pixel(x - 170, y), title_buttons.pixel(x - 170, y)) for x, y in (START, LOAD, SETTINGS, QUIT)),
              f"{renderer} title: the {key} closes {opened[6:]} and the buttons are back")

    # A new game: the street after a rule wipe, the message window with the first page.
    display.click(*START)
    expect(game, f"{renderer} start", "demo: first page", seconds=30)
    shot = look("first page", 2.5)
    street_sky = picture_rows("street.png", 61)
    for x, y in SKY:
        check(near(shot.pixel(x, y), street_sky[y][x]), f"{renderer} first page: the street at {x},{y}: "
              f"{shot.pixel(x, y)} against {street_sky[y][x]}")
    check(ink(shot) > 400, f"{renderer} first page: text in the message area ({ink(shot)})")
    check(all(c < 80 for c in shot.pixel(WINDOW_BOX[0] + 20, WINDOW_BOX[3] - 20)),
          f"{renderer} first page: the message window ({shot.pixel(WINDOW_BOX[0] + 20, WINDOW_BOX[3] - 20)})")
    # Ruby: ゆうがた over 夕方, the page's first word: the ruby's rows of ink at least half as tall as the
    # word's.
    runs = ink_runs(shot, (TEXT_AREA[0] - 4, TEXT_AREA[1] - 8, TEXT_AREA[0] + 60, TEXT_AREA[1] + 60))
    ruby_height = runs[0][1] - runs[0][0] + 1 if len(runs) >= 2 else 0
    base_height = runs[1][1] - runs[1][0] + 1 if len(runs) >= 2 else 0
    check(len(runs) >= 2 and ruby_height * 2 >= base_height,
          f"{renderer} first page: the ruby ({ruby_height} px) at least half as tall as its text ({base_height} px), "
          f"rows {runs}")
    # The click wait after the first line: the line glyph just after that line's end.
    line_glyph = shot.find(TEXT_AREA, is_glyph, step=1)
    first_line = ink_runs(shot, (TEXT_AREA[0], TEXT_AREA[1], TEXT_AREA[2], TEXT_AREA[1] + 60))
    check(line_glyph is not None and first_line and first_line[0][0] - 4 <= line_glyph[1] <= first_line[-1][1] + 8,
          f"{renderer} first page: the line glyph at the end of the first line ({line_glyph}, {first_line})")
    glyph_pixels = shot.count(TEXT_AREA, is_glyph, step=1)
    # A click: the English line, and at the end of the page the page glyph, now below the first line.
    display.click(*ON)
    shot = look("first page, second line", 3.5)
    page_glyph = shot.find(TEXT_AREA, is_glyph, step=1)
    check(page_glyph is not None and line_glyph is not None and page_glyph[1] > line_glyph[1] + 20,
          f"{renderer} first page: the page glyph after the page's last line ({page_glyph}, {line_glyph})")
    # Animated: its pixels change from one moment to the next.
    changes = 0
    last = shot.count(TEXT_AREA, is_glyph, step=1)
    for _ in range(6):
        time.sleep(0.13)
        now = display.shot(W, H).count(TEXT_AREA, is_glyph, step=1)
        changes += now != last
        last = now
    check(changes >= 2 and glyph_pixels > 20, f"{renderer} first page: the glyph moves ({changes} changes)")

    # The backlog: a click turns to the second page (the first is stored), the wheel up opens the backlog
    # over a dark sheet with the first page's text and the message window hidden, Escape closes it.
    expect(game, f"{renderer} second page", "demo: second page", act=on)
    time.sleep(1.0)
    display.wheel(True)
    shot = look("backlog", 1.5)
    for x, y in SKY:
        check(sum(shot.pixel(x, y)) < sum(street_sky[y][x]) // 2,
              f"{renderer} backlog: the dark sheet over the street at {x},{y}: {shot.pixel(x, y)}")
    shown = shot.count((0, 0, W, H), lambda p: max(p) > 170)
    check(shown > 400, f"{renderer} backlog: the first page's text shows ({shown})")
    hint = shot.count(HINT_BAND, lambda p: near(p, BACKLOG_HINT, 20))
    check(hint > 200, f"{renderer} backlog: the sheet says how to page and close it ({hint})")
    display.key("Escape")
    shot = look("after the backlog", 1.5)
    for x, y in SKY:
        check(near(shot.pixel(x, y), street_sky[y][x]), f"{renderer} after the backlog: the street at {x},{y}")
    check(ink(shot) > 400, f"{renderer} after the backlog: the page's text is back ({ink(shot)})")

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

    def menu_open(what):
        shot = look(what, 0.8)
        check(near(shot.pixel(*IN_MENU), PANEL, 16) and not near(shot.pixel(*BELOW_MENU), PANEL, 16),
              f"{renderer} {what}: the game menu's panel ({shot.pixel(*IN_MENU)}, {shot.pixel(*BELOW_MENU)})")
        return shot

    def choices(what):
        """The page of the choice: its two links, one above the other; where to point at each: the middle of
        its first character (a recoloured link answers the pointer over its characters' cells)."""
        shot = look(what, 2.0)
        found = [shot.find(TEXT_AREA, lambda p: near(p, colour, 30)) for colour in (STATION_LINK, BUS_LINK)]
        check(None not in found and found[0][1] < found[1][1],
              f"{renderer} {what}: two links, one above the other ({found})")
        points = []
        for colour, at in zip((STATION_LINK, BUS_LINK), found):
            if at is None:
                points.append(None)
                continue
            x, y = at
            ink = [(i, j) for j in range(y, y + 24) for i in range(x - 4, x + 24)
                   if near(shot.pixel(i, j), colour, 30)]
            points.append((sum(i for i, _ in ink) // len(ink), sum(j for _, j in ink) // len(ink)))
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

    def lit_under_pointer(what, link):
        """Under the pointer the first choice is lit, the same at every look (it does not pulse), and dark
        again once the pointer has left."""
        band = (TEXT_AREA[0], link[1] - 20, TEXT_AREA[2], link[1] + 20)
        display.move(*link)
        def lit_now():
            return look(f"{what} under the pointer", 0.3).count(band, lambda p: near(p, STATION_LIT, 40))
        # A busy machine may draw the rollover a few frames late: the light is judged once it is there.
        deadline = time.monotonic() + 10 * START_SLOWDOWN
        before, now = -1, lit_now()
        while (now <= 100 or now != before) and time.monotonic() < deadline:
            before, now = now, lit_now()
        lit = [lit_now() for _ in range(5)]
        check(min(lit) > 100 and max(lit) - min(lit) <= max(lit) // 10,
              f"{renderer} {what}: the choice under the pointer is lit steadily ({lit})")
        display.move(*ON)
        left = look(f"{what} left", 0.8).count(band, lambda p: near(p, STATION_LIT, 40))
        check(left == 0, f"{renderer} {what}: the light goes with the pointer ({left})")

    # The choice: both characters, the question and two links in their colours.
    expect(game, f"{renderer} choice", "demo: choice", seconds=40, act=on)
    voices = game.loudness(voices_from, game.audio_mark())
    check(voices > 2 * half, f"{renderer} voices: the voiced lines sound over the music ({voices} against {half})")
    shot, station_link, bus_link = choices("choice")
    check(near(shot.pixel(*MINA_FACE), FACE, 30) and near(shot.pixel(*SORA_FACE), FACE, 30),
          f"{renderer} choice: both characters ({shot.pixel(*MINA_FACE)}, {shot.pixel(*SORA_FACE)})")
    if station_link:
        lit_under_pointer("choice", station_link)
    # Saved from the game menu on this page into slot 3; the second choice is taken, and the game loaded back
    # from the slot on the bus's page comes back to the choice with its choices answering the pointer and
    # the click; the first is clicked.
    display.click(*ON, number=3)
    expect(game, f"{renderer} choice saved", "demo: game menu")
    menu_open("game menu at the choice")
    display.click(*MENU_SAVE)
    expect(game, f"{renderer} choice saved", "demo: slot menu 1")
    display.click(*SLOT3)
    expect(game, f"{renderer} choice saved", "demo: saved slot 3")
    display.click(*ON, number=3)
    expect(game, f"{renderer} choice saved", "demo: game menu")
    display.click(*ON, number=3)
    expect(game, f"{renderer} choice saved", "demo: back to the story")
    if bus_link:
        display.click(*bus_link)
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
    shot, station_link, _ = choices("choice loaded")
    if station_link:
        lit_under_pointer("choice loaded", station_link)
        look("choice clicked", 0)
        display.click(*station_link)
    expect(game, f"{renderer} choice", "demo: station")
    # The station's first page: both characters, ruby over the text and the page glyph at its end (the
    # README's picture).
    shot = look("station", 4.0)
    if shot_path:
        with open(shot_path, "wb") as f:
            f.write(shot.png(2))
    station_glyph = shot.find(TEXT_AREA, is_glyph, step=1)
    check(station_glyph is not None, f"{renderer} station: the page glyph at the click wait")

    # The game menu over the station's page: the right button opens it, Escape closes it, and the page waits
    # as it did, its glyph back.
    station = shot
    station_rows = picture_rows("station.png", H)
    saved_text = ink_runs(station, TEXT_AREA)

    def story_again(what, settle=1.0):
        shot = look(what, settle)
        check(near(shot.pixel(*IN_MENU), station_rows[IN_MENU[1]][IN_MENU[0]], 12),
              f"{renderer} {what}: the menu has gone ({shot.pixel(*IN_MENU)})")
        check(same_rows(ink_runs(shot, TEXT_AREA), saved_text) and shot.find(TEXT_AREA, is_glyph, step=1) is not None,
              f"{renderer} {what}: the page waits as before, with its glyph")

    display.click(*ON, number=3)
    expect(game, f"{renderer} game menu", "demo: game menu")
    shot = menu_open("game menu")
    # The menu's panel hides the station's sign behind it.
    looked, shown = shows_through(shot, "station.png", "panel_menu.png", MENU_PANEL_AT, STATION_SIGN, OVER_MENU)
    check(looked > 100 and shown == 0, f"{renderer} game menu: the station's sign does not show through the "
          f"panel ({shown} of the {looked} pixels of its words behind it)")
    # The page stays readable under the menu.
    check(same_rows(ink_runs(shot, TEXT_AREA), saved_text) and ink(shot) > 400,
          f"{renderer} game menu: the page's text under the menu")
    display.key("Escape")
    expect(game, f"{renderer} game menu", "demo: back to the story")
    story_again("game menu closed by Escape")
    # Escape opens it too, and its buttons glow under the pointer.
    display.key("Escape")
    expect(game, f"{renderer} game menu", "demo: game menu")
    display.move(*MENU_SAVE)
    shot = menu_open("game menu hover")
    check(glow(shot, MENU_SAVE) > 200 and glow(shot, MENU_SETTINGS) == 0,
          f"{renderer} game menu: the button under the pointer glows ({glow(shot, MENU_SAVE)}, "
          f"{glow(shot, MENU_SETTINGS)})")

    # Save: the slot menu, clear of the page's text; slot 1.
    display.click(*MENU_SAVE)
    expect(game, f"{renderer} save", "demo: slot menu 1")
    display.move(*SLOT1)
    shot = look("slot menu", 1.0)
    # The panel stands clear of the page: its rows end above the first row of the page's text, and the
    # text is whole.
    # The panel's rows: from below its heading down, as long as its right margin shows its colour.
    def panel_row(y):
        return shot.count((SLOT_PANEL[2] - 88, y, SLOT_PANEL[2] - 4, y + 1), lambda p: near(p, PANEL, 16),
                          step=4) > 15
    panel_bottom = None
    if panel_row(SLOT_PANEL[1] + 80):
        panel_bottom = SLOT_PANEL[1] + 80
        while panel_bottom + 1 < H and panel_row(panel_bottom + 1):
            panel_bottom += 1
    text_rows = ink_runs(shot, (TEXT_AREA[0], WINDOW_BOX[1] + 4, TEXT_AREA[2], TEXT_AREA[3]))
    check(panel_bottom is not None and text_rows and panel_bottom < text_rows[0][0] and ink(shot) > 400,
          f"{renderer} slot menu: the panel (down to row {panel_bottom}) ends above the page's text "
          f"({text_rows[:1]}, ink {ink(shot)})")
    # A new game: every slot empty, shown by the empty frame and its words; nothing said under them yet.
    check(all(shot.count(box, lambda p: max(p) > 150) > 20 for box in SLOT_TIME),
          f"{renderer} slot menu: each slot says when it was saved or that it is empty")
    check(all(shot.count(box, lambda p: max(p) > 150) == 0 for box in SLOT_NOTE),
          f"{renderer} slot menu: no slot has news yet")
    # The slot under the pointer glows, as the title's buttons do.
    check(glow(shot, SLOT1) > 200 and glow(shot, SLOT2) == 0,
          f"{renderer} slot menu: the slot under the pointer glows ({glow(shot, SLOT1)}, {glow(shot, SLOT2)})")
    display.click(*SLOT1)
    expect(game, f"{renderer} save", "demo: saved slot 1")
    shot = look("saved", 1.0)
    # The save shows: the words under slot 1's time in a warm colour, its time and its picture of the page.
    warm = shot.count(SLOT_NOTE[0], lambda p: p[0] > 200 and p[0] - p[2] > 80)
    check(warm > 20, f"{renderer} save: slot 1 says that it was saved ({warm})")
    check(shot.count(SLOT_TIME[0], lambda p: max(p) > 150) > 20, f"{renderer} save: slot 1 tells its time")
    left, top = SLOT_PICTURE[0][:2]
    check(near(shot.pixel(left + 80, top + 6), station_rows[2 * 6][2 * 80], 40),
          f"{renderer} save: slot 1's picture of the station ({shot.pixel(left + 80, top + 6)})")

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
    shot = look("backlog from the menu", 1.5)
    station_sky = picture_rows("station.png", 61)
    check(all(sum(shot.pixel(x, y)) < sum(station_sky[y][x]) // 2 for x, y in SKY),
          f"{renderer} game menu backlog: the dark sheet over the station")
    display.key("Escape")
    # The sheet fades out and the message window in, in a second.
    story_again("after the backlog from the menu", 2.0)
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
    for _ in range(30):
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
    shot = look("ending", 2.0)
    night_sky = picture_rows("night.png", 61)
    for x, y in SKY:
        check(near(shot.pixel(x, y), night_sky[y][x]), f"{renderer} ending: the night at {x},{y}: "
              f"{shot.pixel(x, y)} against {night_sky[y][x]}")
    check(ink(shot) > 100, f"{renderer} ending: the last words ({ink(shot)})")
    check(not near(shot.pixel(*MINA_FACE), FACE, 30), f"{renderer} ending: the characters have gone")
    expect(game, f"{renderer} ending", "demo: title", seconds=30, act=on)

    # Load: the slot menu from the title, slot 1: the station, both characters and the page saved with them.
    time.sleep(0.8)
    display.click(*LOAD)
    expect(game, f"{renderer} load", "demo: slot menu 2")
    shot = look("load menu", 1.0)
    # Slot 1 shows the saved screen: the station's sky at the top of its small picture; the empty slot 2 its
    # empty frame.
    left, top = SLOT_PICTURE[0][:2]
    check(near(shot.pixel(left + 80, top + 6), station_sky[2 * 6][2 * 80], 40),
          f"{renderer} load menu: slot 1's picture of the saved station ({shot.pixel(left + 80, top + 6)})")
    empty_rows = picture_rows("slot_empty.png", 90)
    left, top = SLOT_PICTURE[1][:2]
    check(near(shot.pixel(left + 20, top + 20), empty_rows[20][20], 20),
          f"{renderer} load menu: slot 2 has the empty frame ({shot.pixel(left + 20, top + 20)})")
    # An empty slot says so under its row, in a warm colour, and the menu stays.
    display.click(*SLOT2)
    expect(game, f"{renderer} load", "demo: slot 2 is empty")
    shot = look("empty slot", 0.8)
    warm = shot.count(SLOT_NOTE[1], lambda p: p[0] > 200 and p[0] - p[2] > 80)
    check(warm > 20, f"{renderer} load menu: slot 2 says that it is empty ({warm})")
    # The words keep clear of the panel's border.
    edge = shot.count((SLOT_PANEL[2] - 30, SLOT_NOTE[1][1], SLOT_PANEL[2], SLOT_NOTE[1][3]),
                      lambda p: p[0] > 200 and p[0] - p[2] > 80, step=1)
    check(edge == 0, f"{renderer} load menu: slot 2's words end clear of the panel's border ({edge})")
    music_from = game.audio_mark()
    display.click(*SLOT1)
    expect(game, f"{renderer} load", "demo: loaded")
    # Back on the page it was saved on, without the menu: the station, both characters, the same text, and
    # the glyph that waits for the click.
    shot = look("after the load", 2.0)
    for x, y in SKY + [IN_MENU]:
        check(near(shot.pixel(x, y), station_rows[y][x]), f"{renderer} after the load: the station at {x},{y}: "
              f"{shot.pixel(x, y)} against {station_rows[y][x]}")
    check(same_rows(ink_runs(shot, TEXT_AREA), saved_text) and abs(ink(shot) - ink(station)) < ink(station) // 20,
          f"{renderer} after the load: the page it was saved on ({ink_runs(shot, TEXT_AREA)} against {saved_text}, "
          f"ink {ink(shot)} against {ink(station)})")
    check(shot.find(TEXT_AREA, is_glyph, step=1) is not None, f"{renderer} after the load: the page waits")
    check(near(shot.pixel(*MINA_FACE), FACE, 30) and near(shot.pixel(*SORA_FACE), FACE, 30),
          f"{renderer} after the load: both characters")
    music = game.loudness(music_from, game.audio_mark())
    check(music > 300, f"{renderer} after the load: the scene's music plays again (peak {music})")
    # A click goes on from there: the next page.
    display.click(*ON)
    shot = look("after the load, the next page", 2.5)
    check(near(shot.pixel(*SORA_FACE), FACE, 30) and not same_rows(ink_runs(shot, TEXT_AREA), saved_text),
          f"{renderer} after the load: a click turns to the next page")

    # Back to the title through the game menu, and out.
    display.key("Escape")
    expect(game, f"{renderer} to the title", "demo: game menu")
    menu_open("game menu before the title")
    display.click(*MENU_TITLE)
    expect(game, f"{renderer} to the title", "demo: title", seconds=30)
    shot = look("title from the game menu", 1.5)
    for x, y in SKY:
        check(near(shot.pixel(x, y), title_sky[y][x]), f"{renderer} title from the game menu: the title picture "
              f"at {x},{y}")
    x, y = WINDOW_BOX[0] + 20, WINDOW_BOX[3] - 20
    check(near(shot.pixel(x, y), title_sky[y][x]), f"{renderer} title from the game menu: no message window")
    display.click(*QUIT)
    expect(game, f"{renderer} quit", "demo: quit")

if not os.path.exists(os.path.join(GAME, ".assets-made")):
    print("the sample game's pictures and sounds are missing: run tools/make-demo-assets", file=sys.stderr)
    sys.exit(1)
started = time.monotonic()
shot = os.environ.get("VELMORA_DEMO_SHOT")
renderers = os.environ.get("VELMORA_DEMO_RUNS", "software,GL,pack,full").split(",")
if "software" in renderers:
    play("software renderer", ["-fsr"], None)
if "GL" in renderers:
    play("GL renderer", [], shot)
if "pack" in renderers:
    play("packed game", [], None, packed=True)
if "full" in renderers:
    play("full save folder", [], None, full=True)
print(f"played in {time.monotonic() - started:.0f} s")
finish()
