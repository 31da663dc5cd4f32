"""A request to end (SIGTERM) that comes while the main thread works through one of the engine's own long
steps stops the step where it is, and the orderly end follows within a few seconds with the autosave and the
global files written:

- "lyc" of an 8192 x 8192 picture (its decode);
- "lysave" of a 4096 x 4096 layer and of a 3840 x 2160 one (the PNG's encode);
- "savess" of a 4096 x 4096 screenshot (its scaling and encode).

A step the end stopped did not happen: it leaves no file (a name it would have replaced keeps its old file,
whole). The autosave keeps the script on a stopped lyc or lysave, so that a game continued from it makes the
step again; a screenshot is of its moment, which the autosave does not keep, so the game goes on after it.
The scripts say when the step begins, and the signal goes then."""
import os
import struct
import zlib

from harness import Running, check, finish, make_game, remove, whole_save

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
# From the request to the end of the process, the orderly end included: its files are flushed to a disk
# that the other tests of a busy machine may keep waiting for seconds. Before, the step ran to its end (or
# the watchdog cut it at 1 s, without the files).
END_WITHIN = 15.0
PLAYER_FILES = ("autosave.dat", "saveg.dat", "system.dat")


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def big_png(width, height, noisy):
    """An RGBA picture. Noisy: every row of its own random bytes, which deflate cannot shrink (slow to encode
    again). Otherwise rows of a small pool, each to be undone by the Paeth filter (quick to make and to
    store, slow to decode)."""
    packer = zlib.compressobj(1)
    body = []
    if noisy:
        for _ in range(height):
            body.append(packer.compress(b"\x00" + os.urandom(width * 4)))
    else:
        pool = [b"\x04" + os.urandom(width * 4) for _ in range(8)]
        for y in range(height):
            body.append(packer.compress(pool[y % len(pool)]))
    body.append(packer.flush())
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", b"".join(body)) + chunk(b"IEND", b"")


def png_size(path):
    """(width, height) of a whole PNG file, or None when it is missing or cut."""
    if not os.path.exists(path):
        return None
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n" or not data.endswith(chunk(b"IEND", b"")):
        return None
    return struct.unpack(">II", data[16:24])


def script(prepare, step, mark):
    """A game that, once resumed from its autosave, makes the step again; otherwise prepares, marks the
    step and makes it."""
    return ("[autosave allow=1]\n[if estimate=$g.stepping==1]\n[load file=autosave.dat]\n[stop]\n[/if]\n"
            + prepare + "[var name=g.stepping data=1]\n[var name=s.setting data=5]\n"
            f"[debugprint data={mark}]\n{step}\n[debugprint data=arrived]\n[stop]\n")


def leftovers(folder):
    return [f for f in os.listdir(folder) if f.endswith(".tmp")] if os.path.isdir(folder) else []


CASES = (
    # name, files, preparation, the step, what it writes, the size of the old file under that name
    ("lyc of an 8192 x 8192 picture", {"huge.png": big_png(8192, 8192, False)}, "",
     "[lyc id=big file=huge.png]", None, None),
    ("lysave of a 4096 x 4096 layer", {"noise.png": big_png(4096, 4096, True)},
     "[lyc id=small width=8 height=8 color=FF00FF00]\n[lysave id=small file=big]\n[lyc id=big file=noise.png]\n",
     "[lysave id=big file=big]", "big.png", (8, 8)),
    ("lysave of a 3840 x 2160 layer", {"noise.png": big_png(3840, 2160, True)},
     "[lyc id=big file=noise.png]\n", "[lysave id=big file=big]", "big.png", None),
    ("savess of a 4096 x 4096 screenshot", {"noise.png": big_png(320, 240, True)},
     "[lyc id=big file=noise.png]\n[flip]\n[wait time=100]\n[takess]\n",
     "[savess file=shot width=4096 height=4096]", "shot.png", None),
)

for name, pictures, prepare, step, written, old in CASES:
    files = {"system.ini": INI, "main.iet": script(prepare, step, "stepmark")}
    files.update(pictures)
    game = make_game(files)
    save = os.path.join(game, "save")
    engine = Running(["-game", game])
    log = engine.read_log_until("stepmark", 300)
    check("stepmark" in log, f"{name}: the game reached its step ({log[-2000:]!r})")
    code, err, took = engine.request_end()
    print(f"{name}: ended {took:.2f} s after the request, exit {code}")
    check(code == 0, f"{name}: the step stops and the orderly end follows (exit {code}, {err[-800:]!r})")
    check("was not taken" not in err, f"{name}: the watchdog did not cut the step: {err[-800:]!r}")
    check(took <= END_WITHIN, f"{name}: the end comes within {END_WITHIN} s of the request ({took:.2f} s)")
    check("arrived" not in log + err, f"{name}: the step was stopped, not finished")
    for file in PLAYER_FILES:
        check(whole_save(os.path.join(save, file)), f"{name}: {file} is written whole")
    if written is not None:
        check(png_size(os.path.join(save, written)) == old,
              f"{name}: the stopped step leaves {'the old file' if old else 'no file'} "
              f"({png_size(os.path.join(save, written))})")
    check(not leftovers(save), f"{name}: no temporary file is left: {leftovers(save)}")
    check("見つからないか" not in err and "書き込" not in err, f"{name}: the stop is no failure: {err[-800:]!r}")

    # Continued from the autosave: a stopped lyc or lysave is made again, whole. A screenshot is of its
    # moment, which the autosave does not keep: where the request caught savess at work, the game goes on
    # after it; where the request came just before it (a busy machine), the autosave stands on the savess
    # and the game makes it again, without the takess before it. The signal cannot tell the two apart, so
    # the unit tests of stopped steps hold that rule, not this one.
    if name.startswith("lysave of a 3840") or step.startswith("[savess"):
        remove(game)
        continue
    engine = Running(["-game", game])
    log = engine.read_log_until("arrived", 300)
    check("arrived" in log and "stepmark" not in log,
          f"{name}: the game continues from the autosave at its step ({log[-2000:]!r})")
    check("見つからないか" not in log and "書き込" not in log and "takess" not in log,
          f"{name}: the game goes on without an error: {log[-800:]!r}")
    if written is not None:
        check(png_size(os.path.join(save, written)) == (4096, 4096),
              f"{name}: {written} after the continued game ({png_size(os.path.join(save, written))})")
    code, _, err = engine.terminate(120)
    check(code == 0, f"{name}: the continued game ends in order (exit {code}, {err[-500:]!r})")
    remove(game)

finish()
