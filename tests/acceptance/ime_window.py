"""Text typed into "ime" on the real program's X window, once with each renderer: keys go through X (the
XTest extension) into SDL's text input, and the screen is read back. The entered text and "_" as the
cursor show in the current message layer, in its style and its text area, and nothing is drawn anywhere
else; Backspace removes a character, Return ends the input with the variable set and the text left where
it is, without the cursor.

Run under xvfb-run with a 640 x 480 screen (CTest does): the game's window then covers the screen."""
import time

from harness import START_SLOWDOWN, LoggedGame, check, finish, make_game, remove
import xdisplay

W, H = 640, 480
# The text area of the message layer (the "fontdefault" below): left, top, right, bottom.
AREA = (100, 300, 500, 380)

SCRIPT = (
    "[fontdefault size=32 color=FFFF00 left=100 top=300 width=400 height=80]\n"
    "[chgmsg id=m]\n"
    "[debugprint data=ready]\n"
    "[ime varname=v default=A]\n"
    "[debugprint data=\"$'entered '+v\"]\n"
    "[stop]\n")


def yellow(p):
    return p[0] > 150 and p[1] > 150 and p[2] < 110


def lit(p):
    return max(p) > 60


def settled_ink(display, ready=lambda box: True, seconds=10):
    """The screen and the ink box of the text area once it shows and ready(box) holds: the keys of a busy
    machine are drawn late, one by one. The last look when it never does (its box None when nothing shows)."""
    deadline = time.monotonic() + seconds * START_SLOWDOWN
    while True:
        shot = display.shot(W, H)
        box = ink_box(shot)
        if (box is not None and ready(box)) or time.monotonic() >= deadline:
            return shot, box
        time.sleep(0.1)


def ink_box(shot):
    """The box of the text's ink around the text area (anything drawn farther away is lit_outside's)."""
    left, top, right, bottom = AREA
    points = [(x, y) for y in range(max(0, top - 40), min(H, bottom + 40))
              for x in range(max(0, left - 40), min(W, right + 40)) if yellow(shot.pixel(x, y))]
    if not points:
        return None
    xs = [x for x, _ in points]
    ys = [y for _, y in points]
    return min(xs), min(ys), max(xs), max(ys), len(points)


def lit_outside(shot):
    left, top, right, bottom = AREA
    return sum(1 for y in range(0, H, 2) for x in range(0, W, 2)
               if not (left <= x < right and top <= y < bottom) and lit(shot.pixel(x, y)))


def play(renderer, args):
    folder = make_game({"system.ini": f"[WINDOWS]\nWIDTH={W}\nHEIGHT={H}\nCHARSET=UTF-8\nDEBUG_MODE=1\n"
                                      "DEBUG_LEVEL=3\n",
                        "main.iet": SCRIPT})
    display = xdisplay.Display()
    game = LoggedGame(folder, args)
    try:
        check(game.said("ready", 40), f"{renderer}: the game starts: {game.lines[-5:]!r}")
        window = display.wait_window(W, H, 10)
        check(window != 0, f"{renderer}: the game's window is on the screen")
        display.focus(window)

        shot, first = settled_ink(display)
        check(first is not None, f"{renderer}: the first text shows in the message layer")
        if first is None:
            return
        left, top, right, bottom, count = first
        check(AREA[0] <= left < AREA[0] + 10 and AREA[1] <= top < AREA[1] + 32,
              f"{renderer}: the text starts at the text area's top-left: {first}")
        check(right < AREA[0] + 60, f"{renderer}: \"A_\" is two characters wide: {first}")
        check(lit_outside(shot) == 0, f"{renderer}: nothing is drawn outside the text area ({lit_outside(shot)})")

        display.type("bcd")
        shot, typed = settled_ink(display, lambda box: box[2] > right + 40)
        check(typed is not None and typed[2] > right + 40 and typed[0] == left,
              f"{renderer}: the typed text follows in the same line: {first} -> {typed}")
        check(lit_outside(shot) == 0, f"{renderer}: still nothing outside the text area")
        display.key("BackSpace")
        shot, shorter = settled_ink(display, lambda box: typed is not None and box[2] < typed[2])
        check(shorter is not None and typed is not None and shorter[2] < typed[2],
              f"{renderer}: Backspace takes a character away: {typed} -> {shorter}")

        display.key("Return")
        check(game.said("entered Abc", 20), f"{renderer}: Return ends the input with the text: {game.lines[-5:]!r}")
        # The text stays where it was; the cursor after it goes with the input.
        _, kept = settled_ink(display, lambda box: shorter is not None and box[2] < shorter[2] - 10)
        check(kept is not None and shorter is not None and kept[:2] == shorter[:2] and kept[2] < shorter[2] - 10,
              f"{renderer}: the text stays without its cursor: {shorter} -> {kept}")
    finally:
        code = game.end()
        check(code == 0, f"{renderer}: the game ends cleanly (got {code})")
        display.close()
        remove(folder)


play("gpu", [])
play("software", ["-fsr"])
finish()
