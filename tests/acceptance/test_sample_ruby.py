"""The sample game's ruby never pulls its base word apart: every ruby of examples/demo, in the text style
of the sample's main.iet, leaves its base text as wide as the same text printed without ruby (a ruby wider
than its base would widen the block and spread the base characters under it). Each word is printed twice,
with its ruby on one line and without on the next, each followed by a red bar; the bars of both lines
stand in the same columns."""
import glob
import os
import re

from harness import SOURCE, check, finish, make_game, remove, run
from pngs import read_png_file

W, H = 1280, 720
DEMO = os.path.join(SOURCE, "examples", "demo")
INI = f"[WINDOWS]\nWIDTH={W}\nHEIGHT={H}\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=2\nSAVEPATH=save\n"
BAR = "[font color=FF0000]|[/font]"
PER_LINE = 12


def sample_style():
    """The parameters of the sample's "fontdefault", without its place on the screen."""
    with open(os.path.join(DEMO, "main.iet"), encoding="utf-8") as f:
        tag = re.search(r"^\[fontdefault (.*)\]$", f.read(), re.M).group(1)
    params = re.findall(r'(\w+)=("[^"]*"|\S+)', tag)
    return " ".join(f"{k}={v}" for k, v in params if k not in ("left", "top", "width", "height"))


def sample_ruby():
    pairs = []
    for path in sorted(glob.glob(os.path.join(DEMO, "*.iet"))):
        with open(path, encoding="utf-8") as f:
            for ruby, base in re.findall(r"\[ruby text=([^\]\s]+)\]([^\[]+)\[/ruby\]", f.read()):
                if (ruby, base) not in pairs:
                    pairs.append((ruby, base))
    return pairs


def runs(values):
    """Runs of consecutive integers, as (first, last)."""
    result = []
    for v in sorted(set(values)):
        if result and result[-1][1] == v - 1:
            result[-1] = (result[-1][0], v)
        else:
            result.append((v, v))
    return result


def is_bar(p):
    return p[0] > 100 and p[0] > 2 * max(p[1], p[2]) + 40


pairs = sample_ruby()
check(len(pairs) > 20, f"the sample's ruby is found ({len(pairs)} words)")
groups = [pairs[i:i + PER_LINE] for i in range(0, len(pairs), PER_LINE)]
script = f"[fontdefault {sample_style()} left=10 top=10 width={W - 20} height={H - 20}]\n[chgmsg id=m]\n"
for group in groups:
    script += "".join(f"[ruby text={ruby}]{base}[/ruby]{BAR}" for ruby, base in group) + "[rt]\n"
    script += "".join(f"{base}{BAR}" for ruby, base in group) + "[rt]\n"
script += "[wait time=50]\n[takess][savess file=ruby]\n[exit]\n"
game = make_game({"system.ini": INI, "main.iet": script})
code, out, err = run(["-game", game], timeout=60)
check(code == 0 and "[" not in err.replace("[debugprint", ""), f"the page is printed without a complaint ({code}, {err[-1500:]!r})")
shot = os.path.join(game, "save", "ruby.png")
if os.path.exists(shot):
    width, height, rows = read_png_file(shot)
    bar_rows = runs(y for y in range(height) if any(is_bar(p) for p in rows[y]))
    check(len(bar_rows) == 2 * len(groups), f"a line of bars for each line of words ({bar_rows})")
    for i, group in enumerate(groups):
        if 2 * i + 1 >= len(bar_rows):
            break
        columns = []
        for top, bottom in bar_rows[2 * i:2 * i + 2]:
            xs = [x for y in range(top, bottom + 1) for x in range(width) if is_bar(rows[y][x])]
            columns.append([left for left, right in runs(xs)])
        with_ruby, without = columns
        check(len(with_ruby) == len(without) == len(group), f"a bar after each word ({with_ruby}, {without})")
        for (ruby, base), a, b in zip(group, with_ruby, without):
            if a != b:
                check(False, f"{base} ({ruby}) is as wide with its ruby as without: the bar after it moves "
                             f"from {b} to {a}")
                break
else:
    check(False, f"the engine wrote its screenshot: {err[-1500:]!r}")
remove(game)
finish()
