"""Shared helpers of the acceptance tests: game folders, running the engine, checks."""
import os
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

ENGINE = sys.argv[1] if len(sys.argv) > 1 else "build/velmora"
SOURCE = sys.argv[2] if len(sys.argv) > 2 else "."

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL: " + message, file=sys.stderr)


def finish():
    if failures:
        print(f"{len(failures)} check(s) failed", file=sys.stderr)
        sys.exit(1)
    print("ok")


# A Lua function for games whose saves must not fit: fill{prefix=P} sets 300 variables P.."fill"..i of 1,000
# random letters each, which no compression makes much smaller.
FILL_LUA = """local letters = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'
function fill(e, params)
  math.randomseed(7)
  for i = 1, 300 do
    local t = {}
    for j = 1, 1000 do local k = math.random(1, #letters) t[j] = letters:sub(k, k) end
    e:tag{'var', name = params.prefix .. 'fill' .. i, data = table.concat(t)}
  end
end
"""


def make_game(files):
    """A temporary game folder holding the given {name: bytes or str}."""
    folder = tempfile.mkdtemp(prefix="velmora_game_")
    for name, content in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(path, mode) as f:
            f.write(content)
    return folder


def whole_save(path):
    """Whether the file is a complete save container: its compressed payload inflates to the end."""
    if not os.path.exists(path):
        return False
    data = open(path, "rb").read()
    if data[:3] != b"BOW" or len(data) < 12:
        return False
    try:
        payload = zlib.decompress(data[12:])
    except zlib.error:
        return False
    return len(payload) == struct.unpack("<i", data[8:12])[0]


def global_variables(path):
    """The decompressed payload of a global file, or b"" when it is missing or not one."""
    if not os.path.exists(path):
        return b""
    data = open(path, "rb").read()
    return zlib.decompress(data[12:]) if data[:4] == b"BOWG" else b""


def read_global_file(path):
    """(marks: {file: [index, ...]}, variables: {name: value}) of a "saveg.dat" or "system.dat" (no marks), or
    None when it is missing or not one."""
    if not os.path.exists(path):
        return None
    data = open(path, "rb").read()
    if data[:3] != b"BOW" or data[3:4] not in (b"G", b"X"):
        return None
    version, raw_size = struct.unpack_from("<ii", data, 4)
    payload = zlib.decompress(data[12:])
    if version != 1003 or len(payload) != raw_size:
        return None
    # The object index at the end; the root object closes last.
    (index_at,) = struct.unpack_from("<i", payload, len(payload) - 4)
    (objects,) = struct.unpack_from("<i", payload, index_at)
    at = index_at + 4
    tags = {}
    for _ in range(objects):
        _, count = struct.unpack_from("<ii", payload, at)
        at += 8
        tags = dict(struct.unpack_from("<ii", payload, at + 8 * k) for k in range(count))
        at += 8 * count

    def text(at):
        (length,) = struct.unpack_from("<i", payload, at)
        return payload[at + 4:at + 4 + length].decode("utf-8"), at + 4 + length

    marks = {}
    if data[3:4] == b"G":
        at = tags[1]
        (files,) = struct.unpack_from("<i", payload, at)
        at += 4
        for _ in range(files):
            name, at = text(at)
            (count,) = struct.unpack_from("<i", payload, at)
            marks[name] = list(struct.unpack_from(f"<{count}i", payload, at + 4))
            at += 4 + 4 * count
    variables = {}
    at = tags[2 if data[3:4] == b"G" else 1]
    (count,) = struct.unpack_from("<i", payload, at)
    at += 4
    for _ in range(count):
        name, at = text(at)
        value, at = text(at)
        variables[name] = value
    return marks, variables


def headless_env(**extra):
    env = dict(os.environ)
    env.setdefault("SDL_VIDEODRIVER", "offscreen")
    env.setdefault("SDL_AUDIODRIVER", "dummy")
    # The sanitizer build's leak check also sees what the GL and X drivers keep until exit; our own leaks
    # are caught by the unit tests, which run on the null backend.
    env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
    env.update(extra)
    return env


def run(args, timeout=30, env=None):
    """Runs the engine to its end; returns (exit code, stdout, stderr)."""
    p = subprocess.run([ENGINE] + args, capture_output=True, timeout=timeout, env=env or headless_env())
    return p.returncode, p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")


def run_recording_sound(game, timeout=60, args=()):
    """Runs the game to its end with SDL's "disk" audio driver, which writes what the engine plays (16-bit
    stereo) into a file; returns (exit code, stdout, stderr, the bytes played)."""
    output = os.path.join(game, "audio-out.raw")
    code, out, err = run(["-game", game] + list(args), timeout=timeout,
                         env=headless_env(SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=output))
    data = b""
    if os.path.exists(output):
        with open(output, "rb") as f:
            data = f.read()
    return code, out, err, data


START_SLOWDOWN = float(os.environ.get("VELMORA_START_SLOWDOWN", "5"))


class Running:
    """The engine started in the background, to be looked at and then ended."""

    def __init__(self, args, env=None, prefix=()):
        self.direct = not prefix
        self.process = subprocess.Popen(list(prefix) + [ENGINE] + args, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=env or headless_env(),
                                        start_new_session=True)

    def catches_end_requests(self, timeout=30):
        """Waits until the engine has taken over SIGTERM (it does so first thing in main), so that a request
        to end is its to answer; False when it ended or did not within timeout."""
        deadline = time.monotonic() + timeout
        while self.process.poll() is None and time.monotonic() < deadline:
            try:
                with open(f"/proc/{self.process.pid}/status") as status:
                    caught = next(line for line in status if line.startswith("SigCgt:"))
                if int(caught.split()[1], 16) & (1 << (signal.SIGTERM - 1)):
                    return True
            except (OSError, StopIteration):
                pass
            time.sleep(0.01)
        return False

    def read_log_until(self, text, timeout=120):
        """Reads the engine's standard error until text shows, it ends or the time is up; returns what was
        read."""
        seen = b""
        deadline = time.monotonic() + timeout
        while text.encode() not in seen and time.monotonic() < deadline and self.process.poll() is None:
            ready, _, _ = select.select([self.process.stderr], [], [], 0.2)
            if ready:
                chunk = os.read(self.process.stderr.fileno(), 65536)
                if not chunk:
                    break
                seen += chunk
        return seen.decode("utf-8", "replace")

    def alive_after(self, seconds):
        # The sanitizer build starts several times slower than a release build, more so while the other
        # tests of a parallel run load the machine: the engine gets the time it needs to reach its loop
        # before it is looked at or asked to end.
        time.sleep(seconds * START_SLOWDOWN)
        return self.process.poll() is None

    def wait_end(self, timeout):
        """Waits for the engine to end by itself (killed past timeout); returns (exit code or None when it
        had to be killed, its standard error)."""
        try:
            _, err = self.process.communicate(timeout=timeout)
            code = self.process.returncode
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            _, err = self.process.communicate()
            code = None
        return code, err.decode("utf-8", "replace")

    def request_end(self, number=signal.SIGTERM, timeout=120):
        """Asks the engine to end by the signal and waits for its end; returns (exit code or None when it had
        to be killed, its standard error, the seconds from the request to the end)."""
        sent = time.monotonic()
        os.killpg(self.process.pid, number)
        code, err = self.wait_end(timeout)
        return code, err, time.monotonic() - sent

    def terminate(self, timeout=10):
        """Asks the engine to end (as the desktop does when a session ends); returns its exit code."""
        if self.direct:
            self.catches_end_requests()
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(self.process.pid, signal.SIGKILL)
            out, err = self.process.communicate()
            return None, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")
        return self.process.returncode, out.decode("utf-8", "replace"), err.decode("utf-8", "replace")


class LoggedGame:
    """The engine on a game folder in a window on the X display, its log collected line by line."""

    def __init__(self, folder, args=()):
        self.lines = []
        self.process = subprocess.Popen([ENGINE, "-game", folder] + list(args), stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE, env=headless_env(SDL_VIDEODRIVER="x11"),
                                        start_new_session=True)
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for raw in self.process.stderr:
            self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def said(self, text, seconds=10):
        """Whether the game's own words (not the trace of the tag that says them) came within the time."""
        def found():
            return any(text in line and "[debugprint" not in line for line in self.lines)
        deadline = time.monotonic() + seconds * START_SLOWDOWN
        while time.monotonic() < deadline and self.process.poll() is None:
            if found():
                return True
            time.sleep(0.05)
        return found()

    def end(self, timeout=30):
        """Asks the engine to end; returns its exit code."""
        self.process.terminate()
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


def stopped(pid, seconds=30):
    """Whether every thread of the process is stopped (a signal to stop is taken by each thread in turn, which
    on a busy machine may take a while); False when that did not come within the time."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        states = []
        try:
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/stat") as f:
                    states.append(f.read().rsplit(")", 1)[1].split()[0])
        except OSError:
            return False
        if states and all(state in ("T", "t") for state in states):
            return True
        time.sleep(0.005)
    return False


def remove(folder):
    shutil.rmtree(folder, ignore_errors=True)
