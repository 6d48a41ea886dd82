#!/usr/bin/python3
"""A library the program cannot open, for each cause: the program opens a real library once;
then, each time from that same library, its version table is emptied, its file is overwritten
with what is no database, its schema version is set past the program's own, another computer's
copy holds its lock (a lock that keeps beating, written as that copy would), or the file may not
be written. Each next start tells why in one window alone: no main window, no page behind it
that would read as an empty library, and no abort; an assistant's call through `tolvanmere
--mcp` is told the same where the program cannot start for it; not a byte of the library
changes.

    /usr/bin/python3 run_newer_library_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import glob
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import uuid

from harness import (WAIT, check, invoke, parse_options, Processes, run, same_profile,
                     save_screenshot, start_session_bus, start_xvfb, wait_for_app_page)
import library_tables as tables
from run_app_e2e import DATA

DIALOG_TITLE = "Tolvanmere can't start"
HELD_TITLE = "Tolvanmere"
MAIN_TITLE = "Tolvanmere Vornik"
AHEAD = 6  # versions past the program's own
OTHER_HOST = "lab-pc-07"
NOTHING_CHANGED = ("Nothing in it was changed", "nothing was changed", "has changed nothing")


def first_run(driver, context):
    """A library as the program makes it, with outside assistants allowed."""
    wait_for_app_page(driver)
    reply = invoke(driver, "get_assistant_access")
    check(reply["ok"], f"get_assistant_access answers: {reply}")
    access = dict(reply["value"], enabled=True)
    reply = invoke(driver, "set_assistant_access", {"access": access})
    check(reply["ok"], f"assistant access is turned on: {reply}")
    save_screenshot(driver, context["screenshot"])


def library_file(env):
    return os.path.join(env["XDG_DATA_HOME"], DATA, "library.sqlite3")


def make_newer(path):
    """Gives the library the schema version of a later program; returns the sentence it gets."""
    db = tables.connect(path)
    try:
        ((ours,),) = tables.rows(db, "schema_version", ["MAX(version)"])
        newer = ours + AHEAD
        with db:
            tables.insert(db, "schema_version", version=newer)
    finally:
        db.close()  # the last connection: its log goes into the file
    return (f"This library was made by a newer version of Tolvanmere (library version {newer}; "
            f"this version reads up to version {ours}).")


def empty_versions(path):
    db = tables.connect(path)
    try:
        with db:
            tables.erase(db, "schema_version")
    finally:
        db.close()
    return "Tolvanmere cannot open its library"


def overwrite_header(path):
    with open(path, "r+b") as f:
        f.write(b"this is no database at all" * 8)
    return "the file is damaged or is not a library"


class OtherComputer:
    """The lock another computer's running copy keeps on the library: rewritten every second."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "library.sqlite3.lock")
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.beat, daemon=True)
        self.token = str(uuid.uuid4())

    def text(self, beat):
        fields = [("host", OTHER_HOST), ("machine_id", "0" * 32), ("boot_id", str(uuid.uuid4())),
                  ("pid_ns", "pid:[4026531836]"), ("pid", 4242), ("start_ticks", 1234),
                  ("token", self.token), ("beat", beat),
                  ("beat_at_ms", int(time.time() * 1000))]
        return "".join(f"{k}={v}\n" for k, v in fields) + "end\n"

    def beat(self):
        n = 0
        while not self.stop.wait(1.0 if n else 0):
            n += 1
            with open(self.path + ".beat", "w") as f:
                f.write(self.text(n))
            os.replace(self.path + ".beat", self.path)

    def __enter__(self):
        self.thread.start()
        time.sleep(0.2)
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        os.remove(self.path)


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def window_names(env):
    return subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                          text=True).stdout


def wait_for_window(env, title):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        if f'"{title}"' in window_names(env):
            return
        time.sleep(0.2)
    raise AssertionError(f"no window titled {title!r} appeared")


def logged(env, text):
    for path in glob.glob(os.path.join(env["XDG_STATE_HOME"], DATA, "logs", "*")):
        with open(path, encoding="utf-8", errors="replace") as f:
            if text in f.read():
                return True
    return False


def mcp_call(binary, env):
    lines = [{"jsonrpc": "2.0", "id": 0, "method": "initialize",
              "params": {"clientInfo": {"name": "e2e-assistant"}}},
             {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
              "params": {"name": "job_status", "arguments": {"job_ids": ["any"]}}}]
    done = subprocess.run([binary, "--mcp"], input="".join(json.dumps(l) + "\n" for l in lines),
                          capture_output=True, text=True, env=env, timeout=WAIT)
    replies = {r["id"]: r["result"] for r in map(json.loads, done.stdout.splitlines())}
    return replies[1]["content"][0]["text"], replies[1]["isError"]


def said(path, text):
    with open(path, encoding="utf-8", errors="replace") as f:
        return text in f.read()


def refused_start(binary, env, out, case):
    """Starts the program on the library as `case` leaves it, under a display of its own, and
    checks what the user and an assistant are told."""
    name, title, words, assistant_told = case
    path = library_file(env)
    before = digest(path)
    procs = Processes()
    env = dict(env)
    env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="tv-run-", dir="/tmp")
    log_path = os.path.join(out, f"unopenable_library_{name.replace(' ', '_')}.log")
    try:
        with open(log_path, "w") as log:
            env["DISPLAY"] = start_xvfb(procs, env)
            env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(procs, env, log)
            program = procs.start("tolvanmere", [binary], env=env, stdout=log, stderr=log)
            wait_for_window(env, title)
            check(program.poll() is None, "the program waits in its one window")
            deadline = time.monotonic() + WAIT
            while not (logged(env, words) or said(log_path, words)) and \
                    time.monotonic() < deadline:
                time.sleep(0.2)
            check(logged(env, words) or said(log_path, words), f"the window says: {words}")
            check(any(logged(env, t) or said(log_path, t) for t in NOTHING_CHANGED),
                  "the window says that nothing was changed")
            time.sleep(1.0)  # a main window would be made by now
            check(f'"{MAIN_TITLE}"' not in window_names(env),
                  "no main window is made behind the refusal")
            check(program.poll() is None, "the program did not abort")
            if assistant_told:
                text, is_error = mcp_call(binary, env)
                check(is_error and words in text,
                      f"an assistant's call is told the same: {text!r}")
    finally:
        procs.stop_all()
        shutil.rmtree(env["XDG_RUNTIME_DIR"], ignore_errors=True)
    check(digest(path) == before, "not a byte of the library changed")
    wal = path + "-wal"
    check(not os.path.exists(wal) or os.path.getsize(wal) == 0, "nothing was written to its log")


class Immutable:
    """The library file as one this user may not write (the file system's immutable mark, which
    binds root as well)."""

    def __init__(self, path):
        self.path = path

    def __enter__(self):
        done = subprocess.run(["chattr", "+i", self.path], capture_output=True, text=True)
        if done.returncode != 0:
            return None
        return self

    def __exit__(self, *exc):
        subprocess.run(["chattr", "-i", self.path], check=True)


def restore(pristine, path):
    for suffix in ("-wal", "-shm"):
        if os.path.exists(path + suffix):
            os.remove(path + suffix)
    shutil.copyfile(pristine, path)


def each_cause(binary, env, out):
    path = library_file(env)
    restore_from = os.path.join(out, "unopenable_library_first.sqlite3")
    db = tables.connect(path)
    try:
        tables.checkpoint(db)
    finally:
        db.close()
    shutil.copyfile(path, restore_from)
    try:
        simple = [
            ("empty version table", empty_versions, DIALOG_TITLE,
             "the record of the version that made it is empty", True),
            ("not a database", overwrite_header, DIALOG_TITLE,
             "the file is damaged or is not a library", True),
            ("newer version", make_newer, DIALOG_TITLE, None, True),
        ]
        for name, damage, title, words, assistant_told in simple:
            print(f"case: {name}", flush=True)
            restore(restore_from, path)
            sentence = damage(path)
            refused_start(binary, env, out, (name, title, words or sentence, assistant_told))
        print("case: open on another computer", flush=True)
        restore(restore_from, path)
        with OtherComputer(os.path.dirname(path)):
            refused_start(binary, env, out,
                          ("open on another computer", HELD_TITLE,
                           f"The library is open in Tolvanmere on {OTHER_HOST} (process 4242).",
                           True))
        print("case: not writable", flush=True)
        restore(restore_from, path)
        with Immutable(path) as marked:
            if marked is None:
                print("case not writable skipped: the file system here cannot mark a file "
                      "immutable", flush=True)
            else:
                refused_start(binary, env, out,
                              ("not writable", DIALOG_TITLE,
                               "this user may not read or write it", False))
    finally:
        os.remove(restore_from)


def main():
    options = parse_options(__doc__)
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-newer-library-") as profile:
        kept = {}
        prepare = same_profile(profile, {"kept": kept})

        def remember(env):
            context = prepare(env)
            kept["env"] = dict(env)
            return context

        status = run("e2e library made by a newer program (first start)", options.binary,
                     options.screenshot, first_run, prepare=remember, deadline=options.deadline)
        if status:
            return status
        try:
            each_cause(os.path.abspath(options.binary), kept["env"], out)
        except Exception:  # reported like the harness does
            import traceback
            traceback.print_exc()
            print("e2e library that cannot be opened: FAILED")
            return 1
    print("e2e library that cannot be opened: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
