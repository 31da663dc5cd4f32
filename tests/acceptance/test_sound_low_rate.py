"""A sound effect at the lowest rates the engine plays (100 to 140 Hz) ends once it has played once: the wait
for it ends, and the output holds its tone once, whatever the buffer length. The output is recorded with
SDL's "disk" driver at 44,100 Hz, so each frame of the sound lasts 441 output frames or fewer."""
import io
import struct
import subprocess
import wave
from concurrent.futures import ThreadPoolExecutor

from harness import check, finish, make_game, remove, run_recording_sound

DEBUG = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\n"
FRAMES = 50
LEFT, RIGHT = 8000, -12000


def tone(rate):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(struct.pack("<hh", LEFT, RIGHT) * FRAMES)
    return out.getvalue()


def play(case):
    rate, buffer = case
    parameter = "" if buffer is None else f" buffer={buffer}"
    # After the end the output runs on for longer than a ring of the slowest case takes to come round.
    game = make_game({"system.ini": DEBUG, "se/t.wav": tone(rate),
                      "main.iet": f"[seplay id=a file=se/t{parameter}]\n[wait se=a]\n[debugprint data=ended]\n"
                                  "[wait time=5000]\n[exit]\n"})
    try:
        return case, run_recording_sound(game, timeout=90)
    except subprocess.TimeoutExpired:
        return case, (None, "", "the game did not end", b"")
    finally:
        remove(game)


CASES = [(100, None), (100, 1), (101, None), (130, 1), (140, 1)]
with ThreadPoolExecutor(max_workers=len(CASES)) as pool:
    results = list(pool.map(play, CASES))

for (rate, buffer), (code, out, err, data) in results:
    name = f"{rate} Hz, buffer {buffer}"
    check(code == 0, f"{name}: the game exits with 0 (got {code}, {err[-500:]!r})")
    check("main.iet(3): ended" in err, f"{name}: the wait for the sound ends")
    frames = len(data) // 4
    lefts = struct.unpack(f"<{frames * 2}h", data[:frames * 4])[0::2]
    loud = [i for i, left in enumerate(lefts) if left > LEFT // 2]
    expected = FRAMES * 44100 // rate
    # Where the tone was heard, and what the engine said, for a failure to tell what happened.
    stretches = [(a, b) for a, b in zip([None] + loud, loud + [None]) if a is None or b is None or b != a + 1]
    heard = f"tone from/to frames {[i for pair in stretches for i in pair if i is not None][:8]} of {frames}"
    check(abs(len(loud) - expected) <= 44100 // rate,
          f"{name}: the tone lasts its length once ({len(loud)} output frames, {expected} expected; {heard}; "
          f"log: {err[-1500:]!r})")
    if loud:
        check(loud[-1] - loud[0] + 1 == len(loud), f"{name}: the tone is heard in one piece, not again later "
                                                   f"(from frame {loud[0]} to {loud[-1]})")

finish()
