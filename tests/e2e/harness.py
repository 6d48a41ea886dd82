#!/usr/bin/python3
"""The real-window test harness: Xvfb, a private session bus and WebKitWebDriver, started in
temporary XDG folders, with the program launched by the driver with --automation. Every process
it starts runs in its own process group and is ended on the way out, also on a signal or when the
deadline passes. Test scripts give `run` their own checks.
"""
import argparse
import contextlib
import ctypes
import fcntl
import hashlib
import os
import re
import shutil
import signal
import socket
import stat
import subprocess
import sys
import tempfile
import time
import traceback

from selenium import webdriver

# The window tests reach the library's tables through tests/support/library_tables.py.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "support"))
from selenium.common.exceptions import (StaleElementReferenceException, TimeoutException,
                                        WebDriverException)
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.command import Command
from selenium.webdriver.remote.remote_connection import RemoteConnection
from selenium.webdriver.support.ui import WebDriverWait
from selenium.webdriver.webkitgtk.options import Options as WebKitGTKOptions

APP_ORIGIN = "tolvanmere://localhost"
# Where every program a window test starts looks for model files unless the test names a
# stand-in of its own: a loopback port nothing listens on, so a forgotten case fails here
# instead of reaching the model hub.
CLOSED_MODEL_SOURCE = "http://127.0.0.1:9"
WAIT = 60  # generous: only for waiting, never a measured limit
PR_SET_CHILD_SUBREAPER = 36


class Deadline(Exception):
    pass


def _waits_look_again_after_redraws():
    """A React redraw can replace the node a wait's condition holds between two polls; that is
    never what a wait is after, so every wait of these tests looks again instead of failing."""
    plain_init = WebDriverWait.__init__

    def init(self, driver, timeout, poll_frequency=0.5, ignored_exceptions=None):
        ignored = tuple(ignored_exceptions or ()) + (StaleElementReferenceException,)
        plain_init(self, driver, timeout, poll_frequency, ignored)

    WebDriverWait.__init__ = init


_waits_look_again_after_redraws()

# WebKitWebDriver answers a find that meets the page in the middle of a redraw with this error
# instead of a list; a find changes nothing, so it is asked again.
UNPARSED_FIND = "Could not parse element info"
FIND_COMMANDS = {Command.FIND_ELEMENT, Command.FIND_ELEMENTS, Command.FIND_CHILD_ELEMENT,
                 Command.FIND_CHILD_ELEMENTS}


def _finds_look_again_after_redraws(driver, tries=10):
    plain_execute = driver.execute

    def execute(command, params=None):
        for _ in range(tries - 1):
            try:
                return plain_execute(command, params)
            except WebDriverException as error:
                if command not in FIND_COMMANDS or UNPARSED_FIND not in (error.msg or ""):
                    raise
            time.sleep(0.2)
        return plain_execute(command, params)

    driver.execute = execute


class ShellOptions(WebKitGTKOptions):
    # The driver matches a requested browser name against the program's own; ask for none.
    @property
    def default_capabilities(self):
        return {}


class Processes:
    """Started processes, each leading its own process group, ended in reverse order."""

    def __init__(self):
        self.started = []

    def start(self, name, argv, **kwargs):
        proc = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self.started.append((name, proc))
        return proc

    def stop(self, proc):
        for i, (name, started) in enumerate(self.started):
            if started is proc:
                del self.started[i]
                stop_group(name, proc)
                return

    def stop_all(self):
        for name, proc in reversed(self.started):
            stop_group(name, proc)
        self.started.clear()
        end_orphans()


def become_subreaper():
    # Descendants whose parent ends (the program when the driver goes, bus helpers) are handed
    # to this process instead of init, so they can be ended and reaped here.
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        print("warning: cannot collect orphaned descendants", file=sys.stderr)


def live_children(pid):
    children = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[1] == str(pid) and fields[0] != "Z":
            children.append(int(entry))
    return children


def own_children():
    return live_children(os.getpid())


def app_process(context):
    """The program this run started. Other copies of the same build may run on the machine at the
    same time (other checkouts, a developer's own session), so the program is never looked up by
    its path."""
    if "app_pid" in context:
        return context["app_pid"]
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        children = live_children(context["driver_pid"])
        if len(children) == 1:
            return children[0]
        time.sleep(0.1)
    raise AssertionError(f"the driver has no single child program: {children}")


def end_orphans():
    for pid in own_children():
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    end = time.monotonic() + WAIT
    while time.monotonic() < end:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            time.sleep(0.1)
    print(f"warning: children left: {own_children()}", file=sys.stderr)


def stop_group(name, proc):
    for sig, grace in ((signal.SIGTERM, 10), (signal.SIGKILL, 10)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        try:
            proc.wait(timeout=grace)
            break
        except subprocess.TimeoutExpired:
            continue
    else:
        print(f"warning: {name} (pid {proc.pid}) did not end", file=sys.stderr)
    # Children left behind in the group (web processes) get the same end.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def free_loopback_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, name):
    end = time.monotonic() + WAIT
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError(f"{name} ended with status {proc.returncode} before listening")
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return
        time.sleep(0.1)
    raise RuntimeError(f"{name} did not listen on 127.0.0.1:{port}")


def loopback_sockets(port, listening=False):
    """Inodes of the TCP sockets bound to 127.0.0.1:`port` (or every address at that port), only
    the listening ones if `listening`. Closed connections waiting out their time hold no inode
    and do not stop a bind."""
    found = set()
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            address, at = fields[1].split(":")
            if int(at, 16) != port or address not in ("0100007F", "00000000"):
                continue
            if fields[9] != "0" and (fields[3] == "0A" or not listening):
                found.add(fields[9])
    return found


def socket_inodes(pid):
    found = set()
    try:
        fds = os.listdir(f"/proc/{pid}/fd")
    except OSError:
        return found
    for fd in fds:
        try:
            target = os.readlink(f"/proc/{pid}/fd/{fd}")
        except OSError:
            continue
        if target.startswith("socket:["):
            found.add(target[8:-1])
    return found


def holds_listener(pid, port):
    """Whether process `pid` itself holds a listening socket on 127.0.0.1:`port`."""
    inodes = loopback_sockets(port, listening=True)
    return bool(inodes) and bool(inodes & socket_inodes(pid))


@contextlib.contextmanager
def session_start_lock(folder):
    """Held while a port is chosen and until its process listens on it, by every window test of
    this build's run: a free port is only free until someone binds it, and two tests choosing at
    the same moment could otherwise be handed the same one."""
    with open(os.path.join(folder, ".window-session-start.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        try:
            yield
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)


PORT_TRIES = 3
SESSION_START = WAIT  # seconds a driver may take to open its session
# Seconds a start keeps the other tests from choosing ports: long enough for a program to bind
# its port on a loaded machine, short enough that a slow one does not hold up the rest.
LOCKED_START = 5


def await_listening(proc, port, seconds):
    """Says "ours" once `proc` listens on `port`; "taken" when a socket of another process is
    bound there (the bind can only fail, or a peer reach a stranger); else "ended" or "waiting"."""
    end = time.monotonic() + seconds
    while True:
        if holds_listener(proc.pid, port):
            return "ours"
        if loopback_sockets(port) - socket_inodes(proc.pid):
            return "taken"
        if proc.poll() is not None:
            return "ended"
        if time.monotonic() > end:
            return "waiting"
        time.sleep(0.05)


def start_listening(procs, name, lock_folder, launch):
    """Starts `launch(port)` on a free loopback port and waits until that very process listens on
    it. Another process may take the port between its choice and the bind, so such a start is
    ended and made again on a fresh port. Returns (process, port)."""
    for attempt in range(1, PORT_TRIES + 1):
        with session_start_lock(lock_folder):
            port = free_loopback_port()
            proc = launch(port)
            state = await_listening(proc, port, LOCKED_START)
        if state == "waiting":
            state = await_listening(proc, port, WAIT)
        if state == "ours":
            return proc, port
        procs.stop(proc)
        print(f"warning: {name} did not listen on 127.0.0.1:{port} (try {attempt}: "
              + {"taken": "the port was taken by another process",
                 "ended": f"it ended with status {proc.returncode}",
                 "waiting": f"nothing after {WAIT} s"}[state] + ")", file=sys.stderr)
    raise RuntimeError(f"{name} did not listen on a loopback port of its own in {PORT_TRIES} tries")


def open_session(port, caps):
    """A driver session, given up after SESSION_START seconds with a plain error instead of
    hanging: the driver waits for its browser without bound."""
    RemoteConnection.set_timeout(SESSION_START)
    try:
        driver = webdriver.Remote(command_executor=f"http://127.0.0.1:{port}", options=caps)
    except Exception as error:
        raise RuntimeError(f"the driver on port {port} opened no session in {SESSION_START} s: "
                           f"{type(error).__name__}: {error}") from error
    finally:
        RemoteConnection.reset_timeout()
    # Commands after the start may rightly take long (scripts, screenshots): no bound of the
    # start on them.
    executor = driver.command_executor
    if getattr(executor, "keep_alive", False):
        executor._conn = executor._get_connection_manager()
    return driver


def start_window_session(procs, env, log, binary, extra_args, driver_path, lock_folder):
    """Starts the program with its automation port chosen here, then a driver aimed at that port,
    and opens the session. The driver would otherwise choose the port itself, free it, and start
    the program on it: a port that can be taken in between, after which the program cannot serve
    it and the driver waits for ever, or reaches another test's window. A session that does not
    open is tried once more with a fresh driver. Returns (driver, program, driver process)."""
    argv = [os.path.abspath(binary), "--automation", *extra_args]
    app, inspector = start_listening(
        procs, "the program", lock_folder,
        lambda port: procs.start("program", argv, stdout=log, stderr=log,
                                 env=dict(env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{port}")))
    caps = ShellOptions()
    caps.binary_location = os.path.abspath(binary)
    caps.add_argument("--automation")
    for arg in extra_args:
        caps.add_argument(arg)
    for attempt in (1, 2):
        driver_proc, port = start_listening(
            procs, "WebKitWebDriver", lock_folder,
            lambda port: procs.start("WebKitWebDriver",
                                     [driver_path, f"--port={port}",
                                      f"--target=127.0.0.1:{inspector}"],
                                     env=env, stdout=log, stderr=log))
        try:
            driver = open_session(port, caps)
            break
        except RuntimeError as error:
            procs.stop(driver_proc)
            if attempt == 2 or app.poll() is not None:
                raise
            print(f"warning: {error}; trying once more with a fresh driver", file=sys.stderr)
    if not holds_listener(app.pid, inspector):
        raise AssertionError(f"the session's window is not the program this test started (pid "
                             f"{app.pid} no longer serves 127.0.0.1:{inspector})")
    return driver, app, driver_proc


def read_line_from(fd, name):
    with os.fdopen(fd, "r") as stream:
        line = stream.readline().strip()
    if not line:
        raise RuntimeError(f"{name} reported nothing")
    return line


# Room for the main window at the size it is made for, with its frame: it opens at that size.
DEFAULT_SCREEN = "1600x1024"


def start_xvfb(procs, env, screen=DEFAULT_SCREEN):
    read_fd, write_fd = os.pipe()
    procs.start("Xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{screen}x24",
                         "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), env=env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
    os.close(write_fd)
    return ":" + read_line_from(read_fd, "Xvfb")


def start_session_bus(procs, env, log):
    read_fd, write_fd = os.pipe()
    procs.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                f"--print-address={write_fd}"],
                pass_fds=(write_fd,), env=env, stdout=log, stderr=log)
    os.close(write_fd)
    return read_line_from(read_fd, "dbus-daemon")


# A sound server with one silent output, for windows that play media: without one the web view's
# player can stall mid-playback, its clock stopped and no end ever reached.
PLAYBACK_SOUND_SCRIPT = """load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=out sink_properties=device.description=Silent-Output
set-default-sink out
"""


def start_sound_server(env, root, script=PLAYBACK_SOUND_SCRIPT):
    """The test's own PulseAudio server, set up by `script`, and `env` pointed at it: a child of
    the harness, which ends it; left alone it ends by itself two minutes after its last client."""
    folder = os.path.join(root, "sound")
    os.makedirs(folder)
    with open(os.path.join(folder, "t.pa"), "w") as f:
        f.write(script)
    env["PULSE_SERVER"] = "unix:" + os.path.join(folder, "pulse", "native")
    env["PULSE_RUNTIME_PATH"] = os.path.join(folder, "pulse")
    server_env = dict(env, HOME=folder, XDG_RUNTIME_DIR=folder)
    log = open(os.path.join(folder, "server.log"), "w")
    server = subprocess.Popen(
        ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=120",
         "--disable-shm=yes", "--use-pid-file=no", "-F", os.path.join(folder, "t.pa"),
         "--log-target=stderr"], env=server_env, stdout=subprocess.DEVNULL, stderr=log,
        start_new_session=True)
    end = time.monotonic() + WAIT
    while subprocess.run(["pactl", "info"], env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL).returncode != 0:
        if server.poll() is not None or time.monotonic() > end:
            raise RuntimeError("the test's sound server did not start; see " + log.name)
        time.sleep(0.1)
    return server


def private_environment(root):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("XDG_", "WAYLAND", "DBUS_", "DISPLAY"))}
    for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        path = os.path.join(root, name.lower())
        os.makedirs(path, mode=0o700)
        env[name] = path
    # Socket addresses are short (108 bytes), like the real /run/user/<uid>; `run` removes it.
    env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="tv-run-", dir="/tmp")
    env.update({
        "GDK_BACKEND": "x11",
        "NO_AT_BRIDGE": "1",
        "NO_COLOR": "1",
        # Xvfb has no GPU, so the web view's GPU raster would run on Mesa's software driver,
        # whose raster worker crashes the web process now and then under load; the CPU raster
        # draws the same pages.
        "WEBKIT_SKIA_ENABLE_CPU_RENDERING": "1",
        "TOLVANMERE_MODEL_BASE_URL": CLOSED_MODEL_SOURCE,
        "TOLVANMERE_MODEL_HUB": CLOSED_MODEL_SOURCE,
    })
    return env



# --- page helpers ----------------------------------------------------------------------

INVOKE = """
const [name, args, done] = arguments;
window.__TOLVANMERE_IPC__.invoke(name, args).then(
  (value) => done({ ok: true, value }),
  (error) => done(typeof error === "string"
    ? { ok: false, error }
    : error && typeof error.code === "string" && typeof error.message === "string"
      ? { ok: false, error: error.message }
      : { ok: false, error: "not text: " + String(error) }));
"""


REPAINT_START = """
const dot = document.createElement("div");
dot.id = "__repaint";
dot.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;opacity:0.01";
document.body.appendChild(dot);
let n = 0;
const tick = () => {
  dot.style.background = n++ % 2 ? "#000" : "#fff";
  window.__repaintFrame = requestAnimationFrame(tick);
};
tick();
"""

REPAINT_STOP = """
cancelAnimationFrame(window.__repaintFrame);
document.getElementById("__repaint").remove();
"""


SOURCE_ROOT = os.path.abspath(os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                           os.pardir, os.pardir))
DATA_FOLDER = "com.tolvanmere.offline"


def catalogue_files():
    """{file name: model id} of the program's model catalogue, read from the names its header
    writes once for every entry (`ModelName x{"id", "file"}`)."""
    with open(os.path.join(SOURCE_ROOT, "src", "models", "catalogue.hpp"), encoding="utf-8") as f:
        text = f.read()
    found = re.findall(r'\bModelName\s+\w+\s*\{\s*"([^"]+)"\s*,\s*"([^"]+)"\s*\}', text)
    return {name: model_id for model_id, name in found}


def declare_placed_models(env, root):
    """Model files a test placed in the data folder's models directory before the start are stand-ins
    of its own, not the published files: their sizes and digests are declared the way a source that
    serves files of its own declares them (TOLVANMERE_MODEL_DIGESTS, the test's own lines first),
    so that the program does not take them for damaged copies."""
    folder = os.path.join(env["XDG_DATA_HOME"], DATA_FOLDER, "models")
    if env.get("TOLVANMERE_MODELS_DIR") or not os.path.isdir(folder):
        return
    lines, declared = [], set()
    if env.get("TOLVANMERE_MODEL_DIGESTS"):
        with open(env["TOLVANMERE_MODEL_DIGESTS"], encoding="utf-8") as f:
            lines = [line.rstrip("\n") for line in f]
        declared = {line.split()[0] for line in lines if line.strip() and not line.startswith("#")}
    ids = catalogue_files()
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name not in ids or ids[name] in declared:
            continue
        if not os.path.isfile(path) or os.path.getsize(path) == 0:
            continue
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                digest.update(block)
        lines.append(f"{ids[name]} {os.path.getsize(path)} {digest.hexdigest()}")
    if not lines:
        return
    digests = os.path.join(root, "placed-model-digests.txt")
    with open(digests, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    env["TOLVANMERE_MODEL_DIGESTS"] = digests


def parse_options(doc, *helpers):
    """The options of a window test: the program, its screenshot's path, its deadline in seconds,
    and the paths of the test's own helper programs (`helpers`, such as "--answer-dialog")."""
    parser = argparse.ArgumentParser(description=doc.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--deadline", type=int, default=240)
    for name in helpers:
        parser.add_argument(name, required=True)
    return parser.parse_args()


def wait_for_app_page(driver):
    WebDriverWait(driver, WAIT).until(
        lambda d: d.current_url.startswith(APP_ORIGIN + "/")
        and d.execute_script("return Boolean(window.__TOLVANMERE_IPC__)"),
        "the application page never loaded")


def invoke(driver, name, args=None):
    return driver.execute_async_script(INVOKE, name, {} if args is None else args)


def wait_for_event(driver, name):
    def arrived(d):
        found = d.execute_script(
            "return window.__events.filter((e) => e.event === arguments[0]);", name)
        return found or False
    return WebDriverWait(driver, WAIT).until(arrived, f"event {name} never arrived")


def events(driver):
    return driver.execute_script("return window.__events.map((e) => e.event);")


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print(f"ok: {what}")


PROGRAM_ROOTS = ("XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                 "XDG_RUNTIME_DIR")


def program_paths(env):
    """Every file and folder in the program's own folders of this session's roots."""
    found = []
    for root in PROGRAM_ROOTS:
        top = os.path.join(env[root], "com.tolvanmere.offline")
        if os.path.isdir(top):
            found.append(top)
        for folder, dirs, files in os.walk(top):
            found += [os.path.join(folder, name) for name in dirs + files]
    return found


def check_private_files(context):
    """What the program made in its own folders this session (recordings, imported media,
    models, state, caches, sockets) is its user's alone: folders 0700, files 0600, a socket 0600
    or 0700. What the test placed there before the program started is left out."""
    before = context.get("before_session", set())
    wrong, seen = [], 0
    for path in program_paths(context["env"]):
        if path in before:
            continue
        try:
            info = os.lstat(path)
        except OSError:
            continue  # removed while the walk ran
        if stat.S_ISLNK(info.st_mode):
            continue
        seen += 1
        mode = stat.S_IMODE(info.st_mode)
        allowed = (0o700,) if stat.S_ISDIR(info.st_mode) else \
            (0o600, 0o700) if stat.S_ISSOCK(info.st_mode) else (0o600,)
        if mode not in allowed:
            wrong.append(f"{path} {oct(mode)}")
    check(not wrong, f"the {seen} files and folders the program made are private"
          + (": open to others: " + ", ".join(wrong) if wrong else ""))


def wait_for_reply(driver, name, args, expected, what):
    """Asks the host until it answers `expected`; for state that settles on the main loop."""
    WebDriverWait(driver, WAIT).until(
        lambda d: invoke(d, name, args) == {"ok": True, "value": expected}, what)


def save_screenshot(driver, screenshot):
    # WebKit takes the screenshot after the next frame is presented, and an idle page presents
    # none; a dot that changes every frame keeps frames coming meanwhile.
    driver.execute_script(REPAINT_START)
    driver.save_screenshot(screenshot)
    driver.execute_script(REPAINT_STOP)
    with open(screenshot, "rb") as png:
        check(png.read(8) == b"\x89PNG\r\n\x1a\n", f"screenshot written to {screenshot}")


def save_light_and_dark(driver, context, name):
    """Screenshots of the page as it is, in the light scheme and in the dark one, beside the test's
    own screenshot: <name>-light.png and <name>-dark.png. The page's scheme follows the root
    element's "dark" class, which the entry script sets from the system; it is put back after."""
    folder = os.path.dirname(context["screenshot"])
    was_dark = driver.execute_script("return document.documentElement.classList.contains('dark')")
    for scheme in ("light", "dark"):
        driver.execute_script("document.documentElement.classList.toggle('dark', arguments[0])",
                              scheme == "dark")
        save_screenshot(driver, os.path.join(folder, f"{name}-{scheme}.png"))
    driver.execute_script("document.documentElement.classList.toggle('dark', arguments[0])",
                          was_dark)


_READ_CLIPBOARD = """
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk
print(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "", end="")
"""


def read_clipboard(env):
    """The text on the test display's clipboard, read by a GTK client of its own."""
    read = subprocess.run(["/usr/bin/python3", "-c", _READ_CLIPBOARD], env=env,
                          capture_output=True, text=True, timeout=WAIT)
    return read.stdout


# --- steps the window tests share -------------------------------------------------------

PROFILE_FOLDERS = ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME")


def use_profile(env, profile):
    """Points the user's home and folders at `profile` (made when missing), so that a later start
    on the same profile finds what this one left."""
    for name in PROFILE_FOLDERS:
        env[name] = os.path.join(profile, name.lower())
        os.makedirs(env[name], mode=0o700, exist_ok=True)


def same_profile(profile, context=None, sound=False):
    """`prepare` for `run`: every start on the same user's folders, with the checks' context
    `context` (a copy for each start; its values, such as a `kept` dict one start fills for the
    next, are shared). With `sound`, a sound server to play to, as going to a spot plays it."""
    def prepare(env):
        use_profile(env, profile)
        if sound:
            start_sound_server(env, tempfile.mkdtemp(prefix="sound-", dir=profile))
        return dict(context or {})
    return prepare


def run_starts(binary, starts, deadline, **options):
    """Starts the program once for each (title, screenshot, checks, prepare) of `starts`, in
    turn, each only when the one before passed: a restart on one profile checks what the start
    before it left. Returns the exit status of the first start that failed, else 0. `options` go
    to every `run`."""
    for title, screenshot, checks, prepare in starts:
        status = run(title, binary, screenshot, checks, prepare=prepare, deadline=deadline,
                     **options)
        if status:
            return status
    return 0


def wait_until(driver, condition, message):
    """Waits for `condition(driver)`; a node that a redraw replaced while the condition looked at
    it is looked for again. Fails with `message` when the wait runs out."""
    try:
        WebDriverWait(driver, WAIT, ignored_exceptions=(StaleElementReferenceException,)).until(
            lambda d: condition(d))
    except TimeoutException:
        raise AssertionError(message) from None


def keys(driver, *sequence):
    ActionChains(driver).send_keys(*sequence).perform()


def ctrl(driver, key):
    """Ctrl held down over one key, as a hand presses a shortcut."""
    ActionChains(driver).key_down(Keys.CONTROL).send_keys(key).key_up(Keys.CONTROL).perform()


def done_row(job_id):
    """The library's row of a job once it is done."""
    return f"tr[data-job-id='{job_id}'][data-status=done]"


def wait_for_done_job(driver, job_id, message):
    """Waits until the library lists the job as done; returns its row's selector."""
    row = done_row(job_id)
    wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, row), message)
    return row


def open_by_enter(driver, job_id, message):
    """Opens a done job by the keyboard: its library row focused, then Enter."""
    row = wait_for_done_job(driver, job_id, message)
    driver.execute_script("document.querySelector(arguments[0]).focus();", row)
    keys(driver, Keys.ENTER)


def find_counter(driver):
    """The find bar's count of matches ("3 of 12"), or None while it shows none."""
    return driver.execute_script(
        "return document.querySelector('[role=status].min-w-16')?.textContent ?? null;")


def review_rows(driver):
    """The rows of the Redactions panel, one a detected or marked span."""
    return driver.find_elements(By.CSS_SELECTOR, "[data-testid=redaction-row]")


def screen_point(driver, element):
    """The point on the screen over the middle of `element` (at most 200 px below its top), as
    another program dropping onto it aims."""
    window = driver.get_window_rect()
    box = driver.execute_script(
        "const r = arguments[0].getBoundingClientRect();"
        "return { x: r.left + r.width / 2, y: r.top + Math.min(r.height / 2, 200) };", element)
    return int(window["x"] + box["x"]), int(window["y"] + box["y"])


# The first frame painted after the transcript changed following a click: when it was painted and
# whether the window said it was saving then, in window.__replace once `frame` is true.
FRAME_AFTER_CLICK = """
const b = (window.__replace = { frame: false, at: null, savingAtFrame: null });
const root = document.getElementById("transcript-text");
let clicked = false;
document.addEventListener("click", () => (clicked = true), { capture: true, once: true });
const observer = new MutationObserver(() => {
  if (!clicked) return;
  observer.disconnect();
  requestAnimationFrame(() => setTimeout(() => {
    b.at = performance.now();
    b.savingAtFrame = document.querySelector("[data-unstored]") !== null;
    b.frame = true;
  }, 0));
});
observer.observe(root, { subtree: true, childList: true, characterData: true });
"""
# Whether the window says some edit is not stored yet.
SAVING = "return document.querySelector('[data-unstored]') !== null;"


def run(title, binary, screenshot, checks, prepare=lambda env: {}, extra_args=(), deadline=240,
        driver_path="/usr/bin/WebKitWebDriver", screen=DEFAULT_SCREEN):
    """Starts everything, calls checks(driver, context) and ends everything; returns the exit
    status. `prepare(env)` runs before the program starts and returns the checks' context, which
    also receives env, binary, screenshot and the log path. `screen` is the test display's size,
    "<width>x<height>", one monitor without panels."""
    def on_signal(signum, _frame):
        raise Deadline(f"stopped by signal {signum}")

    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGALRM, on_signal)
    signal.alarm(deadline)

    become_subreaper()
    screenshot = os.path.abspath(screenshot)
    os.makedirs(os.path.dirname(screenshot), exist_ok=True)
    stem = os.path.splitext(os.path.basename(screenshot))[0]
    log_path = os.path.join(os.path.dirname(screenshot), f"{stem}_processes.log")
    procs = Processes()
    driver = None
    status = 1
    with tempfile.TemporaryDirectory(prefix="tolvanmere-e2e-") as root, \
            open(log_path, "w") as log:
        try:
            env = private_environment(root)
            context = prepare(env)
            declare_placed_models(env, root)
            env["DISPLAY"] = start_xvfb(procs, env, screen)
            context.update(env=env, binary=os.path.abspath(binary), screenshot=screenshot,
                           log_path=log_path, root=root)
            env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(procs, env, log)
            context["before_session"] = set(program_paths(env))
            driver, app, driver_proc = start_window_session(
                procs, env, log, binary, extra_args, driver_path, os.path.dirname(screenshot))
            context["driver_pid"] = driver_proc.pid
            context["app_pid"] = app.pid
            _finds_look_again_after_redraws(driver)
            driver.set_script_timeout(WAIT)
            context["driver_session"] = driver
            checks(driver, context)
            status = 0
        except Exception:  # every failure is reported alike, then everything is ended
            traceback.print_exc()
            print(f"output of the driver and the program: {log_path}", file=sys.stderr)
        finally:
            signal.alarm(30)
            try:
                if driver is not None:
                    driver.quit()
            except (WebDriverException, Deadline, OSError):
                pass
            finally:
                signal.alarm(0)
                procs.stop_all()
                if "env" in locals():
                    shutil.rmtree(env["XDG_RUNTIME_DIR"], ignore_errors=True)
    print(f"{title}: " + ("passed" if status == 0 else "FAILED"))
    return status
