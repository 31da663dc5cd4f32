#!/usr/bin/env python3
"""What "saveg.dat" and "system.dat" at their bounds cost a game: the engine runs on a game whose save folder
holds both files at the bounds given, and the script prints a line as it starts, then changes a "g." variable,
saves, loads "saveg.dat" back (which waits for the write) and ends (which writes both files again). Printed:
start-up to the first script line, the save and load, the end, and the peak memory of the process; the median
of several runs.

    bench/globals/globals.py ENGINE VARIABLES MIB MARKED_SCRIPTS MARKS_PER_SCRIPT [runs]

VARIABLES and MIB are each file's variables and the bytes of their names and values; the read marks are
MARKED_SCRIPTS scripts whose highest block is 1,048,575, with MARKS_PER_SCRIPT marks each (the blocks from 0,
and the highest). Both files at the bounds: 1048576 16 4 1048576 (earlier, 524288 8 2 1048576).
"""
import array
import os
import select
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
SCRIPT = ("[debugprint data=started]\n[var name=g.changed data=1]\n[save]\n[wait time=1]\n"
          "[load file=saveg.dat]\n[debugprint data=loaded]\n[exit]\n")


def string(data):
    return struct.pack("<i", len(data)) + data


def container(kind, fields):
    """A version-1003 save file of the kind whose root record holds the fields {tag: bytes} in tag order."""
    payload = bytearray()
    tags = []
    for tag, data in fields:
        tags.append((tag, len(payload)))
        payload += data
    index = len(payload)
    payload += struct.pack("<ii", 1, 0) + struct.pack("<i", len(tags))
    for tag, offset in tags:
        payload += struct.pack("<ii", tag, offset)
    payload += struct.pack("<i", index)
    return b"BOW" + kind + struct.pack("<ii", 1003, len(payload)) + zlib.compress(bytes(payload), 1)


def variables(prefix, count, mib):
    per = (mib << 20) // count
    out = bytearray(struct.pack("<i", count))
    for i in range(count):
        name = f"{prefix}v{i:07d}".encode()
        out += string(name) + string(b"x" * max(0, per - len(name)))
    return bytes(out)


def marks(scripts, per_script):
    out = bytearray(struct.pack("<i", scripts))
    highest = (1 << 20) - 1
    for s in range(scripts):
        indexes = array.array("i", range(min(per_script - 1, highest)))
        indexes.append(highest)
        out += string(f"scenario/s{s:02d}.iet".encode()) + struct.pack("<i", len(indexes)) + indexes.tobytes()
    return bytes(out)


def run_once(engine, game):
    start = time.monotonic()
    process = subprocess.Popen([engine, "-game", game], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               env=dict(os.environ, SDL_VIDEODRIVER="offscreen", SDL_AUDIODRIVER="dummy"))
    seen = {}
    buffer = b""
    while process.poll() is None or buffer:
        ready, _, _ = select.select([process.stderr], [], [], 0.05)
        chunk = os.read(process.stderr.fileno(), 65536) if ready else b""
        if not chunk and process.poll() is not None:
            break
        buffer += chunk
        for word in (b"started", b"loaded"):
            if word in buffer and word not in seen:
                seen[word] = time.monotonic() - start
    process.wait()
    end = time.monotonic() - start
    return process.returncode, seen.get(b"started"), seen.get(b"loaded"), end


def measure(engine, game):
    """(start-up, save and load, end, peak MiB, exit code) of one run, in a child of its own for its peak."""
    probe = subprocess.run([sys.executable, __file__, "--one", engine, game], capture_output=True, text=True)
    return [float(x) for x in probe.stdout.split()]


def main():
    if sys.argv[1] == "--one":
        import resource
        code, started, loaded, end = run_once(sys.argv[2], sys.argv[3])
        peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0
        print(started or -1, (loaded or -1) - (started or 0), end - (loaded or 0), peak, code)
        return
    engine, count, mib, scripts, per_script = sys.argv[1], *map(int, sys.argv[2:6])
    runs = int(sys.argv[6]) if len(sys.argv) > 6 else 3
    game = tempfile.mkdtemp(prefix="velmora_globals_")
    try:
        with open(os.path.join(game, "system.ini"), "w") as f:
            f.write(INI)
        with open(os.path.join(game, "main.iet"), "w") as f:
            f.write(SCRIPT)
        save = os.path.join(game, "save")
        os.makedirs(save)
        files = {"saveg.dat": container(b"G", [(1, marks(scripts, per_script)), (2, variables("g.", count, mib))]),
                 "system.dat": container(b"X", [(1, variables("s.", count, mib))])}
        results = []
        for _ in range(runs):
            for name, data in files.items():
                with open(os.path.join(save, name), "wb") as f:
                    f.write(data)
            results.append(measure(engine, game))
        columns = list(zip(*results))
        print(f"{count} variables, {mib} MiB, {scripts} x {per_script} marks: "
              f"start-up {statistics.median(columns[0]) * 1000:.0f} ms, "
              f"save and load {statistics.median(columns[1]) * 1000:.0f} ms, "
              f"end {statistics.median(columns[2]) * 1000:.0f} ms, "
              f"peak {statistics.median(columns[3]):.0f} MiB, exit codes {sorted(set(columns[4]))}")
    finally:
        shutil.rmtree(game, ignore_errors=True)


if __name__ == "__main__":
    main()
