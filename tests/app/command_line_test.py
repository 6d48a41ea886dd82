"""What the program says in the terminal. --help and --version: the real program, started with no
display and a throw-away home, prints its usage or version on standard output, exits 0 at once
and leaves no library, settings or log behind. A library folder it cannot write stops the start
with a sentence naming the folder, not a system call's error.
Usage: command_line_test.py <tolvanmere> <version>"""
import stat
import os
import subprocess
import sys
import tempfile

EXE, VERSION = sys.argv[1], sys.argv[2]


def fail(text):
    print(f"FAIL: {text}")
    sys.exit(1)


def run(args, home, data=None):
    env = {key: value for key, value in os.environ.items()
           if key not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    # A runtime folder of its own: a launch must not reach another copy of the program.
    for folder in ("run", "tmp"):
        os.makedirs(os.path.join(home, folder), mode=0o700, exist_ok=True)
    env.update(XDG_RUNTIME_DIR=os.path.join(home, "run"), TMPDIR=os.path.join(home, "tmp"))
    env.update(HOME=home, XDG_DATA_HOME=data or os.path.join(home, "data"),
               XDG_STATE_HOME=os.path.join(home, "state"),
               XDG_CONFIG_HOME=os.path.join(home, "config"))
    try:
        return subprocess.run([EXE, *args], env=env, capture_output=True, text=True, timeout=30)
    except subprocess.TimeoutExpired:
        fail(f"{args} did not end by itself: it started the desktop application")


CASES = [
    (["--help"], "Usage: tolvanmere", ["--mcp", "--native-messaging-host", "--version"]),
    (["-h"], "Usage: tolvanmere", ["--background"]),
    (["--version"], f"tolvanmere {VERSION}\n", []),
    (["--background", "--version"], f"tolvanmere {VERSION}\n", []),
]

for args, start, mentions in CASES:
    with tempfile.TemporaryDirectory() as home:
        done = run(args, home)
        if done.returncode != 0:
            fail(f"{args} exits {done.returncode}: {done.stderr.strip()[:300]}")
        if not done.stdout.startswith(start):
            fail(f"{args} prints {done.stdout[:200]!r}, expected it to start {start!r}")
        missing = [m for m in mentions if m not in done.stdout]
        if missing:
            fail(f"{args}: the usage does not mention {missing}")
        if "display" in done.stderr.lower():
            fail(f"{args} tried to open a display: {done.stderr.strip()[:300]}")
        left = [os.path.relpath(os.path.join(d, f), home)
                for d, _, files in os.walk(home) for f in files]
        if left:
            fail(f"{args} left files behind: {left[:5]}")

# The library folder cannot be written: a folder of the user's made read-only, or for root (who
# may write any folder) a place no one can create folders in.
with tempfile.TemporaryDirectory() as home:
    if os.geteuid() == 0:
        data = "/sys/kernel/tolvanmere-test-nowhere"
        library = os.path.join(data, "com.tolvanmere.offline")
    else:
        data = os.path.join(home, "readonly")
        library = os.path.join(data, "com.tolvanmere.offline")
        os.makedirs(library)
        os.chmod(library, stat.S_IRUSR | stat.S_IXUSR)
    done = run([], home, data)
    if done.returncode != 1:
        fail(f"an unwritable library folder exits {done.returncode}: {done.stderr.strip()[:300]}")
    if f"The library folder cannot be written: {library}" not in done.stderr:
        fail(f"the start does not say the library folder cannot be written: {done.stderr[:400]!r}")
    if os.geteuid() != 0:
        os.chmod(library, stat.S_IRWXU)
print("ok")
