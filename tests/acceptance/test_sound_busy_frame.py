"""Looping music goes on through a frame that the game keeps busy for half a second (a Lua loop): SDL's
"disk" output, which plays in real time, holds the music's frames without a hole from its first frame to
the stop."""
import io
import os
import struct
import wave

from harness import check, finish, make_game, remove, run_recording_sound

DEBUG = "[WINDOWS]\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\n"
RATE = 44100
FRAME = struct.pack("<hh", 9000, -7000)

# A second of one constant stereo frame that is never silence: any zero frame in between is a hole.
loop = io.BytesIO()
with wave.open(loop, "wb") as w:
    w.setnchannels(2)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(FRAME * RATE)

LUA = ("[lua]\nfunction busy()\n  local start = os.clock()\n  local n = 0\n"
       "  while os.clock() - start < 0.5 do n = n + 1 end\nend\n[/lua]\n")
game = make_game({"system.ini": DEBUG, "bgm/loop.wav": loop.getvalue(),
                  "main.iet": LUA + "[splay file=bgm/loop]\n[wait time=700]\n[debugprint data=busy]\n"
                              "[calllua function=busy]\n[debugprint data=done]\n[wait time=700]\n"
                              "[sstop]\n[wait time=300]\n[exit]\n"})
code, out, err, data = run_recording_sound(game, timeout=120)
check(code == 0, f"the game exits with 0 (got {code}, {err!r})")
check("main.iet(12): done" in err, f"the busy frame ran and the script went on: {err!r}")
frames = [data[i:i + 4] for i in range(0, len(data) // 4 * 4, 4)]
first = next((i for i, f in enumerate(frames) if f != b"\0\0\0\0"), None)
last = next((i for i in range(len(frames) - 1, -1, -1) if frames[i] != b"\0\0\0\0"), None)
check(first is not None, f"the music reaches the output ({len(data)} bytes written)")
if first is not None:
    holes = []
    zeros = 0
    for i in range(first, last + 1):
        if frames[i] == b"\0\0\0\0":
            zeros += 1
        else:
            if zeros:
                holes.append(zeros)
            zeros = 0
    longest = max(holes, default=0)
    played = (last - first + 1) / RATE
    print(f"music played {played:.3f} s; holes: {len(holes)}, longest {longest * 1000 / RATE:.2f} ms")
    # 0.7 s, the busy frame's 0.5 s, 0.7 s.
    check(played > 1.75, f"the music played through the busy frame ({played:.3f} s)")
    check(longest * 1000 / RATE <= 3, f"no hole in the music (longest {longest * 1000 / RATE:.2f} ms)")
    wrong = sum(1 for i in range(first, last + 1) if frames[i] not in (FRAME, b"\0\0\0\0"))
    check(wrong == 0, f"every frame of the music comes out unchanged ({wrong} changed)")
remove(game)

finish()
