"""The real program under a real window manager (openbox) on a virtual X screen of 1280 x 720, run by CTest
under xvfb-run. A window manager frames a window only some time after the window is shown, and its buttons
act before the program hears of them:

- a 640 x 360 game with a fixed aspect ratio that the window manager resizes to 800 wide settles at a
  client area of 800 x 450 (the frame is not counted in the client area);
- a 1280 x 720 game does not fit the screen once it is framed: it is shrunk, 16:9, frame and all on screen;
- maximising and minimising from the window manager ask the script's "setonwindowbutton" handlers, and
  what they refuse is undone; the game's own minimise asks nobody.

Exits with 77 (skipped) only when openbox or the X server cannot be started."""
import ctypes
import os
import shutil
import subprocess
import sys
import time

from harness import START_SLOWDOWN, LoggedGame, check, finish, make_game, remove
import xdisplay

SKIPPED = 77
SCREEN = (1280, 720)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


CLIENT_MESSAGE = 33
SUBSTRUCTURE_MASKS = (1 << 19) | (1 << 20)  # SubstructureNotifyMask | SubstructureRedirectMask
XA_ANY = 0


class Desktop(xdisplay.Display):
    """The X display seen as a window manager's clients see it: the managed windows, their frames and
    their states, and requests to the window manager."""

    def __init__(self):
        super().__init__()
        x = self.x
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long,
                                         ctypes.c_long, ctypes.c_int, ctypes.c_ulong,
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
                                         ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong),
                                         ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte))]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                 ctypes.POINTER(_ClientMessage)]
        x.XIconifyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        x.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_int, ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_ulong)]

    def atom(self, name):
        return self.x.XInternAtom(self.dpy, name.encode(), 0)

    def cardinals(self, window, name):
        """A property of 32-bit items (CARDINAL, WINDOW, ATOM) as a list; [] when it is not set."""
        kind, form = ctypes.c_ulong(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        if self.x.XGetWindowProperty(self.dpy, window, self.atom(name), 0, 1024, 0, XA_ANY, ctypes.byref(kind),
                                     ctypes.byref(form), ctypes.byref(count), ctypes.byref(after),
                                     ctypes.byref(data)) != 0 or not data:
            return []
        values = []
        if form.value == 32:
            # Format 32 items come as C longs.
            items = ctypes.cast(data, ctypes.POINTER(ctypes.c_ulong))
            values = [items[i] for i in range(count.value)]
        self.x.XFree(data)
        return values

    def wm_running(self):
        return bool(self.cardinals(self.root, "_NET_SUPPORTING_WM_CHECK"))

    def client_of(self, pid):
        """The managed window of the process, or 0."""
        for window in self.cardinals(self.root, "_NET_CLIENT_LIST"):
            if self.cardinals(window, "_NET_WM_PID") == [pid]:
                return window
        return 0

    def geometry(self, window):
        """(x, y, width, height, viewable) of the client area, x and y on the screen."""
        attributes = xdisplay._Attributes()
        if not self.x.XGetWindowAttributes(self.dpy, window, ctypes.byref(attributes)):
            return None
        x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
        self.x.XTranslateCoordinates(self.dpy, window, self.root, 0, 0, ctypes.byref(x), ctypes.byref(y),
                                     ctypes.byref(child))
        return x.value, y.value, attributes.width, attributes.height, attributes.map_state == xdisplay.IS_VIEWABLE

    def frame(self, window):
        """(left, right, top, bottom) of the window manager's frame, or None before it framed the window."""
        extents = self.cardinals(window, "_NET_FRAME_EXTENTS")
        return tuple(extents) if len(extents) == 4 else None

    def states(self, window):
        return set(self.cardinals(window, "_NET_WM_STATE"))

    def request(self, window, message, *data):
        event = _ClientMessage()
        event.type = CLIENT_MESSAGE
        event.send_event = 1
        event.window = window
        event.message_type = self.atom(message)
        event.format = 32
        for i, value in enumerate(data):
            event.data[i] = value
        self.x.XSendEvent(self.dpy, self.root, 0, SUBSTRUCTURE_MASKS, ctypes.byref(event))
        self.x.XFlush(self.dpy)

    def maximise(self, window):
        # _NET_WM_STATE_ADD both directions, as the window manager's own maximise button does.
        self.request(window, "_NET_WM_STATE", 1, self.atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                     self.atom("_NET_WM_STATE_MAXIMIZED_HORZ"), 1)

    def minimise(self, window):
        self.x.XIconifyWindow(self.dpy, window, self.x.XDefaultScreen(self.dpy))
        self.x.XFlush(self.dpy)

    def resize(self, window, width, height):
        # As a pager or the user would: width and height given, source 2 (a direct user action).
        self.request(window, "_NET_MOVERESIZE_WINDOW", (1 << 10) | (1 << 11) | (2 << 12), 0, 0, width, height)


def wait_for(condition, seconds):
    deadline = time.monotonic() + seconds * START_SLOWDOWN
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    return condition()


def settled(desktop, window, seconds=1.0):
    """The client geometry once it has stayed the same for a while (the window manager and the engine may
    answer each other a few times)."""
    last, since = None, time.monotonic()
    deadline = time.monotonic() + 15 * START_SLOWDOWN
    while time.monotonic() < deadline:
        now = desktop.geometry(window)
        if now != last:
            last, since = now, time.monotonic()
        elif time.monotonic() - since >= seconds:
            break
        time.sleep(0.05)
    return last


def ini(width, height, extra=""):
    return f"[WINDOWS]\nWIDTH={width}\nHEIGHT={height}\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=1\n{extra}"


def start_window_manager():
    if shutil.which("openbox") is None:
        return None
    manager = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    return manager


try:
    desktop = Desktop()
except RuntimeError as error:
    print(f"skipped: {error}")
    sys.exit(SKIPPED)
manager = start_window_manager()
if manager is None or not wait_for(desktop.wm_running, 10):
    print("skipped: openbox does not run here")
    if manager is not None:
        manager.kill()
    sys.exit(SKIPPED)

games = []
try:
    # A window the window manager resizes keeps its aspect ratio in its client area, frame not counted.
    folder = make_game({"system.ini": ini(640, 360, "RESIZABLE=1\nFIXED_ASPECT_RATIO=1\n"),
                        "main.iet": "[debugprint data=ready]\n[stop]\n"})
    games.append(folder)
    game = LoggedGame(folder)
    check(game.said("ready"), "the resizable game starts")
    window = wait_for(lambda: desktop.client_of(game.process.pid), 10)
    check(window and wait_for(lambda: desktop.frame(window), 10), "openbox frames the game's window")
    if window:
        before = settled(desktop, window)
        check(before is not None and before[2:4] == (640, 360), f"the window starts at 640 x 360: {before}")
        desktop.resize(window, 800, 360)
        wait_for(lambda: (lambda g: g and g[2:4] == (800, 450))(desktop.geometry(window)), 10)
        after = settled(desktop, window)
        check(after is not None and after[2:4] == (800, 450),
              f"resized to 800 wide, the client area settles at 800 x 450: {after}, frame {desktop.frame(window)}")
    game.end()

    # A game as large as the screen no longer fits once framed: it is shrunk to fit, frame and all.
    folder = make_game({"system.ini": ini(*SCREEN), "main.iet": "[debugprint data=ready]\n[stop]\n"})
    games.append(folder)
    game = LoggedGame(folder)
    check(game.said("ready"), "the screen-sized game starts")
    window = wait_for(lambda: desktop.client_of(game.process.pid), 10)
    frame = window and wait_for(lambda: desktop.frame(window), 10)
    if window and frame:
        wait_for(lambda: (lambda g: g and g[3] < SCREEN[1])(desktop.geometry(window)), 10)
        shown = settled(desktop, window)
        left, right, top, bottom = desktop.frame(window)
        x, y, width, height, _ = shown
        check(width < SCREEN[0] and height < SCREEN[1], f"the window is shrunk: {shown}, frame {frame}")
        check(height + top + bottom <= SCREEN[1] and width + left + right <= SCREEN[0],
              f"client and frame fit the screen: {shown}, frame {frame}")
        check(y - top >= 0 and y + height + bottom <= SCREEN[1] and x - left >= 0 and x + width + right <= SCREEN[0],
              f"the whole frame lies on the screen: {shown}, frame {frame}")
        check(abs(width * 9 - height * 16) <= 16, f"the shrunk window keeps 16:9: {shown}")
    else:
        check(False, "openbox frames the screen-sized window")
    game.end()

    # Maximise and minimise from the window manager ask the script; what it refuses is undone.
    script = ("[setonwindowbutton button=1 label=maximise]\n[setonwindowbutton button=2 label=minimise]\n"
              "[debugprint data=ready]\n[stop]\n"
              "*maximise\n[debugprint data=asked-maximise]\n[stop]\n"
              "*minimise\n[debugprint data=asked-minimise]\n[stop]\n")
    folder = make_game({"system.ini": ini(640, 360, "RESIZABLE=1\n"), "main.iet": script})
    games.append(folder)
    game = LoggedGame(folder)
    check(game.said("ready"), "the game with window-button handlers starts")
    window = wait_for(lambda: desktop.client_of(game.process.pid), 10)
    if window and wait_for(lambda: desktop.frame(window), 10):
        settled(desktop, window)
        maximised = {desktop.atom("_NET_WM_STATE_MAXIMIZED_VERT"), desktop.atom("_NET_WM_STATE_MAXIMIZED_HORZ")}
        desktop.maximise(window)
        check(game.said("asked-maximise"), "maximising from the window manager runs the button 1 handler")
        wait_for(lambda: (lambda g: g and g[2:4] == (640, 360) and not (desktop.states(window) & maximised))(
            desktop.geometry(window)), 10)
        after = settled(desktop, window)
        check(after is not None and after[2:4] == (640, 360) and not (desktop.states(window) & maximised),
              f"the refused maximise is undone: {after}, states {desktop.states(window)}")
        desktop.minimise(window)
        check(game.said("asked-minimise"), "minimising from the window manager runs the button 2 handler")
        after = wait_for(lambda: (lambda g: g if g and g[4] else None)(desktop.geometry(window)), 10)
        check(after is not None and desktop.atom("_NET_WM_STATE_HIDDEN") not in desktop.states(window),
              f"the refused minimise is undone: {after}, states {desktop.states(window)}")
    else:
        check(False, "openbox frames the window of the game with handlers")
    game.end()

    # The game's own minimise ("exec command=minimize") is no button press: it is not asked nor undone.
    script = ("[setonwindowbutton button=2 label=minimise]\n[debugprint data=ready]\n[wait time=1500]\n"
              "[exec command=minimize]\n[debugprint data=minimised]\n[stop]\n"
              "*minimise\n[debugprint data=asked-minimise]\n[stop]\n")
    folder = make_game({"system.ini": ini(640, 360), "main.iet": script})
    games.append(folder)
    game = LoggedGame(folder)
    check(game.said("ready"), "the self-minimising game starts")
    window = wait_for(lambda: desktop.client_of(game.process.pid), 10)
    if window and game.said("minimised", 20):
        hidden = desktop.atom("_NET_WM_STATE_HIDDEN")
        check(wait_for(lambda: hidden in desktop.states(window), 10), "the game's own minimise minimises")
        time.sleep(1.0 * START_SLOWDOWN)
        check(not game.said("asked-minimise", 0.2) and hidden in desktop.states(window),
              f"the game's own minimise stays, without asking its handler: {desktop.states(window)}")
    else:
        check(False, "the self-minimising game minimises itself")
    game.end()
finally:
    manager.terminate()
    try:
        manager.wait(timeout=10)
    except subprocess.TimeoutExpired:
        manager.kill()
    desktop.close()
    for folder in games:
        remove(folder)
finish()
