"""A layer's pixels edited by "lyedit" and written by "lysave" into the save folder: the PNG file is decoded
here and its pixels checked; names that leave the save folder and unknown layers are refused with their
messages and write nothing. The layers come from "lyc": while that tag is not available in this build the
test says so and checks nothing else."""
import os
import struct
import zlib

from harness import check, finish, make_game, remove, run

SETTINGS = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\nSAVEPATH=save\n"
NOT_AVAILABLE = "このタグはまだ使えません。"


def decode_png(data):
    """(width, height, rows of RGBA tuples) of an 8-bit RGBA or RGB PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour in (2, 6), f"unexpected PNG form {header}"
    channels = 4 if colour == 6 else 3
    raw, stride, rows, previous = zlib.decompress(idat), width * channels, [], bytes(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            p = a + b - c
            paeth = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c
            predictor = [0, a, b, (a + b) // 2, paeth]
            line[i] = (line[i] + predictor[kind]) & 0xFF
        previous = bytes(line)
        rows.append([tuple(line[x * channels:(x + 1) * channels]) + ((255,) if channels == 3 else ())
                     for x in range(width)])
    return width, height, rows


game = make_game({"system.ini": SETTINGS,
                  "main.iet": "[lyc id=pic width=8 height=4 color=80FF2010]\n"
                              "[lyedit id=pic mode=negative]\n"
                              "[lysave id=pic file=shots/pic]\n"
                              "[lysave id=pic]\n"
                              "[lysave id=pic file=../escape]\n"
                              "[lysave id=none file=none]\n"
                              "[exit]\n"})
code, out, err = run(["-game", game])
if "[lyc " in err and NOT_AVAILABLE in err:
    print("skipped: this build cannot make layers with lyc yet")
else:
    check(code == 0, f"the game exits with 0 (got {code}, {err!r})")
    saved = os.path.join(game, "save", "shots", "pic.png")
    check(os.path.exists(saved), f"lysave writes shots/pic.png in the save folder: {err!r}")
    if os.path.exists(saved):
        width, height, rows = decode_png(open(saved, "rb").read())
        check((width, height) == (8, 4), f"the image keeps the layer's size: {width}x{height}")
        # 80FF2010 made negative: red 00, green DF, blue EF, alpha 80.
        check(all(pixel == (0x00, 0xDF, 0xEF, 0x80) for row in rows for pixel in row),
              f"the saved pixels are the edited ones: {rows[0][:2]}")
    check(os.path.exists(os.path.join(game, "save", ".png")), f"lysave without a name writes .png: {err!r}")
    check(not os.path.exists(os.path.join(game, "escape.png")), "a name leaving the save folder writes nothing")
    check("セーブフォルダの外にはファイルを書き込めません。" in err, f"a name leaving the save folder is reported: {err!r}")
    check("指定されたレイヤーが見つかりません。" in err, f"an unknown layer is reported: {err!r}")
remove(game)

finish()
