#!/usr/bin/env python3
"""Start-up to the first frame, with peak memory, and the processor time of an idle game: runs the engine on a game whose boot script ends the
game at once (the window opens, the renderer starts, a frame is drawn, the engine shuts down), with the GPU
renderer and with the software one, and beside it the bare window of velmora_startup_reference (a window
with a GL context drawing one frame). Each figure is the median of several runs; peak memory is the
largest resident set of the run. The idle figures run the sample game and divide the processor time it used
by the time it ran: first over its opening (pictures fading and walking in, a rule transition), then once
it waits for the player in its name dialog with nothing moving.

    bench/startup/startup.py build/velmora build/bench/velmora_startup_reference [runs]
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def measure(command, env):
    # A fresh interpreter per run: RUSAGE_CHILDREN keeps the largest child seen, so each run is measured
    # in a child of its own.
    probe = subprocess.run(
        [sys.executable, "-c",
         "import resource,subprocess,sys,time\n"
         "t=time.monotonic()\n"
         "r=subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,stderr=subprocess.PIPE)\n"
         "e=time.monotonic()-t\n"
         "u=resource.getrusage(resource.RUSAGE_CHILDREN)\n"
         "print(r.returncode,e,u.ru_maxrss,u.ru_utime+u.ru_stime)\n"] + command,
        capture_output=True, text=True, env=env)
    code, seconds, kib, cpu = probe.stdout.split()
    return int(code), float(seconds), int(kib) / 1024.0, float(cpu)


def report(name, command, env, runs):
    results = [measure(command, env) for _ in range(runs)]
    codes = {r[0] for r in results}
    seconds = statistics.median(r[1] for r in results)
    mib = statistics.median(r[2] for r in results)
    cpu = statistics.median(r[3] for r in results)
    note = "" if codes == {0} else f" (exit codes {sorted(codes)})"
    print(f"{name:<32} {seconds * 1000:8.1f} ms wall {cpu * 1000:8.1f} ms processor {mib:8.1f} MiB peak{note}")
    return seconds, mib


def idle(engine, game, extra, env, opening, seconds):
    """Percent of a core over the opening's first seconds and over `seconds` once it is done."""
    probe = subprocess.run(
        [sys.executable, "-c",
         "import os,signal,subprocess,sys,time\n"
         "def cpu(pid):\n"
         "    return sum(float(x) for x in open(f'/proc/{pid}/stat').read().rsplit(')',1)[1].split()[11:13])\n"
         "p=subprocess.Popen(sys.argv[3:],stdout=subprocess.DEVNULL,stderr=subprocess.DEVNULL)\n"
         "time.sleep(1.0)\n"
         "t0=time.monotonic();c0=cpu(p.pid)\n"
         "time.sleep(float(sys.argv[1])-1.0)\n"
         "t1=time.monotonic();c1=cpu(p.pid)\n"
         "time.sleep(float(sys.argv[2]))\n"
         "t2=time.monotonic();c2=cpu(p.pid)\n"
         "if p.poll() is not None:\n"
         "    print('ended','early');sys.exit()\n"
         "p.send_signal(signal.SIGTERM)\n"
         "p.wait(timeout=10)\n"
         "k=os.sysconf('SC_CLK_TCK')\n"
         "print((c1-c0)/k/(t1-t0),(c2-c1)/k/(t2-t1))\n", str(opening), str(seconds), engine, "-game", game] + extra,
        capture_output=True, text=True, env=env)
    busy, still = probe.stdout.split()
    if busy == "ended":
        return None
    return float(busy) * 100.0, float(still) * 100.0


def main():
    engine = sys.argv[1] if len(sys.argv) > 1 else "build/velmora"
    reference = sys.argv[2] if len(sys.argv) > 2 else "build/bench/velmora_startup_reference"
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    env = dict(os.environ)
    env.setdefault("SDL_VIDEODRIVER", "offscreen")
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    with tempfile.TemporaryDirectory(prefix="velmora_startup_") as game:
        with open(os.path.join(game, "system.ini"), "w") as f:
            # Small enough for the offscreen driver's display, where the software renderer needs the
            # window at exactly the game's size.
            f.write("[WINDOWS]\nWIDTH=960\nHEIGHT=540\n")
        with open(os.path.join(game, "main.iet"), "w") as f:
            f.write("[exit]\n")
        print(f"start-up to the first frame and exit, median of {runs} runs "
              f"(SDL_VIDEODRIVER={env['SDL_VIDEODRIVER']})")
        bare, _ = report("bare SDL window with GL", [reference], env, runs)
        gpu, _ = report("engine, GPU renderer", [engine, "-game", game], env, runs)
        soft, _ = report("engine, software renderer", [engine, "-game", game, "-fsr"], env, runs)
        print(f"GPU start-up / bare window: {gpu / bare:.2f}x; software: {soft / bare:.2f}x")
    # A copy of the sample game: it writes its save files into its own folder.
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "demo")
    with tempfile.TemporaryDirectory(prefix="velmora_idle_") as folder:
        demo = os.path.join(folder, "demo")
        shutil.copytree(source, demo)
        # The opening's tweens, waits and transition take about seven seconds.
        for name, extra in (("GPU renderer", []), ("software renderer", ["-fsr"])):
            figures = idle(engine, demo, extra, env, 10.0, 5.0)
            if figures is None:
                # The software renderer needs a display as large as the game's window (run under xvfb-run
                # with SDL_VIDEODRIVER=x11 where the offscreen driver's is smaller).
                print(f"sample game, {name}: the engine ended before it was measured")
                continue
            busy, still = figures
            print(f"sample game, {name}: opening {busy:.1f}% of a core, idle (nothing moving) {still:.1f}%")


if __name__ == "__main__":
    main()
