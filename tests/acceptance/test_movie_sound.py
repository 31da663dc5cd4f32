"""A full-window Ogg movie whose container holds a second of pictures before the first page of sound plays
its sound from the first sample: the start of SDL's "disk" output matches the start of the movie's sound
(a sweep from 200 Hz up, computed here the way the movie writer made it), not a part of it further on."""
import math
import os
import struct
import subprocess

from harness import check, finish, make_game, remove, run_recording_sound

DEBUG = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\n"
RATE = 44100
SECONDS = 3.0
FROM_HZ, TO_HZ, PEAK = 200.0, 2000.0, 0.5


def sweep(i):
    t = i / RATE
    return PEAK * math.sin(2 * math.pi * (FROM_HZ * t + (TO_HZ - FROM_HZ) * t * t / (2 * SECONDS)))


game = make_game({"system.ini": DEBUG,
                  "main.iet": "[video file=mov/movie.ogv skip=0]\n[debugprint data=movie-ended]\n"
                              "[wait time=300]\n[exit]\n"})
os.makedirs(os.path.join(game, "mov"))
writer = os.environ.get("VELMORA_MAKE_OGG_MOVIE", "")
made = subprocess.run([writer, os.path.join(game, "mov", "movie.ogv"), "320", "240", str(SECONDS), "1.0"])
check(made.returncode == 0, "the movie was written")
code, out, err, data = run_recording_sound(game, timeout=120)
check(code == 0, f"the game exits with 0 (got {code}, {err!r})")
check("main.iet(2): movie-ended" in err, f"the movie ends by itself and the script goes on: {err!r}")
left = struct.unpack("<%dh" % (len(data) // 4 * 2), data[:len(data) // 4 * 4])[0::2]
onset = next((i for i, s in enumerate(left) if abs(s) > 300), None)
check(onset is not None, f"the movie's sound reaches the output ({len(data)} bytes written)")
if onset is not None:
    # The sound's first 100 ms against the sweep's, around the onset (the codec smears the first samples).
    window = RATE // 10
    best = (-2.0, 0)
    for shift in range(-20, 21):
        start = max(onset + shift, 0)
        part = left[start:start + window]
        source = [sweep(i) for i in range(len(part))]
        dot = sum(a * b for a, b in zip(part, source))
        norm = math.sqrt(sum(a * a for a in part) * sum(b * b for b in source)) or 1.0
        best = max(best, (dot / norm, shift))
    crossings = sum(1 for i in range(onset + 1, onset + window) if (left[i - 1] < 0) != (left[i] < 0))
    # From sample 0 the sweep crosses zero 46 times in its first 100 ms; 200 ms later, 70 times.
    print(f"correlation with the sweep's start {best[0]:.3f} (shift {best[1]}), {crossings} zero crossings")
    check(best[0] > 0.9, f"the output starts with the sweep's first samples (correlation {best[0]:.3f})")
    check(40 <= crossings <= 52, f"the first 100 ms are the sweep's first (zero crossings {crossings})")
    total = sum(1 for s in left[onset:] if abs(s) > 300)
    check(total > RATE * 2, f"the movie's sound plays on ({total} loud samples)")
remove(game)

finish()
