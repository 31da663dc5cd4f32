"""A window system that stops answering while the game draws: the test starts an X server of its own, the
engine draws a layer that moves every frame on it, the server is stopped (SIGSTOP) and the engine is asked
to end (SIGTERM) a second later. The main thread waits in the drawing for an answer that never comes, so the
request cannot reach the main loop: the watchdog ends the process by the signal within a few seconds, and
says so on standard error. The same with the software renderer (-fsr), which presents through X as well.

Exits with 77 (skipped) only when the X server cannot be started."""
import os
import select
import signal
import subprocess
import sys
import time

from harness import Running, START_SLOWDOWN, check, finish, headless_env, make_game, remove

INI = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=save\n"
# A layer that moves for ever: every frame has something to draw and present.
SCRIPT = ("[lyc id=box width=64 height=64 color=FFFF0000]\n[flip]\n"
          "[lytween id=box param=left from=0 to=250 time=400 loop=-1]\n"
          "[lytween id=box param=top from=0 to=170 time=300 yoyo=-1]\n"
          "[debugprint data=drawingmark]\n[stop]\n")
# How long the ended engine may take after the request: the watchdog's second, and room for a busy machine.
# A desktop session or a service manager kills 5 to 10 seconds after its request.
END_WITHIN = 5


def start_x_server():
    """An X server on a free display number, or (None, None) when there is none to start."""
    read_end, write_end = os.pipe()
    try:
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "640x480x24",
                                   "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    except OSError:
        os.close(read_end)
        os.close(write_end)
        return None, None
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30 * START_SLOWDOWN
    while not number.endswith(b"\n") and time.monotonic() < deadline and server.poll() is None:
        ready, _, _ = select.select([read_end], [], [], 0.2)
        if ready:
            chunk = os.read(read_end, 64)
            if not chunk:
                break
            number += chunk
    os.close(read_end)
    if not number.strip().isdigit():
        stop_x_server(server)
        return None, None
    return server, ":" + number.strip().decode()


def stop_x_server(server):
    if server.poll() is None:
        server.send_signal(signal.SIGCONT)
        server.terminate()
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


server, display = start_x_server()
if server is None:
    print("skipped: no X server could be started")
    sys.exit(77)

try:
    for name, args in (("GL", []), ("software renderer", ["-fsr"])):
        game = make_game({"system.ini": INI, "main.iet": SCRIPT})
        engine = Running(["-game", game] + args, env=headless_env(SDL_VIDEODRIVER="x11", DISPLAY=display))
        log = engine.read_log_until("drawingmark", 120)
        check("drawingmark" in log, f"{name}: the game draws its moving layer ({log[-2000:]!r})")
        check(engine.catches_end_requests(), f"{name}: the engine takes the desktop's end requests")
        # A few frames go out while the server still answers.
        time.sleep(0.5)
        server.send_signal(signal.SIGSTOP)
        time.sleep(1)
        sent = time.monotonic()
        os.killpg(engine.process.pid, signal.SIGTERM)
        code, err = engine.wait_end(END_WITHIN)
        took = time.monotonic() - sent
        server.send_signal(signal.SIGCONT)
        check(code == -signal.SIGTERM,
              f"{name}: the engine stuck in the drawing ends by the signal within {END_WITHIN} s "
              f"(exit {code}, {took:.1f} s, {err[-800:]!r})")
        check("SIGTERM was not taken within" in err, f"{name}: the end is explained on standard error: {err[-800:]!r}")
        print(f"{name}: ended {took:.2f} s after the request")
        remove(game)
finally:
    stop_x_server(server)

finish()
