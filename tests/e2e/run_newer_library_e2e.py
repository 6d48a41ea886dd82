#!/usr/bin/python3
"""A library made by a newer Tolvanmere: the program opens a real library once, the library's
schema version is then set past the program's own, and the next start refuses it in a window
that names the newer version, an assistant's call through `tolvanmere --mcp` gets the same
sentence, and not a byte of the library changes.

    /usr/bin/python3 run_newer_library_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import glob
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

from harness import (WAIT, Processes, check, invoke, parse_options, run, save_screenshot,
                     start_session_bus, start_xvfb, wait_for_app_page)
import library_tables as tables
from run_app_e2e import DATA
from run_replace_crash_e2e import same_profile

DIALOG_TITLE = "Tolvanmere can't start"
AHEAD = 6  # versions past the program's own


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
    """Gives the library the schema version of a later program; returns (ours, the newer)."""
    db = tables.connect(path)
    try:
        ((ours,),) = tables.rows(db, "schema_version", ["MAX(version)"])
        newer = ours + AHEAD
        with db:
            tables.insert(db, "schema_version", version=newer)
    finally:
        db.close()  # the last connection: its log goes into the file
    return ours, newer


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def wait_for_window(env, title):
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                              text=True).stdout
        if f'"{title}"' in tree:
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


def refused_start(binary, env, out):
    """Starts the program on the newer library under a display of its own and checks what the
    user and an assistant are told."""
    path = library_file(env)
    ours, newer = make_newer(path)
    before = digest(path)
    sentence = (f"This library was made by a newer version of Tolvanmere (library version {newer}; "
                f"this version reads up to version {ours}).")
    procs = Processes()
    env = dict(env)
    env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="tv-run-", dir="/tmp")
    with open(os.path.join(out, "newer_library_processes.log"), "w") as log:
        try:
            env["DISPLAY"] = start_xvfb(procs, env)
            env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(procs, env, log)
            program = procs.start("tolvanmere", [binary], env=env, stdout=log, stderr=log)
            wait_for_window(env, DIALOG_TITLE)
            check(program.poll() is None, "the program waits in its refusal window")
            deadline = time.monotonic() + WAIT
            while not logged(env, sentence) and time.monotonic() < deadline:
                time.sleep(0.2)
            check(logged(env, sentence), f"the refusal window says: {sentence}")
            text, is_error = mcp_call(binary, env)
            check(is_error and sentence in text, f"an assistant's call is told the same: {text!r}")
        finally:
            procs.stop_all()
    check(digest(path) == before, "not a byte of the newer library changed")
    wal = path + "-wal"
    check(not os.path.exists(wal) or os.path.getsize(wal) == 0, "nothing was written to its log")


def main():
    options = parse_options(__doc__)
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-newer-library-") as profile:
        kept = {}
        prepare = same_profile(profile, kept)

        def remember(env):
            context = prepare(env)
            kept["env"] = dict(env)
            return context

        status = run("e2e library made by a newer program (first start)", options.binary,
                     options.screenshot, first_run, prepare=remember, deadline=options.deadline)
        if status:
            return status
        try:
            refused_start(os.path.abspath(options.binary), kept["env"], out)
        except Exception:  # reported like the harness does
            import traceback
            traceback.print_exc()
            print("e2e library made by a newer program: FAILED")
            return 1
    print("e2e library made by a newer program: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
