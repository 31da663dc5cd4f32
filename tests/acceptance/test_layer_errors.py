"""Bad input to the layer, tween, transition and screenshot tags: unknown ids, missing and damaged images,
huge sizes and screenshot names that leave the save folder get their messages, nothing is
written outside the save folder, and the engine goes on to the end of the script. Effects: a GLSL one draws
on the GPU renderer, and an effect in another language is reported there; the software renderer draws no
effect, so "lyshader" compiles nothing there and blames no program, and the layer draws without it."""
import os
import tempfile

from harness import check, finish, make_game, remove, run
from pngs import read_png_file, write_png

INI = "[WINDOWS]\nWIDTH=160\nHEIGHT=120\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
FILE = "指定されたファイルは見つからないか、非対応形式です。"
LAYER = "指定されたレイヤーが見つかりません。"
PARAM = "不正なパラメータです。"
OUTSIDE = "保存先のファイル名がセーブフォルダの外を指しています。"

outside = tempfile.mkdtemp(prefix="velmora_outside_")
CASES = [
    ("[lyprop id=nothing left=1]", LAYER),
    ("[lyrename id=nothing to=x]", LAYER),
    ("[lytween id=nothing param=left from=0 to=1 time=10]", LAYER),
    ("[lyc id=a file=missing.png]", FILE),
    ("[lyc id=b file=broken.png]", FILE),
    ("[lyc id=c width=100000 height=10 color=FF0000]", PARAM),
    ("[lyc id=d width=100000 height=100000 color=FF0000]", PARAM),
    ("[lyc id=e file=chara.png mask=chara.png]", FILE),
    ("[anime mode=add id=nothing file=chara.png time=100]", "指定されたアニメーションが見つかりません。"),
    ("[anime mode=bogus id=x]", "modeパラメータが不正です。"),
    ("[anime mode=init id=f file=missing.png]", FILE),
    ("[trans type=2 rule=missing.png time=10]", "エクスターナルトランジション用のルール画像が読み込めません。"),
    ("[trans type=2 rule=chara.png time=10]",
     "エクスターナルトランジション用のルール画像のフォーマットがグレースケールではありません。"),
    ("[savess file=early]", "takessタグを実行せずにsavessタグが実行されました。"),
    ("[takess]", None),
    ("[savess file=x width=0]", PARAM),
    ("[savess file=x width=100000 height=10]", PARAM),
    ("[savess file=../escape]", OUTSIDE),
    (f"[savess file={outside}/absolute]", OUTSIDE),
    ("[savess file=link/out]", OUTSIDE),
    ("[savess file=sub/dir/inside]", None),
    ("[lyshader file=missing.glsl id=x]", "指定されたファイルが見つかりません。"),
    ("[lyshader file=effect.hlsl id=bad]", "シェーダーのコンパイルに失敗しました。"),  # GPU renderer only
]

# A GLSL effect: the GPU renderer draws the layer through it; the software renderer draws the layer as it
# is.
EFFECT = ("[lyc id=fx width=20 height=20 color=FFFF00]\n[lyshader file=magenta.glsl id=magenta]\n"
          "[lyprop id=fx shader=magenta]\n[flip]\n[takess]\n[savess file=effect]\n")
script = ("".join(line + "\n" for line, _ in CASES) + EFFECT + "[debugprint data=reached-the-end]\n[exit]\n")
game = make_game({"system.ini": INI, "main.iet": script,
                  "chara.png": write_png(8, 8, lambda x, y: (255, 0, 0, 255)),
                  "broken.png": write_png(8, 8, lambda x, y: (255, 0, 0, 255))[:60],
                  "magenta.glsl": "out vec4 fragColor;\nvoid main() { fragColor = vec4(1.0, 0.0, 1.0, 1.0); }\n",
                  "effect.hlsl": "float4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(s, uv); }\n"})
os.makedirs(os.path.join(game, "save"), exist_ok=True)
os.symlink(outside, os.path.join(game, "save", "link"))

for arguments, renderer in (([], "GPU"), (["-fsr"], "software")):
    code, out, err = run(["-game", game] + arguments, timeout=60)
    check(code == 0, f"{renderer}: bad input never ends the engine (got {code}, {err[-2000:]!r})")
    check("reached-the-end" in err, f"{renderer}: the script runs to its end")
    for number, (line, message) in enumerate(CASES, start=1):
        if message is not None and not (renderer == "software" and "effect.hlsl" in line):
            check(any(f"main.iet({number}):" in entry and message in entry for entry in err.splitlines()),
                  f"{renderer}: line {number} {line} logs {message!r}: {err[-3000:]!r}")
    effect = os.path.join(game, "save", "effect.png")
    colour = read_png_file(effect)[2][10][10] if os.path.exists(effect) else None
    expected = (255, 0, 255) if renderer == "GPU" else (255, 255, 0)
    check(colour is not None and all(abs(a - b) <= 3 for a, b in zip(colour, expected)),
          f"{renderer}: the effect layer shows {colour}, expected {expected}")
    compile_failures = [entry for entry in err.splitlines() if "シェーダーのコンパイルに失敗しました。" in entry]
    check(len(compile_failures) == (1 if renderer == "GPU" else 0),
          f"{renderer}: only the other language fails on the GPU, and nothing on the software renderer: "
          f"{compile_failures!r}")
    check(os.path.exists(os.path.join(game, "save", "sub", "dir", "inside.png")),
          f"{renderer}: a name with subfolders inside the save folder is written")

check(not os.path.exists(os.path.join(game, "escape.png")), "nothing is written beside the save folder")
check(os.listdir(outside) == [], f"nothing is written through absolute paths or links: {os.listdir(outside)}")
check(not os.path.exists(os.path.join(game, "save", "x.png")), "refused sizes write nothing")
remove(game)
remove(outside)

finish()
