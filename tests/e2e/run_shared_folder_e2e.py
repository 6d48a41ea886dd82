#!/usr/bin/python3
"""Two copies of the program on one library folder whose file locks the copies do not share, as
on a network folder two computers mount: the folder is seen through two FUSE mounts of its own
(bindfs), so that a lock taken through one is not seen through the other. The first copy runs
its window; a second copy, started through the other mount with a runtime folder of its own (so
that it cannot hand over to the first), must refuse the library in words naming where it is open,
make no window of its own and change nothing; the first copy goes on working, and its end
removes its lock.

Ends with status 77 (skipped), saying why, where FUSE cannot mount here.

    /usr/bin/python3 run_shared_folder_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from harness import (WAIT, Processes, check, invoke, parse_options, run, save_screenshot,
                     wait_for_app_page)
import library_tables as tables
from run_app_e2e import DATA

SKIPPED = 77
REFUSED = "Tolvanmere is already running."
MAIN_TITLE = "Tolvanmere Vornik"


def mount_view(shared, view):
    """`shared` seen at `view` through a FUSE mount of its own; the cause when it cannot be."""
    os.makedirs(view)
    done = subprocess.run(["bindfs", "--no-allow-other", shared, view], capture_output=True,
                          text=True, timeout=WAIT)
    if done.returncode != 0:
        return (done.stderr or done.stdout).strip() or f"bindfs ended with {done.returncode}"
    return None


def unmount(view):
    for tool in (["fusermount3", "-u"], ["fusermount", "-u"], ["umount"]):
        if shutil.which(tool[0]) and subprocess.run(tool + [view], capture_output=True).returncode == 0:
            return


def why_fuse_cannot_mount():
    if not shutil.which("bindfs"):
        return "bindfs is not installed"
    if not os.path.exists("/dev/fuse"):
        return "there is no /dev/fuse"
    return None


def window_names(env):
    return subprocess.run(["xwininfo", "-root", "-tree"], env=env, capture_output=True,
                          text=True).stdout


def library_folder(data_home):
    return os.path.join(data_home, DATA)


def second_copy(context, other_view, out):
    """Starts a copy through the other mount, as another computer would, and returns what it said
    and how many main windows it added."""
    env = dict(context["env"])
    env["XDG_DATA_HOME"] = os.path.join(other_view, "data")
    env["XDG_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="tv-other-", dir="/tmp")
    said_path = os.path.join(out, "shared_folder_second_copy.log")
    procs = Processes()
    before = window_names(env).count(f'"{MAIN_TITLE}"')
    proc = None
    try:
        with open(said_path, "w") as said:
            proc = procs.start("second copy", [context["binary"]], env=env, stdout=said,
                               stderr=said)
            deadline = time.monotonic() + WAIT
            while time.monotonic() < deadline:
                with open(said_path, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                if REFUSED in text or proc.poll() is not None:
                    break
                time.sleep(0.2)
            time.sleep(1.0)  # a window of its own would be made by now
            added = window_names(env).count(f'"{MAIN_TITLE}"') - before
        with open(said_path, encoding="utf-8", errors="replace") as f:
            return f.read(), added
    finally:
        if proc is not None:
            procs.stop(proc)  # only this copy: the first one's session goes on
        shutil.rmtree(env["XDG_RUNTIME_DIR"], ignore_errors=True)


def checks_with(this_view, other_view, out):
    def checks(driver, context):
        wait_for_app_page(driver)
        reply = invoke(driver, "create_folder", {"request": {"name": "Interviews"}})
        check(reply["ok"], f"the first copy writes to the library: {reply}")
        said, added = second_copy(context, other_view, out)
        host = socket.gethostname()
        check(REFUSED in said and f"The library is open in Tolvanmere on this computer ({host}) "
              f"(process {context['app_pid']})" in said,
              f"the second copy refuses the library, naming where it is open: {said[-600:]!r}")
        check("nothing was changed" in said, f"and says that it changed nothing: {said[-600:]!r}")
        check(added == 0, f"the second copy made no main window of its own ({added} made)")

        library = os.path.join(library_folder(os.path.join(this_view, "data")), "library.sqlite3")
        lock_path = library + ".lock"
        with open(lock_path) as f:
            lock = dict(line.split("=", 1) for line in f.read().splitlines() if "=" in line)
        check(lock.get("pid") == str(context["app_pid"]) and lock.get("host") == host,
              f"the library's lock names the first copy: {lock}")

        reply = invoke(driver, "list_folders")
        check(reply["ok"] and any(f.get("name") == "Interviews" for f in reply["value"]),
              f"the first copy goes on reading its library: {reply}")
        db = tables.connect(library)
        try:
            check(tables.integrity(db) == "ok", "the library is whole")
        finally:
            db.close()
        save_screenshot(driver, context["screenshot"])
    return checks


def main():
    options = parse_options(__doc__)
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    cause = why_fuse_cannot_mount()
    if cause:
        print(f"e2e two copies on one shared folder: skipped, {cause}")
        return SKIPPED
    with tempfile.TemporaryDirectory(prefix="tolvanmere-shared-folder-") as top:
        shared = os.path.join(top, "shared")
        os.makedirs(os.path.join(shared, "data"), mode=0o700)
        this_view, other_view = os.path.join(top, "this"), os.path.join(top, "other")
        mounted = []
        try:
            for view in (this_view, other_view):
                cause = mount_view(shared, view)
                if cause:
                    print(f"e2e two copies on one shared folder: skipped, FUSE cannot mount "
                          f"here: {cause}")
                    return SKIPPED
                mounted.append(view)

            def prepare(env):
                env["XDG_DATA_HOME"] = os.path.join(this_view, "data")
                return {}

            status = run("e2e two copies on one shared folder", options.binary,
                         options.screenshot, checks_with(this_view, other_view, out),
                         prepare=prepare, deadline=options.deadline)
            if status:
                return status
            lock_path = os.path.join(library_folder(os.path.join(shared, "data")),
                                     "library.sqlite3.lock")
            if os.path.exists(lock_path):
                print("e2e two copies on one shared folder: FAILED, the first copy's end left "
                      "its lock behind")
                return 1
            return 0
        finally:
            for view in mounted:
                unmount(view)


if __name__ == "__main__":
    sys.exit(main())
