#!/usr/bin/env python3
"""The real program on an X server (run under xvfb-run), its preview pane
handled as a user handles it.

1. Sequences of pane toggles (P), row selections, raw previews from the
   context menu (Preview > Asset (Raw)), tab changes and new loads, each
   from a table: after every step the program must still run and the pane
   must show the tab the step leads to, or be closed.
2. The mouse wheel over the viewport zooms a previewed image, both in the
   pane beside the list (the viewport far from the window's origin) and in
   the separate preview window: the image's drawn area grows.
3. The separate preview window destroyed by another X client: P opens the
   pane beside the list again.

Every wait is on a condition (the window tree, a picture), with a generous
deadline; none is a fixed sleep.

Usage: xvfb_pane_test.py <program> <game writer> <title> <output folder>
"""
import ctypes
import sys
import time

import xvfb_preview_test as xp

xw, x11, xtst = xp.xw, xp.x11, xp.xtst

# The pane beside the list: its header's close and pop-out buttons.
CLOSE_BUTTON = (956, 113)
POP_OUT_BUTTON = (933, 113)
SEPARATE_TITLE_SUFFIX = " | Asset Preview"
RED = (230, 30, 30)


def viewable_windows(display):
    """The viewable top-level windows, whatever their title."""
    found = []
    for window in xw.top_level_windows(display):
        attrs = xw.WindowAttributes()
        if x11.XGetWindowAttributes(display, window, ctypes.byref(attrs)) and attrs.map_state == xw.IS_VIEWABLE:
            found.append(window)
    return found


def pane_tab(shot):
    """The selected tab of the pane beside the list, or None when no tab
    button is drawn (the pane is closed)."""
    selected = [tab for tab in xp.TAB_BOXES if xp.tab_selected(shot, tab)]
    return selected[0] if len(selected) == 1 else None


class Session:
    def __init__(self, display, process, screen, indexes):
        self.display, self.process, self.screen = display, process, screen
        self.common, self.extra = indexes
        self.rows = 6  # assets listed by the last load

    def wait_tab(self, tab, what):
        """Waits until the pane shows `tab` (None: the pane is closed)."""
        return self.screen.wait(f"{what}: the pane on {tab or 'no tab (closed)'}",
                                lambda shot: pane_tab(shot) == tab)

    def search(self, query):
        """Lists the asset named by `query` alone and selects its row."""
        self.screen.click(*xp.SEARCH_BOX)
        xp.key(self.display, "a", ("Control_L",))
        xp.key(self.display, "BackSpace")
        self.screen.wait("the whole list", lambda shot: xp.listed_rows(shot) == self.rows)
        xp.type_text(self.display, query)
        self.screen.wait(f"the search for {query}", lambda shot: xp.listed_rows(shot) == 1)
        self.screen.click(xp.NAME_X[0] + 40, xp.ROW0_Y)

    def raw_from_menu(self):
        """Right-clicks the first row and picks Preview > Asset (Raw) with the keys."""
        before = set(viewable_windows(self.display))
        ox, oy = xp.window_origin(self.display, self.screen.window)
        xtst.XTestFakeMotionEvent(self.display, -1, ox + xp.NAME_X[0] + 40, oy + xp.ROW0_Y, 0)
        xtst.XTestFakeButtonEvent(self.display, 3, 1, 0)
        xtst.XTestFakeButtonEvent(self.display, 3, 0, 0)
        x11.XFlush(self.display)
        xw.wait_for("the context menu", lambda: set(viewable_windows(self.display)) - before, self.process,
                    self.display, 180)
        # Export, Preview, its submenu's Asset, then Asset (Raw).
        for name in ("Down", "Down", "Right", "Down", "Return"):
            xp.key(self.display, name)

    def load(self, index, rows):
        """Drops an index file on the main window and waits for its list."""
        self.screen.click(*xp.SEARCH_BOX)
        xp.key(self.display, "a", ("Control_L",))
        xp.key(self.display, "BackSpace")
        xp.drop_file(self.display, self.screen.window, index, self.process)
        self.rows = rows
        self.screen.wait(f"{rows} assets listed", lambda shot: xp.listed_rows(shot) == rows)


# Steps: (action, argument, the pane's tab afterwards, None when closed).
# "select" searches for an asset and clicks its row (previewed when the pane
# is open), "p" presses P, "raw" previews the first row raw from its context
# menu, "tab" clicks a tab button, "load" drops an index file ("extra": the
# second index, seven assets; "common": the shared one alone, six).
SEQUENCES = [
    ("image, raw binary, P closes, P reopens",
     [("select", "quadrants", None), ("p", None, "Viewport"), ("raw", None, "Binary"), ("p", None, None),
      ("p", None, "Viewport")]),
    ("text tab, P closes, P reopens",
     [("select", "quadrants", None), ("p", None, "Viewport"), ("select", "readme", "Text"), ("p", None, None),
      ("p", None, "Text")]),
    ("sound, P closes, P reopens",
     [("select", "doorchime", None), ("p", None, "Audio"), ("p", None, None), ("p", None, "Audio"),
      ("select", "quadrants", "Viewport"), ("p", None, None), ("p", None, "Viewport")]),
    ("raw then tabs, closed and reopened twice",
     [("raw", None, "Binary"), ("tab", "Text", "Text"), ("p", None, None), ("p", None, "Viewport"),
      ("raw", None, "Binary"), ("p", None, None), ("p", None, "Viewport")]),
    ("new loads with the pane open and closed",
     [("select", "wavysheet", None), ("p", None, "Viewport"), ("load", "extra", "Viewport"), ("p", None, None),
      ("load", "common", None), ("p", None, "Viewport"), ("select", "doorchime", "Audio"), ("p", None, None),
      ("p", None, "Audio"), ("p", None, None)]),
]


def run_sequences(session):
    for name, steps in SEQUENCES:
        # Each sequence starts with the pane closed.
        if pane_tab(session.screen.grab()) is not None:
            xp.key(session.display, "p")
            session.wait_tab(None, f"{name}: closing the pane first")
        for action, argument, tab in steps:
            what = f"{name}: {action} {argument or ''}".rstrip()
            if action == "select":
                session.search(argument)
            elif action == "p":
                xp.key(session.display, "p")
            elif action == "raw":
                session.raw_from_menu()
            elif action == "tab":
                box = xp.TAB_BOXES[argument]
                session.screen.click((box[0] + box[2]) // 2, (box[1] + box[3]) // 2)
            elif action == "load":
                session.load(session.extra if argument == "extra" else session.common, 7 if argument == "extra" else 6)
            session.wait_tab(tab, what)


def red_area(shot, box):
    return xp.colours_near(shot, box, RED, 30)


def wheel(display, x, y, notches, up=True):
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    button = 4 if up else 5
    for _ in range(notches):
        xtst.XTestFakeButtonEvent(display, button, 1, 0)
        xtst.XTestFakeButtonEvent(display, button, 0, 0)
    x11.XFlush(display)


# The red quadrant of the 64-pixel picture drawn at 100 %, the zoom a
# preview fits it at in either pane; a picture placed half a pixel off may
# blend one row and one column of it with its neighbours.
RED_AT_FIT = 32 * 32
RED_AT_FIT_SLACK = 2 * 32


def check_wheel(screen, box, what):
    """Waits for the image at its fitted zoom, turns the wheel over the middle
    of `box` (window coordinates) and waits until the image is drawn larger.

    The picture waited for is the fitted one, not the first with some red:
    until a new window paints itself, a picture of it shows what the screen
    held there, such as the image zoomed in the pane beside the list.

    On a busy machine a window that has just opened can still be placed or
    laid out when the notches are sent, so they may land outside it: when the
    image has not grown after a while, the window's place is read again and
    the wheel turned again (further zoom only draws the image larger)."""
    screen.wait(f"the image at 100 % in {what}",
                lambda shot: abs(red_area(shot, box) - RED_AT_FIT) <= RED_AT_FIT_SLACK)
    zoomed = lambda shot: red_area(shot, box) >= RED_AT_FIT * 2
    deadline = time.monotonic() + 180
    while True:
        ox, oy = xp.window_origin(screen.display, screen.window)
        # 20 notches up take the image from 100 % to 160 %: 2.56 times the area.
        wheel(screen.display, ox + (box[0] + box[2]) // 2, oy + (box[1] + box[3]) // 2, 20)
        try:
            screen.wait(f"the wheel to zoom the image in {what}", zoomed,
                        timeout=min(15, max(0, deadline - time.monotonic())))
            return
        except AssertionError:
            if screen.process.poll() is not None or time.monotonic() > deadline:
                raise


def run_wheel(session, title):
    session.search("quadrants")
    xp.key(session.display, "p")
    session.wait_tab("Viewport", "the image previewed")
    check_wheel(session.screen, xp.PANE_CONTENT, "the pane beside the list")
    session.screen.click(*POP_OUT_BUTTON)
    separate = xw.wait_for("the separate preview window",
                           lambda: xw.shown_windows(session.display, title.split(" v")[0] + SEPARATE_TITLE_SUFFIX),
                           session.process, session.display, 180)[0][0]
    attrs = xw.WindowAttributes()
    x11.XGetWindowAttributes(session.display, separate, ctypes.byref(attrs))
    screen = xp.Screen(session.display, separate, session.process, session.screen.out)
    # The pane fills the window above its tab row.
    check_wheel(screen, (20, 20, attrs.width - 20, attrs.height - 60), "the separate window")
    xw.close_window(session.display, separate)
    # Until it is gone, clicks and keys meant for the main window may reach it.
    xw.wait_for("the separate window closed", lambda: separate not in viewable_windows(session.display),
                session.process, session.display, 180)


def pop_out(session, title, what):
    """Opens the pane on the image, pops it out and returns the separate window."""
    session.search("quadrants")
    xp.key(session.display, "p")
    session.wait_tab("Viewport", f"{what}: the image previewed")
    session.screen.click(*POP_OUT_BUTTON)
    return xw.wait_for(f"{what}: the separate preview window",
                       lambda: xw.shown_windows(session.display, title.split(" v")[0] + SEPARATE_TITLE_SUFFIX),
                       session.process, session.display, 180)[0][0]


def run_destroyed_window(session, title):
    """The separate window destroyed by another client (as a window manager
    or xkill's kin may do) instead of closed: P then opens the pane beside the
    list again, as after a close."""
    separate = pop_out(session, title, "before the destroy")
    session.wait_tab(None, "the pane beside the list popped out")
    x11.XDestroyWindow(session.display, separate)
    x11.XSync(session.display, 0)
    session.search("quadrants")
    xp.key(session.display, "p")
    session.wait_tab("Viewport", "P after the separate window was destroyed")


def handle_the_pane(display, process, screen, indexes):
    session = Session(display, process, screen, indexes)
    run_sequences(session)
    run_wheel(session, sys.argv[3])
    run_destroyed_window(session, sys.argv[3])


if __name__ == "__main__":
    sys.exit(xp.run_program(sys.argv, handle_the_pane))
