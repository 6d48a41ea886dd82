"""The program's own files are its user's alone: the desktop program started in a throw-away
home on an X server and session bus of the test's own, left to come up (library, settings, log,
tray icon, instance socket, web view caches) and ended; then a walk over everything it created:
folders 0700, files 0600 (a socket 0600 or 0700). The test's own umask is the usual 022, so the
program must not rely on it. Usage: private_modes_test.py <tolvanmere>"""
import os
import signal
import stat
import subprocess
import sys
import tempfile
import time

EXE = sys.argv[1]
WAIT = 60


def fail(text):
    print(f"FAIL: {text}")
    sys.exit(1)


def start_group(argv, **kwargs):
    return subprocess.Popen(argv, start_new_session=True, **kwargs)


def end_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=15)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()


def walk(root, made_here):
    wrong, seen = [], []
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            if path in made_here:
                continue
            info = os.lstat(path)
            if stat.S_ISLNK(info.st_mode):
                continue
            seen.append(os.path.relpath(path, root))
            mode = stat.S_IMODE(info.st_mode)
            if stat.S_ISDIR(info.st_mode):
                allowed = (0o700,)
            elif stat.S_ISSOCK(info.st_mode):
                allowed = (0o600, 0o700)
            else:
                allowed = (0o600,)
            if mode not in allowed:
                wrong.append(f"{os.path.relpath(path, root)} {oct(mode)}")
    return seen, wrong


os.umask(0o022)
with tempfile.TemporaryDirectory(prefix="tolvanmere-modes-") as home:
    made_here = set()
    env = {"PATH": os.environ["PATH"], "HOME": home, "NO_COLOR": "1", "GDK_BACKEND": "x11",
           "NO_AT_BRIDGE": "1"}
    for name in ("XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "TMPDIR"):
        path = os.path.join(home, name.lower())
        os.mkdir(path, 0o700)
        made_here.add(path)
        env[name] = path
    runtime = tempfile.mkdtemp(prefix="tv-modes-", dir="/tmp")
    made_here.add(runtime)
    env["XDG_RUNTIME_DIR"] = runtime
    read_fd, write_fd = os.pipe()
    xvfb = start_group(["Xvfb", "-displayfd", str(write_fd), "-nolisten", "tcp", "-screen", "0",
                        "1024x768x24"], pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    os.close(write_fd)
    program = None
    try:
        with os.fdopen(read_fd) as display:
            env["DISPLAY"] = ":" + display.readline().strip()
        program = start_group(["dbus-run-session", "--", EXE], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        socket_dir = os.path.join(runtime, "com.tolvanmere.offline")
        data_dir = os.path.join(env["XDG_DATA_HOME"], "com.tolvanmere.offline")
        deadline = time.monotonic() + WAIT
        ready = False
        while time.monotonic() < deadline and program.poll() is None:
            sockets = [n for n in (os.listdir(socket_dir) if os.path.isdir(socket_dir) else [])
                       if n.endswith(".sock")]
            if sockets and os.path.exists(os.path.join(data_dir, "library.sqlite3")):
                ready = True
                break
            time.sleep(0.2)
        if not ready:
            fail("the program did not come up (no instance socket and library)")
        time.sleep(3)  # the tray icon and the web view's own folders
        seen, wrong = walk(home, made_here)
        # Of the runtime folder only the program's own: the bus starts services of its own there.
        seen_runtime, wrong_runtime = walk(socket_dir, made_here)
    finally:
        if program is not None:
            end_group(program)
        end_group(xvfb)
        subprocess.run(["rm", "-rf", runtime])
    seen += seen_runtime
    wrong += wrong_runtime
    for expected in ("com.tolvanmere.offline/library.sqlite3",):
        if not any(path.endswith(expected) for path in seen):
            fail(f"{expected} was not created: {seen}")
    if not any(path.endswith(".sock") for path in seen):
        fail(f"no instance socket among {seen}")
    if wrong:
        fail("open to others:\n  " + "\n  ".join(wrong))
    print(f"ok: {len(seen)} files and folders, all private")
