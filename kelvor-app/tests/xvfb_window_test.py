#!/usr/bin/env python3
"""Starts the real program on an X server (run under xvfb-run), sees the
splash window and then the main window, asks the main window to close the
way a window manager does (WM_DELETE_WINDOW) and checks the exit code is 0.

Windows come and go while the test looks at them (the splash closes, Qt
makes and drops helper windows), so a window that vanishes between the tree
query and a later request is skipped: X errors are collected by a handler of
our own instead of Xlib's default one, which ends the process. Waits block on
the X connection for window tree changes, with a periodic re-check, and end
only on the awaited condition, the program's exit or a generous deadline.

Usage: xvfb_window_test.py <program> <title>
"""
import ctypes
import os
import select
import subprocess
import sys
import tempfile
import time

SPLASH_SIZE = (865, 570)
MAIN_SIZE = (980, 625)
IS_VIEWABLE = 2
CLIENT_MESSAGE = 33
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19

x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                           ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                           ctypes.POINTER(ctypes.c_uint)]
x11.XFetchName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_char_p)]
x11.XFree.argtypes = [ctypes.c_void_p]
x11.XInternAtom.restype = ctypes.c_ulong
x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
x11.XPending.argtypes = [ctypes.c_void_p]
x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
x11.XCreateSimpleWindow.restype = ctypes.c_ulong
x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                    ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
x11.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XDestroyWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]


class ErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(ErrorEvent))
x11.XSetErrorHandler.argtypes = [ERROR_HANDLER]
x11.XSetErrorHandler.restype = ctypes.c_void_p
BAD_WINDOW = 3
BAD_DRAWABLE = 9


@ERROR_HANDLER
def on_x_error(_display, event):
    # A window gone before a request about it reached the server: the request
    # fails (its status is 0) and the window is skipped. Other errors are
    # faults of the test and are reported at the end.
    if event.contents.error_code not in (BAD_WINDOW, BAD_DRAWABLE):
        unexpected_errors.append((event.contents.error_code, event.contents.request_code))
    return 0


unexpected_errors = []


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class ClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]


def top_level_windows(display):
    root = x11.XDefaultRootWindow(display)
    root_ret, parent = ctypes.c_ulong(), ctypes.c_ulong()
    children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
    if not x11.XQueryTree(display, root, ctypes.byref(root_ret), ctypes.byref(parent), ctypes.byref(children),
                          ctypes.byref(count)):
        return []
    windows = [children[i] for i in range(count.value)]
    if children:
        x11.XFree(children)
    return windows


def shown_windows(display, title, windows=None):
    """The viewable windows with the title among `windows` (default: the
    top-level windows now): [(window, (w, h))]. A window that no longer
    exists fails its requests and is skipped."""
    found = []
    for window in top_level_windows(display) if windows is None else windows:
        attrs = WindowAttributes()
        if not x11.XGetWindowAttributes(display, window, ctypes.byref(attrs)) or attrs.map_state != IS_VIEWABLE:
            continue
        name = ctypes.c_char_p()
        if x11.XFetchName(display, window, ctypes.byref(name)) and name.value is not None:
            if name.value.decode("utf-8", "replace") == title:
                found.append((window, (attrs.width, attrs.height)))
            x11.XFree(name)
    return found


def check_vanished_window_is_skipped(display):
    """A window listed by the tree query and destroyed before its attributes
    are asked is skipped, and the test goes on."""
    root = x11.XDefaultRootWindow(display)
    window = x11.XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0)
    x11.XStoreName(display, window, b"vanishing")
    x11.XMapWindow(display, window)
    x11.XSync(display, 0)
    listed = top_level_windows(display)
    if window not in listed:
        raise AssertionError("the test's own window is not listed")
    x11.XDestroyWindow(display, window)
    x11.XSync(display, 0)
    if shown_windows(display, "vanishing", listed):
        raise AssertionError("a destroyed window was reported as shown")


def wait_for(what, predicate, process, display, timeout):
    """Re-checks the predicate whenever the window tree changes (and at least
    every 100 ms, for changes of titles, which the root is not told about)."""
    deadline = time.monotonic() + timeout
    fd = x11.XConnectionNumber(display)
    event = (ctypes.c_long * 24)()
    while True:
        while x11.XPending(display):
            x11.XNextEvent(display, event)
        result = predicate()
        if result:
            return result
        if process.poll() is not None:
            raise AssertionError(f"the program ended (code {process.returncode}) before {what}")
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"timed out waiting for {what}")
        select.select([fd], [], [], min(left, 0.1))


def close_window(display, window):
    protocols = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    delete = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event = ClientMessageEvent()
    event.type = CLIENT_MESSAGE
    event.window = window
    event.message_type = protocols
    event.format = 32
    event.data[0] = delete
    event.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)


def main():
    program, title = sys.argv[1], sys.argv[2]
    display = x11.XOpenDisplay(None)
    if not display:
        print("no X display", file=sys.stderr)
        return 1
    x11.XSetErrorHandler(on_x_error)
    check_vanished_window_is_skipped(display)
    x11.XSelectInput(display, x11.XDefaultRootWindow(display), SUBSTRUCTURE_NOTIFY_MASK)
    x11.XFlush(display)
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ)
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                   XDG_DATA_HOME=os.path.join(home, "data"), XDG_RUNTIME_DIR=home, QT_QPA_PLATFORM="xcb")
        process = subprocess.Popen([program], env=env, cwd=home)
        try:
            of_size = lambda size: lambda: [w for w, s in shown_windows(display, title) if s == size]
            wait_for("the splash window", of_size(SPLASH_SIZE), process, display, 180)
            main_window = wait_for(
                "the main window, with the splash gone",
                lambda: of_size(MAIN_SIZE)() if not of_size(SPLASH_SIZE)() else [], process, display, 180)[0]
            close_window(display, main_window)
            code = process.wait(timeout=180)
        except BaseException:
            process.kill()
            process.wait()
            raise
        # Nothing is written at exit: no settings file appears.
        written = [os.path.join(d, f) for d, _, files in os.walk(home) for f in files if f.endswith(".dat")]
    if written:
        print(f"unexpected files at exit: {written}", file=sys.stderr)
        return 1
    if unexpected_errors:
        print(f"unexpected X errors (code, request): {unexpected_errors}", file=sys.stderr)
        return 1
    if code != 0:
        print(f"exit code {code}", file=sys.stderr)
        return 1
    print("splash, then main window, closed with exit code 0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
