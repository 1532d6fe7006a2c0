#!/usr/bin/env python3
"""The real program on an X server (run under xvfb-run) previews each kind of
a synthetic game as a user does it: the game's index file is dropped on the
main window (the XDND protocol, as a file manager sends it); for each asset
the search box is given the asset's name and the one row listed is clicked;
the P key opens the preview pane after the first click, and each later click
is previewed as the selection changes. A picture of the window is taken for
each preview and its pane is checked for content, never its background
alone: the image's four coloured quadrants, the model drawn shaded with its
brick texture, the material's brick albedo, the Audio tab with its bars and
player, the Text tab with the file's lines. The pictures are kept in the
output folder to be looked at.

Every wait is on a condition (the window tree, the picture), with a generous
deadline; none is a fixed sleep.

Usage: xvfb_preview_test.py <program> <game writer> <title> <output folder>
"""
import ctypes
import os
import select
import subprocess
import sys
import tempfile
import time

from PIL import Image

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "kelvor-app", "tests"))
import xvfb_window_test as xw  # noqa: E402  (the X helpers of the window test)

x11 = xw.x11
xtst = ctypes.cdll.LoadLibrary("libXtst.so.6")
xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                      ctypes.POINTER(ctypes.c_int), ctypes.POINTER(ctypes.c_int),
                                      ctypes.POINTER(ctypes.c_ulong)]
x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                ctypes.c_int, ctypes.c_char_p, ctypes.c_int]

SELECTION_REQUEST = 30
SELECTION_NOTIFY = 31
CLIENT_MESSAGE = 33
PROP_MODE_REPLACE = 0


class SelectionRequestEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class SelectionNotifyEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong),
                ("pad", ctypes.c_long * 15)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("client", xw.ClientMessageEvent), ("request", SelectionRequestEvent),
                ("pad", ctypes.c_long * 24)]


def atom(display, name):
    return x11.XInternAtom(display, name.encode(), 0)


def window_origin(display, window):
    """The window's top-left corner in root coordinates."""
    x, y, child = ctypes.c_int(), ctypes.c_int(), ctypes.c_ulong()
    x11.XTranslateCoordinates(display, window, x11.XDefaultRootWindow(display), 0, 0, ctypes.byref(x),
                              ctypes.byref(y), ctypes.byref(child))
    return x.value, y.value


def wait_events(display, what, handle, process, timeout=60):
    """Reads X events, handing each to `handle`, until it returns true."""
    deadline = time.monotonic() + timeout
    fd = x11.XConnectionNumber(display)
    event = XEvent()
    while True:
        while x11.XPending(display):
            x11.XNextEvent(display, ctypes.byref(event))
            if handle(event):
                return
        if process.poll() is not None:
            raise AssertionError(f"the program ended (code {process.returncode}) before {what}")
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"timed out waiting for {what}")
        select.select([fd], [], [], min(left, 0.1))


def send_client_message(display, target, message_type, data):
    event = xw.ClientMessageEvent()
    event.type = CLIENT_MESSAGE
    event.window = target
    event.message_type = message_type
    event.format = 32
    for i, value in enumerate(data):
        event.data[i] = value
    x11.XSendEvent(display, target, 0, 0, ctypes.byref(event))
    x11.XFlush(display)


def drop_file(display, target, path, process):
    """Drops one file on the middle of `target` with the XDND protocol
    (version 5): enter, position, status, drop, the selection handed over as
    text/uri-list, finished."""
    root = x11.XDefaultRootWindow(display)
    source = x11.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
    uri_list = atom(display, "text/uri-list")
    selection = atom(display, "XdndSelection")
    x11.XSetSelectionOwner(display, selection, source, 0)
    attrs = xw.WindowAttributes()
    x11.XGetWindowAttributes(display, target, ctypes.byref(attrs))
    ox, oy = window_origin(display, target)
    x, y = ox + attrs.width // 2, oy + attrs.height // 2
    send_client_message(display, target, atom(display, "XdndEnter"), [source, 5 << 24, uri_list, 0, 0])
    send_client_message(display, target, atom(display, "XdndPosition"),
                        [source, 0, (x << 16) | y, 0, atom(display, "XdndActionCopy")])
    status = atom(display, "XdndStatus")
    accepted = []

    def on_status(event):
        if event.type == CLIENT_MESSAGE and event.client.message_type == status:
            accepted.append(event.client.data[1] & 1)
            return True
        return False

    wait_events(display, "the drop target's status", on_status, process)
    if not accepted[0]:
        raise AssertionError("the main window refused the dropped file")
    send_client_message(display, target, atom(display, "XdndDrop"), [source, 0, 0, 0, 0])
    data = ("file://" + path + "\r\n").encode()
    finished = atom(display, "XdndFinished")

    def on_drop_event(event):
        if event.type == SELECTION_REQUEST:
            request = event.request
            reply = SelectionNotifyEvent()
            reply.type = SELECTION_NOTIFY
            reply.requestor = request.requestor
            reply.selection = request.selection
            reply.target = request.target
            reply.time = request.time
            reply.property = 0
            if request.target == uri_list:
                x11.XChangeProperty(display, request.requestor, request.property, uri_list, 8, PROP_MODE_REPLACE,
                                    data, len(data))
                reply.property = request.property
            x11.XSendEvent(display, request.requestor, 0, 0, ctypes.byref(reply))
            x11.XFlush(display)
            return False
        return event.type == CLIENT_MESSAGE and event.client.message_type == finished

    wait_events(display, "the end of the drop", on_drop_event, process)
    x11.XDestroyWindow(display, source)
    x11.XFlush(display)


def key(display, name, modifiers=()):
    """Presses and releases a key (an X keysym name), with modifier keys held."""
    codes = [x11.XKeysymToKeycode(display, x11.XStringToKeysym(m.encode())) for m in modifiers]
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
    for c in codes:
        xtst.XTestFakeKeyEvent(display, c, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    for c in reversed(codes):
        xtst.XTestFakeKeyEvent(display, c, 0, 0)
    x11.XFlush(display)


KEYSYM_OF = {"/": "slash", "_": "underscore", ".": "period", " ": "space", "-": "minus"}


def type_text(display, text):
    for ch in text:
        name = KEYSYM_OF.get(ch, ch)
        key(display, name, ("Shift_L",) if ch == "_" or ch.isupper() else ())


def click(display, x, y):
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XFlush(display)


# The main window (window coordinates, at its first size): the search box,
# and in the asset list the first row's middle, the row height and the name
# column.
SEARCH_BOX = (180, 70)
ROW0_Y = 139
ROW_HEIGHT = 28
NAME_X = (10, 350)


class Screen:
    """Pictures of one window, taken as the X server shows it."""

    def __init__(self, display, window, process, out):
        self.display, self.window, self.process, self.out = display, window, process, out

    def grab(self):
        path = os.path.join(self.out, "last.png")
        subprocess.run(["import", "-window", hex(self.window), path], check=True, capture_output=True)
        return Image.open(path).convert("RGB")

    def wait(self, what, predicate, timeout=180):
        """Takes pictures until `predicate(picture)` holds and returns that
        picture; a picture takes tens of milliseconds, so this polls at that
        pace, and fails after `timeout` seconds or when the program ends."""
        deadline = time.monotonic() + timeout
        while True:
            shot = self.grab()
            if predicate(shot):
                return shot
            if self.process.poll() is not None:
                raise AssertionError(f"the program ended (code {self.process.returncode}) before {what}")
            if time.monotonic() > deadline:
                shot.save(os.path.join(self.out, "timed_out.png"))
                raise AssertionError(f"timed out waiting for {what}")

    def click(self, x, y):
        ox, oy = window_origin(self.display, self.window)
        click(self.display, ox + x, oy + y)


def bright_pixels(shot, box, level=150):
    """Pixels of `box` (left, top, right, bottom) lighter than `level`: text."""
    return sum(1 for p in shot.crop(box).getdata() if sum(p) > 3 * level)


def row_has_text(shot, row):
    y = ROW0_Y + row * ROW_HEIGHT
    return bright_pixels(shot, (NAME_X[0], y - 9, NAME_X[1], y + 9)) >= 15


def listed_rows(shot):
    rows = 0
    while row_has_text(shot, rows) and rows < 12:
        rows += 1
    return rows


def colours_near(shot, box, colour, tolerance=40):
    """How many pixels of `box` lie within `tolerance` of `colour` in every channel."""
    return sum(1 for p in shot.crop(box).getdata() if all(abs(a - b) <= tolerance for a, b in zip(p, colour)))


# The pane beside the list (window coordinates): the content of its tab
# and the tab buttons below it.
PANE_CONTENT = (494, 128, 970, 538)
TAB_BOXES = {"Viewport": (494, 546, 598, 568), "Text": (608, 546, 674, 568), "Binary": (684, 546, 766, 568),
             "Audio": (776, 546, 854, 568)}


PANEL_GREY = (29, 29, 29)


PANEL_GREY = (29, 29, 29)


def tab_selected(shot, tab):
    """The selected tab button is filled with the panel grey (the others
    have no fill: the window's darker grey shows)."""
    box = TAB_BOXES[tab]
    return colours_near(shot, box, PANEL_GREY, 4) >= (box[2] - box[0]) * (box[3] - box[1]) // 2


def content_pixels(shot):
    """Pixels of the pane's content that are not its background (its most
    common colour)."""
    pixels = list(shot.crop(PANE_CONTENT).getdata())
    background = max(set(pixels), key=pixels.count)
    return sum(1 for p in pixels if max(abs(a - b) for a, b in zip(p, background)) > 24)


def brick_like(p):
    """The brick colour (200, 90, 40) under any shading: red well above green, green above blue."""
    r, g, b = p
    return r >= 60 and r > g * 1.5 and g > b


# Each kind: the tab it opens on and what its content must show.
def shows_image(shot):
    # The four quadrants of the picture, each as a block of its colour.
    colours = [(230, 30, 30), (30, 200, 40), (30, 60, 230), (240, 220, 30)]
    return tab_selected(shot, "Viewport") and all(colours_near(shot, PANE_CONTENT, c, 30) >= 400 for c in colours)


def shows_model(shot):
    # The sheet drawn shaded with its brick texture: many shades of brick.
    bricks = [p for p in shot.crop(PANE_CONTENT).getdata() if brick_like(p)]
    return tab_selected(shot, "Viewport") and len(bricks) >= 1000 and len(set(bricks)) >= 40


def shows_material(shot):
    # The material's albedo drawn flat: brick and white quadrants.
    return (tab_selected(shot, "Viewport") and colours_near(shot, PANE_CONTENT, (200, 90, 40), 16) >= 400 and
            colours_near(shot, PANE_CONTENT, (240, 240, 240), 8) >= 400)


def shows_sound(shot):
    # The Audio tab with its bars and player controls.
    return tab_selected(shot, "Audio") and content_pixels(shot) >= 1500


def shows_text(shot):
    # The Text tab with the file's lines.
    return tab_selected(shot, "Text") and bright_pixels(shot, PANE_CONTENT, 120) >= 150


# What is previewed, in order: the search that lists it alone and what the
# pane must show.
PREVIEWS = [("image", "quadrants", shows_image), ("model", "wavysheet", shows_model),
            ("material", "brickwall", shows_material), ("sound", "doorchime", shows_sound),
            ("raw file", "readme", shows_text)]


def run_program(argv, drive):
    """Runs the program on the X server with a synthetic game: the game is
    written, the program started in a fresh home folder, the shared index
    dropped on its main window and the six assets waited for; then
    `drive(display, process, screen, indexes)` handles the window (`indexes`:
    the writer's index files, the shared one first), the main window is
    closed and the program must end with code 0 and no unexpected X error.
    Returns the exit status for the script."""
    program, writer, title, out = argv[1:5]
    os.makedirs(out, exist_ok=True)
    display = x11.XOpenDisplay(None)
    if not display:
        print("no X display", file=sys.stderr)
        return 1
    x11.XSetErrorHandler(xw.on_x_error)
    x11.XSelectInput(display, x11.XDefaultRootWindow(display), xw.SUBSTRUCTURE_NOTIFY_MASK)
    with tempfile.TemporaryDirectory() as home:
        settings = os.path.join(home, "config", "Brennic", "Velmoor", "config")
        indexes = subprocess.run([writer, os.path.join(home, "game"), settings], check=True, capture_output=True,
                                 text=True).stdout.split()
        env = dict(os.environ)
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=home, QT_QPA_PLATFORM="xcb")
        process = subprocess.Popen([program], env=env, cwd=home)
        try:
            of_size = lambda size: lambda: [w for w, s in xw.shown_windows(display, title) if s == size]
            main_window = xw.wait_for(
                "the main window, with the splash gone",
                lambda: of_size(xw.MAIN_SIZE)() if not of_size(xw.SPLASH_SIZE)() else [], process, display,
                180)[0]
            screen = Screen(display, main_window, process, out)
            drop_file(display, main_window, indexes[0], process)
            loaded = screen.wait("the six assets listed", lambda shot: listed_rows(shot) == 6)
            loaded.save(os.path.join(out, "loaded.png"))
            drive(display, process, screen, indexes)
            xw.close_window(display, main_window)
            code = process.wait(timeout=180)
        except BaseException:
            process.kill()
            process.wait()
            raise
    if xw.unexpected_errors:
        print(f"unexpected X errors (code, request): {xw.unexpected_errors}", file=sys.stderr)
        return 1
    if code != 0:
        print(f"exit code {code}", file=sys.stderr)
        return 1
    return 0


def preview_each_kind(display, process, screen, indexes):
    first = True
    for kind, query, shows in PREVIEWS:
        # A click in the search box (there is no window manager: the click
        # activates the window), its text cleared, then the query.
        screen.click(*SEARCH_BOX)
        key(display, "a", ("Control_L",))
        key(display, "BackSpace")
        screen.wait("the whole list", lambda shot: listed_rows(shot) == 6)
        type_text(display, query)
        screen.wait(f"the search for {query}", lambda shot: listed_rows(shot) == 1)
        screen.click(NAME_X[0] + 40, ROW0_Y)
        if first:
            # P opens the pane, which previews the selected row; later
            # selections are previewed as they change.
            key(display, "p")
            first = False
        shot = screen.wait(f"the preview of the {kind}", shows)
        shot.save(os.path.join(screen.out, kind.replace(" ", "_") + ".png"))


if __name__ == "__main__":
    sys.exit(run_program(sys.argv, preview_each_kind))
