"""The engine plays a full-window movie with its sound: the script waits in the movie until its end (it
cannot be skipped here), the sine tone of the movie reaches SDL's "disk" audio output, and a movie that is
not there is reported while the script goes on."""
import os
import struct

from harness import SOURCE, check, finish, make_game, remove, run_recording_sound

DEBUG = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\n"


def fixture(name):
    with open(os.path.join(SOURCE, "tests", "media", "data", name), "rb") as f:
        return f.read()


game = make_game({"system.ini": DEBUG, "mov/movie.webm": fixture("movie.webm"),
                  "main.iet": "[video file=mov/movie.webm skip=0]\n[debugprint data=movie-ended]\n"
                              "[video file=mov/none.webm]\n"
                              # What the output has not played yet when the game exits is dropped.
                              "[wait time=500]\n[exit]\n"})
code, out, err, data = run_recording_sound(game, timeout=60)
check(code == 0, f"the game exits with 0 (got {code}, {err!r})")
check("main.iet(2): movie-ended" in err, f"the movie ends by itself and the script goes on: {err!r}")
check("main.iet(3): [video file=\"mov/none.webm\"] 再生に失敗しました。" in err,
      f"a movie that is not there is reported: {err!r}")
samples = struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2])
loud = sum(1 for s in samples if abs(s) > 1000)
check(loud > 20000, f"the movie's tone reaches the sound output ({loud} loud samples of {len(samples)})")
remove(game)

finish()
