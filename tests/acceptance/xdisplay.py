"""The X display the engine's window is on, seen from outside the engine: what the screen shows (XGetImage
of the root window) and input as the desktop would give it (the XTest extension), so the events reach the
engine through X and SDL's own event loop. Standard library (ctypes) over libX11 and libXtst."""
import ctypes
import ctypes.util
import struct
import time
import zlib


class _Funcs(ctypes.Structure):
    _fields_ = [("create_image", ctypes.c_void_p), ("destroy_image", ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)),
                ("get_pixel", ctypes.c_void_p), ("put_pixel", ctypes.c_void_p), ("sub_image", ctypes.c_void_p),
                ("add_pixel", ctypes.c_void_p)]


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong),
                ("obdata", ctypes.c_void_p), ("f", _Funcs)]


class _Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int),
                ("backing_planes", ctypes.c_ulong), ("backing_pixel", ctypes.c_ulong),
                ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


ZPIXMAP = 2
ALL_PLANES = ctypes.c_ulong(0xFFFFFFFF)
IS_VIEWABLE = 2
REVERT_TO_PARENT = 2


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


def _library(name, soname):
    return ctypes.CDLL(ctypes.util.find_library(name) or soname)


class Shot:
    """One screen capture: pixel(x, y) gives (r, g, b)."""

    def __init__(self, width, height, bgrx):
        self.width, self.height, self.data = width, height, bgrx

    def pixel(self, x, y):
        i = (y * self.width + x) * 4
        return self.data[i + 2], self.data[i + 1], self.data[i]

    def count(self, box, test, step=2):
        """How many pixels of box (left, top, right, bottom; every step-th in both directions) pass test."""
        left, top, right, bottom = box
        return sum(1 for y in range(top, bottom, step) for x in range(left, right, step) if test(self.pixel(x, y)))

    def find(self, box, test, step=2):
        """The centre of the pixels of box that pass test, or None."""
        left, top, right, bottom = box
        found = [(x, y) for y in range(top, bottom, step) for x in range(left, right, step)
                 if test(self.pixel(x, y))]
        if not found:
            return None
        return sum(x for x, _ in found) // len(found), sum(y for _, y in found) // len(found)

    def png(self, scale=1):
        """PNG bytes of the capture, shrunk by an integer factor (each pixel the mean of a square)."""
        width, height = self.width // scale, self.height // scale
        rgb = bytearray(self.width * self.height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = self.data[2::4], self.data[1::4], self.data[0::4]
        rows = bytearray()
        stride = self.width * 3
        for y in range(height):
            rows.append(0)
            if scale == 1:
                rows += rgb[y * stride:(y + 1) * stride]
                continue
            lines = [rgb[(y * scale + k) * stride:(y * scale + k + 1) * stride] for k in range(scale)]
            for x in range(width * 3):
                c, channel = divmod(x, 3)
                total = sum(line[(c * scale + j) * 3 + channel] for line in lines for j in range(scale))
                rows.append(total // (scale * scale))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

        header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) +
                chunk(b"IEND", b""))


_ErrorHandler = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)


class Display:
    def __init__(self):
        self.x = _library("X11", "libX11.so.6")
        self.xtst = _library("Xtst", "libXtst.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.dpy = self.x.XOpenDisplay(None)
        if not self.dpy:
            raise RuntimeError("no X display")
        # A window that goes while the tree is walked (a game ending) fails its call, which then returns 0;
        # Xlib's own handler would end this process instead.
        self._ignore_errors = _ErrorHandler(lambda display, event: 0)
        self.x.XSetErrorHandler.restype = ctypes.c_void_p
        self.x.XSetErrorHandler.argtypes = [_ErrorHandler]
        self.x.XSetErrorHandler(self._ignore_errors)
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.root = self.x.XDefaultRootWindow(self.dpy)
        # A window that goes while it is looked at (a game that ends, a frame the window manager drops, which
        # comes later the busier the machine) fails that one request, which then reports nothing; Xlib's own
        # handler would end the whole test.
        self._on_error = _ERROR_HANDLER(lambda display, event: 0)
        self.x.XSetErrorHandler.restype = ctypes.c_void_p
        self.x.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
        self.x.XSetErrorHandler(self._on_error)
        self.x.XGetImage.restype = ctypes.POINTER(_XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XKeysymToKeycode.restype = ctypes.c_ubyte
        self.x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XStringToKeysym.restype = ctypes.c_ulong
        self.x.XStringToKeysym.argtypes = [ctypes.c_char_p]
        self.x.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                      ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                      ctypes.POINTER(ctypes.c_uint)]
        self.x.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(_Attributes)]
        self.x.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
        self.x.XGetInputFocus.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_ulong),
                                          ctypes.POINTER(ctypes.c_int)]
        self.x.XFlush.argtypes = [ctypes.c_void_p]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x.XKillClient.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]

    def close(self):
        self.x.XCloseDisplay(self.dpy)

    def viewable(self):
        """The viewable top-level windows, as (window, width, height), bottom to top."""
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children = ctypes.POINTER(ctypes.c_ulong)()
        count = ctypes.c_uint()
        self.x.XQueryTree(self.dpy, self.root, ctypes.byref(root), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count))
        found = []
        for i in range(count.value):
            attributes = _Attributes()
            if self.x.XGetWindowAttributes(self.dpy, children[i], ctypes.byref(attributes)) and \
                    attributes.map_state == IS_VIEWABLE:
                found.append((children[i], attributes.width, attributes.height))
        if children:
            self.x.XFree(children)
        return found

    def window(self, width, height):
        """The viewable top-level window of that size (the engine's), or 0."""
        return next((w for w, w_width, w_height in reversed(self.viewable()) if (w_width, w_height) == (width, height)),
                    0)

    def kill_client(self, window):
        """Ends the connection of the program that made the window, as xkill does."""
        self.x.XKillClient(self.dpy, window)
        self.x.XSync(self.dpy, 0)

    def destroy(self, window):
        """Destroys the window from outside its program."""
        self.x.XDestroyWindow(self.dpy, window)
        self.x.XSync(self.dpy, 0)

    def wait_window(self, width, height, seconds):
        """The engine's window once it is on the screen, or 0 when it has not come within the time."""
        deadline = time.monotonic() + seconds
        window = self.window(width, height)
        while not window and time.monotonic() < deadline:
            time.sleep(0.1)
            window = self.window(width, height)
        return window

    def focus(self, window, seconds=30):
        """Gives the window the keyboard and waits until the server says it has it: a window that is still
        being mapped (shown again after a change of screen mode) cannot take it yet, and keys typed then
        would go elsewhere. False when it has not got it within the time."""
        deadline = time.monotonic() + seconds
        focused, revert = ctypes.c_ulong(), ctypes.c_int()
        while True:
            self.x.XSetInputFocus(self.dpy, window, REVERT_TO_PARENT, 0)
            self.x.XSync(self.dpy, 0)
            self.x.XGetInputFocus(self.dpy, ctypes.byref(focused), ctypes.byref(revert))
            if focused.value == window or time.monotonic() >= deadline:
                return focused.value == window
            time.sleep(0.05)

    def shot(self, width, height):
        image = self.x.XGetImage(self.dpy, self.root, 0, 0, width, height, ALL_PLANES, ZPIXMAP)
        if not image:
            raise RuntimeError("XGetImage failed")
        img = image.contents
        assert img.bits_per_pixel == 32, "a 24-bit screen in 32-bit pixels"
        data = bytearray(width * height * 4)
        for y in range(height):
            row = ctypes.string_at(ctypes.addressof(img.data.contents) + y * img.bytes_per_line, width * 4)
            data[y * width * 4:(y + 1) * width * 4] = row
        img.f.destroy_image(ctypes.cast(image, ctypes.c_void_p))
        return Shot(width, height, data)

    def move(self, x, y):
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x.XFlush(self.dpy)

    def button(self, number, down):
        self.xtst.XTestFakeButtonEvent(self.dpy, number, 1 if down else 0, 0)
        self.x.XFlush(self.dpy)

    def click(self, x, y, number=1, hold=0.05):
        self.move(x, y)
        time.sleep(0.05)
        self.button(number, True)
        time.sleep(hold)
        self.button(number, False)

    def drag(self, start, end, steps=10):
        self.move(*start)
        time.sleep(0.1)
        self.button(1, True)
        time.sleep(0.1)
        for i in range(1, steps + 1):
            self.move(start[0] + (end[0] - start[0]) * i // steps, start[1] + (end[1] - start[1]) * i // steps)
            time.sleep(0.05)
        time.sleep(0.1)
        self.button(1, False)

    def wheel(self, up):
        """One notch of the wheel: X reports it as a press and release of button 4 (up) or 5 (down)."""
        self.button(4 if up else 5, True)
        self.button(4 if up else 5, False)

    def keycode(self, name):
        return self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(name.encode()))

    def keys(self, presses):
        """Key codes pressed (True) and released (False) in this order, sent at once."""
        for code, down in presses:
            self.xtst.XTestFakeKeyEvent(self.dpy, code, 1 if down else 0, 0)
        self.x.XFlush(self.dpy)

    def key(self, name):
        code = self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(name.encode()))
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        self.x.XFlush(self.dpy)
        time.sleep(0.03)

    def type(self, text):
        for c in text:
            if c.isupper():
                shift = self.x.XKeysymToKeycode(self.dpy, self.x.XStringToKeysym(b"Shift_L"))
                self.xtst.XTestFakeKeyEvent(self.dpy, shift, 1, 0)
                self.key(c)
                self.xtst.XTestFakeKeyEvent(self.dpy, shift, 0, 0)
                self.x.XFlush(self.dpy)
            else:
                self.key(c)
