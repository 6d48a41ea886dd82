"""Answers a native (GTK) dialog of the program under test from the keyboard, as a user would:
the dialog is found on the test's display by its title, given the keyboard focus, and sent a key
through the X server's test extension (no window manager runs there to give it the focus)."""
import ctypes
import re
import subprocess
import time

from harness import WAIT

_WINDOW_LINE = re.compile(r'^\s*(0x[0-9a-f]+) "(.*?)":', re.MULTILINE)
_REVERT_TO_PARENT = 2
_CURRENT_TIME = 0


def window_ids(env, title):
    listed = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                            text=True).stdout
    return [int(wid, 16) for wid, name in _WINDOW_LINE.findall(listed) if name == title]


def _viewable(env, wid):
    shown = subprocess.run(["xwininfo", "-id", hex(wid)], env=env, capture_output=True,
                           text=True).stdout
    return "Map State: IsViewable" in shown


def wait_for_dialog(env, title, proc=None):
    """The id of the shown window titled `title`; fails when none is shown in time or when
    `proc` ends first."""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        for wid in window_ids(env, title):
            if _viewable(env, wid):
                return wid
        if proc is not None and proc.poll() is not None:
            raise AssertionError(f"the program ended ({proc.returncode}) before a window titled "
                                 f"{title!r} was shown")
        time.sleep(0.2)
    raise AssertionError(f"no window titled {title!r} was shown")


_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda display, event: 0)


def press_key(env, wid, key):
    """Gives window `wid` the focus and presses `key` (an X key name: "Return", "Escape")."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER]
    for name in ("XSync", "XFlush", "XCloseDisplay"):
        getattr(x11, name).argtypes = [ctypes.c_void_p] + ([ctypes.c_int] if name == "XSync"
                                                           else [])
    x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_ulong]
    x11.XStringToKeysym.restype = ctypes.c_ulong
    x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x11.XKeysymToKeycode.restype = ctypes.c_ubyte
    x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                       ctypes.c_ulong]
    display = x11.XOpenDisplay(env["DISPLAY"].encode())
    if not display:
        raise AssertionError(f"cannot open the display {env['DISPLAY']}")
    x11.XSetErrorHandler(_ignore_errors)
    try:
        x11.XSetInputFocus(display, wid, _REVERT_TO_PARENT, _CURRENT_TIME)
        x11.XSync(display, 0)
        time.sleep(0.5)  # the dialog takes the focus in
        code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(key.encode()))
        xtst.XTestFakeKeyEvent(display, code, 1, 0)
        xtst.XTestFakeKeyEvent(display, code, 0, 0)
        x11.XSync(display, 0)
    finally:
        x11.XCloseDisplay(display)


def answer_dialog(env, title, key, proc=None):
    """Waits for the dialog titled `title` and presses `key` in it until it closes."""
    wid = wait_for_dialog(env, title, proc)
    deadline = time.monotonic() + WAIT
    while wid in window_ids(env, title) and _viewable(env, wid):
        if time.monotonic() > deadline:
            raise AssertionError(f"the window titled {title!r} does not take {key}")
        press_key(env, wid, key)
        time.sleep(0.5)
