"""The engine plays a sound effect through SDL's audio output: with the "disk" driver the output lands in a
file, which must hold the sound's samples unchanged; the script waits for the sound's end and goes on."""
import os
import struct
import wave
import io

from harness import check, finish, make_game, remove, run_recording_sound

DEBUG = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\n"

# A third of a second of one constant stereo frame, distinct from silence.
FRAMES = 14700
tone = io.BytesIO()
with wave.open(tone, "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(44100)
    w.writeframes(struct.pack("<hh", 8000, -12000) * FRAMES)

game = make_game({"system.ini": DEBUG, "se/tone.wav": tone.getvalue(),
                  "main.iet": "[seplay id=a file=se/tone buffer=200]\n[wait se=a]\n[debugprint data=ended]\n"
                              "[seplay id=b file=se/none]\n"
                              # What the output has not played yet when the game exits is dropped.
                              "[wait time=1000]\n[exit]\n"})
code, out, err, data = run_recording_sound(game, timeout=60)
check(code == 0, f"the game exits with 0 (got {code}, {err!r})")
check("main.iet(3): ended" in err, f"the wait for the effect ends and the script goes on: {err!r}")
check('main.iet(4): [seplay file="se/none" id="b"] 指定されたファイルは見つからないか、非対応形式です。' in err,
      f"a sound file that is not there is reported: {err!r}")
frame = struct.pack("<hh", 8000, -12000)
start = data.find(frame)
check(start >= 0 and start % 4 == 0, f"the output holds the sound's frames ({len(data)} bytes written)")
if start >= 0:
    run_length = 0
    while data[start + 4 * run_length:start + 4 * run_length + 4] == frame:
        run_length += 1
    check(run_length == FRAMES, f"every frame of the sound comes out unchanged and once ({run_length} of {FRAMES})")
    check(data[start + 4 * FRAMES:].strip(b"\0") == b"", "silence follows the sound")
remove(game)

finish()
