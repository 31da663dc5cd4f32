"""Layers, flips, transitions and tweens as the player sees them, read from the screenshots that "takess" and
"savess" write: the same scene on the GPU renderer and on the software one (-fsr), pixel colours at chosen
points after "lyc"/"lyprop"/"flip", in the middle and at the end of a cross-fade, a rule transition and a
tween, and the two renderers agreeing on every shot."""
import os

from harness import check, finish, make_game, remove, run
from pngs import read_png_file, write_png

W, H = 320, 240
INI = f"[WINDOWS]\nWIDTH={W}\nHEIGHT={H}\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"

BLUE, RED, GREEN, YELLOW, BLACK = (0, 0, 255), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 0)

IMAGES = {
    "bg.png": write_png(W, H, lambda x, y: (0, 0, 255), 3),
    "bg2.png": write_png(W, H, lambda x, y: (255, 0, 0), 3),
    # A character whose first 16 columns are transparent.
    "chara.png": write_png(64, 64, lambda x, y: (255, 255, 0, 0 if x < 16 else 255)),
    # Half the stage's width: the rule repeats across it; dark columns first.
    "rule.png": write_png(160, H, lambda x, y: (x * 255 // 159,), 1),
}

# The Lua hook takes the middle shot 2 s into a 4 s change. The change's clock starts at the first frame
# after the tag that starts it, so the hook starts its own count there too.
LUA = """[lua]
function init(self) self:setEventHandler{onEnterFrame = 'tick'} end
function mark(self, params) pending = true; shot = params.shot end
function tick(self)
  if pending then
    pending = false
    started = self:now()
  elseif started ~= nil and self:now() - started >= 2000 then
    started = nil
    self:tag{'takess'}
    self:tag{'savess', file = shot}
  end
end
[/lua]
[calllua function=init]
"""

SCENE = LUA + """[lyc id=bg file=bg.png]
[lyc id=chara file=chara.png]
[lyprop id=chara left=100 top=50]
[lyc id=box width=40 height=40 color=80FFFFFF]
[lyprop id=box left=200 top=150]
[takess][savess file=shots/preflip]
[flip]
[takess][savess file=shots/scene]
[lyc id=bg file=bg2.png]
[calllua function=mark shot=shots/fade_mid]
[trans type=1 time=4000 input=0]
[takess][savess file=shots/fade_end]
[lyc id=bg width=320 height=240 color=00FF00]
[calllua function=mark shot=shots/rule_mid]
[trans type=2 rule=rule.png time=4000 vague=0 input=0]
[takess][savess file=shots/rule_end]
[calllua function=mark shot=shots/tween_mid]
[lytween id=chara param=left from=0 to=200 time=4000 sync=1]
[takess][savess file=shots/tween_end]
[exit]
"""

SHOTS = ["preflip", "scene", "fade_mid", "fade_end", "rule_mid", "rule_end", "tween_mid", "tween_end"]


def near(pixel, expected, tolerance):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel, expected))


def expect(shots, renderer, name, points, tolerance=3):
    rows = shots.get(name)
    if rows is None:
        check(False, f"{renderer}: the screenshot {name} was written")
        return
    for (x, y), colour in points:
        check(near(rows[y][x], colour, tolerance),
              f"{renderer}: {name} at ({x}, {y}) is {rows[y][x]}, expected {colour} (within {tolerance})")


def run_scene(arguments, renderer):
    game = make_game(dict(IMAGES, **{"system.ini": INI, "main.iet": SCENE}))
    code, out, err = run(["-game", game] + arguments, timeout=120)
    check(code == 0, f"{renderer}: the scene runs to its end (got {code}, {err[-2000:]!r})")
    shots = {}
    for name in SHOTS:
        path = os.path.join(game, "save", "shots", name + ".png")
        if os.path.exists(path):
            width, height, rows = read_png_file(path)
            check((width, height) == (W, H), f"{renderer}: {name} has the logical size: {width}x{height}")
            shots[name] = rows
    remove(game)
    return shots


def check_scene(shots, renderer):
    # Layer tags change the back page: nothing shows before the flip.
    expect(shots, renderer, "preflip", [((10, 10), BLACK), ((130, 80), BLACK)])
    # After the flip: the picture, the character's opaque and transparent columns, the half-white box.
    expect(shots, renderer, "scene", [((10, 10), BLUE), ((130, 80), YELLOW), ((105, 80), BLUE),
                                       ((220, 170), (128, 128, 255))])
    # Half-way through the cross-fade the new background shows at about half strength.
    expect(shots, renderer, "fade_mid", [((10, 10), (128, 0, 128)), ((130, 80), YELLOW),
                                          ((220, 170), (191, 128, 191))], tolerance=30)
    expect(shots, renderer, "fade_end", [((10, 10), RED), ((130, 80), YELLOW), ((220, 170), (255, 128, 128))])
    # Half-way through the rule transition the dark half of each repeat of the rule shows the new page.
    expect(shots, renderer, "rule_mid", [((20, 200), GREEN), ((150, 200), RED), ((180, 200), GREEN),
                                          ((310, 200), RED)])
    expect(shots, renderer, "rule_end", [((20, 200), GREEN), ((150, 200), GREEN), ((310, 200), GREEN),
                                          ((130, 80), YELLOW)])
    # The tween moves the character from left 0 to 200: half-way it stands near 100.
    expect(shots, renderer, "tween_mid", [((140, 80), YELLOW), ((40, 80), GREEN), ((250, 80), GREEN)])
    expect(shots, renderer, "tween_end", [((240, 80), YELLOW), ((140, 80), GREEN), ((210, 80), GREEN)])


gpu = run_scene([], "GPU")
software = run_scene(["-fsr"], "software")
check_scene(gpu, "GPU")
check_scene(software, "software")

# The renderers agree on every pixel of a grid, closely where the scene stands still; the middle shots are
# taken at slightly different moments of the two runs, so the moving edges are left out.
def moving(name, x, y):
    if name == "rule_mid":
        return 60 <= x < 100 or 220 <= x < 260
    if name == "tween_mid":
        return 90 <= x < 190 and 40 <= y < 120
    return False


for name in SHOTS:
    if name not in gpu or name not in software:
        continue
    tolerance = 40 if name == "fade_mid" else 4
    worst = 0
    for y in range(5, H, 10):
        for x in range(5, W, 10):
            if not moving(name, x, y):
                a, b = gpu[name][y][x], software[name][y][x]
                worst = max(worst, max(abs(p - q) for p, q in zip(a, b)))
    check(worst <= tolerance, f"the renderers agree on {name} (largest difference {worst})")

finish()
