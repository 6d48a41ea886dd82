#!/usr/bin/python3
"""Two copies of the program on one library folder whose file locks the copies do not share, as
on a network folder two computers mount: the folder is seen through two FUSE mounts of its own
(bindfs), so that a lock taken through one is not seen through the other. The first copy runs
its window; a second copy, started through the other mount with a runtime folder of its own (so
that it cannot hand over to the first), must refuse the library in words naming where it is open,
make no window of its own and change nothing; the first copy goes on working, and its end
removes its lock.

Then the same library on a folder whose file system makes no hard links (an encrypted folder,
EncFS in its paranoid mode), where the lock cannot keep a second opener out: each start says so
in a window of its own before anything is opened and offers to open the library read-only. Told
to quit, the program ends and changes nothing; told to open it read-only, the main window says
that it is read-only, shows the library, refuses every change in plain words, and not a byte of
the library changes.

Ends with status 77 (skipped), saying why, where FUSE cannot mount here.

    /usr/bin/python3 run_shared_folder_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import hashlib
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from harness import (WAIT, Processes, check, invoke, parse_options, run, save_screenshot,
                     wait_for_app_page)
import library_tables as tables
from harness import private_environment, start_session_bus, start_xvfb
from native_dialog import answer_dialog
from run_app_e2e import DATA

SKIPPED = 77
UNSAFE_TITLE = "Tolvanmere: library folder"
UNSAFE_WORDS = "file system that makes no hard links, so Tolvanmere cannot make sure"
READ_ONLY_REFUSAL = ("The library is open read-only, because its folder cannot keep a second "
                     "copy of Tolvanmere out, so nothing can be changed or added and nothing was "
                     "changed.")
PASSWORD = "shared-folder-test"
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


def mount_without_links(raw, view):
    """An encrypted folder `raw` seen at `view` (EncFS, paranoid mode, which makes no hard
    links); the cause when it cannot be mounted."""
    if not shutil.which("encfs"):
        return "encfs is not installed"
    os.makedirs(raw)
    os.makedirs(view)
    done = subprocess.run(["encfs", "--paranoia", "--stdinpass", raw, view], input=PASSWORD + "\n",
                          capture_output=True, text=True, timeout=WAIT)
    if done.returncode != 0:
        return (done.stderr or done.stdout).strip()[-300:] or f"encfs ended with {done.returncode}"
    try:
        with open(os.path.join(view, "probe"), "w") as f:
            f.write("probe")
        os.link(os.path.join(view, "probe"), os.path.join(view, "probe-link"))
        return "this encfs makes hard links"
    except OSError:
        return None
    finally:
        for name in ("probe", "probe-link"):
            if os.path.exists(os.path.join(view, name)):
                os.remove(os.path.join(view, name))


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def said(path, words):
    with open(path, encoding="utf-8", errors="replace") as f:
        return words in f.read()


def quit_at_warning(binary, data_home, out):
    """A start on the folder without links, told to quit at the warning: it ends, having made no
    main window and changed nothing."""
    library = os.path.join(library_folder(data_home), "library.sqlite3")
    before = digest(library)
    procs = Processes()
    with tempfile.TemporaryDirectory(prefix="tolvanmere-quit-") as root:
        env = private_environment(root)
        env["XDG_DATA_HOME"] = data_home
        log_path = os.path.join(out, "shared_folder_without_links_quit.log")
        try:
            with open(log_path, "w") as log:
                env["DISPLAY"] = start_xvfb(procs, env)
                env["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(procs, env, log)
                program = procs.start("tolvanmere", [binary], env=env, stdout=log, stderr=log)
                answer_dialog(env, UNSAFE_TITLE, "Escape", program)
                program.wait(timeout=WAIT)
                check(program.returncode == 0,
                      f"told to quit, the program ends without a fault ({program.returncode})")
                check(said(log_path, UNSAFE_WORDS),
                      "the warning says why the folder cannot keep a second copy out")
                check(f'"{MAIN_TITLE}"' not in window_names(env), "no main window was made")
        finally:
            procs.stop_all()
            shutil.rmtree(env["XDG_RUNTIME_DIR"], ignore_errors=True)
    check(digest(library) == before, "not a byte of the library changed")
    check(not os.path.exists(library + ".lock"), "the program's end removed its lock")


def shown_notices(driver, words):
    """The texts of the window's notices, once one of them has `words` (or after a while)."""
    deadline = time.monotonic() + 30
    while True:
        notices = driver.execute_script(
            "return [...document.querySelectorAll('[data-plain-notice]')].map(n => n.innerText)")
        if any(words in n for n in notices) or time.monotonic() > deadline:
            return notices
        time.sleep(0.2)


def read_only_checks(data_home, folder_id):
    library = os.path.join(library_folder(data_home), "library.sqlite3")

    def checks(driver, context):
        wait_for_app_page(driver)
        check(said(context["log_path"], UNSAFE_WORDS),
              "the warning before the window says why the folder cannot keep a second copy out")
        notices = shown_notices(driver, "open the library read-only")
        check(any(UNSAFE_WORDS in n and "open the library read-only" in n
                  and library_folder(data_home) in n for n in notices),
              f"the main window says the library is open read-only, and why: {notices}")
        with open(context["log_path"], encoding="utf-8", errors="replace") as f:
            tried = [line for line in f if "readonly database" in line]
        check(tried == [], f"the start tried no change to the library: {tried[:3]}")
        reply = invoke(driver, "get_library_notices")
        check(reply["ok"] and reply["value"]["readOnly"] is True,
              f"the session is read-only: {reply}")
        reply = invoke(driver, "list_folders")
        check(reply["ok"] and any(f.get("name") == "Interviews" for f in reply["value"]),
              f"the library reads as it is: {reply}")
        changes = [
            ("create_folder", {"request": {"name": "Fieldwork"}}),
            ("rename_folder", {"request": {"folder_id": folder_id, "name": "Talks"}}),
            ("delete_folder", {"folderId": folder_id}),
        ]
        for name, args in changes:
            reply = invoke(driver, name, args)
            check(not reply["ok"] and READ_ONLY_REFUSAL in reply["error"],
                  f"{name} is refused in plain words: {reply}")
        reply = invoke(driver, "list_folders")
        check(reply["ok"] and [f.get("name") for f in reply["value"]] == ["Interviews"],
              f"nothing was changed: {reply}")
        save_screenshot(driver, context["screenshot"])

    return checks


def without_links(options, view, shared, out):
    """The library, as the first case left it, on `view`, a folder whose file system makes no
    hard links."""
    data_home = os.path.join(view, "data")
    shutil.copytree(os.path.join(shared, "data"), data_home)
    library = os.path.join(library_folder(data_home), "library.sqlite3")
    db = tables.connect(library)
    try:
        ((folder_id,),) = tables.rows(db, "folders", ["id"])
    finally:
        db.close()
    for suffix in ("-wal", "-shm"):
        if os.path.exists(library + suffix):
            os.remove(library + suffix)
    before = digest(library)
    quit_at_warning(os.path.abspath(options.binary), data_home, out)

    def prepare(env):
        env["XDG_DATA_HOME"] = data_home
        # The warning comes before the window: answered as soon as the display has it.
        threading.Thread(target=lambda: answer_dialog(env, UNSAFE_TITLE, "Return"),
                         daemon=True).start()
        return {}

    base = os.path.splitext(options.screenshot)[0]
    status = run("e2e the library read-only on a folder without links", options.binary,
                 base + "_read_only.png", read_only_checks(data_home, folder_id),
                 prepare=prepare, deadline=options.deadline)
    if status:
        return status
    if digest(library) != before:
        print("e2e two copies on one shared folder: FAILED, the read-only session changed "
              "the library")
        return 1
    if os.path.exists(library + ".lock"):
        print("e2e two copies on one shared folder: FAILED, the read-only session left its "
              "lock behind")
        return 1
    return 0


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
            # Mounted before any session: the harness ends every process left to it at the end
            # of one, and a FUSE daemon started later would be one of them.
            without_links_view = os.path.join(top, "decrypted")
            links_cause = mount_without_links(os.path.join(top, "encrypted"), without_links_view)
            if not links_cause:
                mounted.append(without_links_view)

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
            if links_cause:
                print(f"e2e two copies on one shared folder: the folder without links is "
                      f"skipped, FUSE cannot mount it here: {links_cause}")
                return SKIPPED
            return without_links(options, without_links_view, shared, out)
        finally:
            for view in mounted:
                unmount(view)


if __name__ == "__main__":
    sys.exit(main())
