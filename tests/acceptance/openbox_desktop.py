"""The X display as a window manager's clients see it, with openbox as the window manager: the managed
windows, their frames, names and states, requests to the window manager, and waits for the geometry to
settle. Shared by the tests that run the real program under openbox on a virtual X screen."""
import ctypes
import shutil
import subprocess
import sys
import time

from harness import START_SLOWDOWN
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

    def send(self, to, mask, window, message, *data):
        event = _ClientMessage()
        event.type = CLIENT_MESSAGE
        event.send_event = 1
        event.window = window
        event.message_type = self.atom(message)
        event.format = 32
        for i, value in enumerate(data):
            event.data[i] = value
        self.x.XSendEvent(self.dpy, to, 0, mask, ctypes.byref(event))
        self.x.XFlush(self.dpy)

    def request(self, window, message, *data):
        self.send(self.root, SUBSTRUCTURE_MASKS, window, message, *data)

    def press_close(self, window):
        """Presses the window's close button, as a window manager does (WM_DELETE_WINDOW)."""
        self.send(window, 0, window, "WM_PROTOCOLS", self.atom("WM_DELETE_WINDOW"))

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

    def name(self, window, kind_of_name="_NET_WM_NAME"):
        """The window's title (_NET_WM_NAME, UTF-8), or with "_NET_WM_VISIBLE_NAME" the one that the window
        manager shows instead when it shows another; "" when it has none."""
        kind, form = ctypes.c_ulong(), ctypes.c_int()
        count, after = ctypes.c_ulong(), ctypes.c_ulong()
        data = ctypes.POINTER(ctypes.c_ubyte)()
        if self.x.XGetWindowProperty(self.dpy, window, self.atom(kind_of_name), 0, 1024, 0, XA_ANY,
                                     ctypes.byref(kind), ctypes.byref(form), ctypes.byref(count),
                                     ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
            return ""
        text = bytes(data[i] for i in range(count.value)) if form.value == 8 else b""
        self.x.XFree(data)
        return text.decode("utf-8", "replace")

    def drag_frame(self, window, corner, by, steps=10):
        """Drags a corner of the window's frame with the mouse, as the user does: the button goes down on the
        corner, the window manager takes over the drag (_NET_WM_MOVERESIZE, as a frame's grip asks for it)
        and follows the pointer, the button comes up. corner: "top-left" or "bottom-right"."""
        x, y, width, height, _ = self.geometry(window)
        left, right, top, bottom = self.frame(window)
        if corner == "top-left":
            start, direction = (x - left, y - top), 0
        else:
            start, direction = (x + width + right - 1, y + height + bottom - 1), 4
        self.move(*start)
        time.sleep(0.1)
        self.button(1, True)
        self.request(window, "_NET_WM_MOVERESIZE", start[0], start[1], direction, 1, 2)
        time.sleep(0.3)
        for i in range(1, steps + 1):
            self.move(start[0] + by[0] * i // steps, start[1] + by[1] * i // steps)
            time.sleep(0.05)
        # The button comes up only once the window manager has followed the pointer to its end, however
        # busy the machine: a drag it had not finished would go on after the program corrected it.
        end = (start[0] + by[0], start[1] + by[1])
        wait_for(lambda: self.corner(window, corner) == end, 10)
        self.button(1, False)

    def corner(self, window, corner):
        """The screen position of the frame's corner ("top-left" or "bottom-right"), or None."""
        geometry, frame = self.geometry(window), self.frame(window)
        if not geometry or not frame:
            return None
        x, y, width, height, _ = geometry
        left, right, top, bottom = frame
        if corner == "top-left":
            return x - left, y - top
        return x + width + right - 1, y + height + bottom - 1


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


def start_desktop():
    """The display and openbox running on it; exits with 77 (skipped) when either cannot be had."""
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
    return desktop, manager


def stop_desktop(desktop, manager):
    manager.terminate()
    try:
        manager.wait(timeout=10)
    except subprocess.TimeoutExpired:
        manager.kill()
    desktop.close()


