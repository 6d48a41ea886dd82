#!/usr/bin/python3
"""The library's disk fails in the middle of a session: the library lies on a small memory disk
of the test's own (tests/support/with_full_disk.sh), which the test fills while the window is
open. Writes to the library then fail, and the window is told in the user's words that the
library's disk is full and that nothing after it was saved, with what to do, not in the steps
of the code; what was saved before stays, the failed write left nothing, and once there is room
again the library takes writes again.

    tests/support/with_full_disk.sh /usr/bin/python3 run_library_disk_e2e.py \
        --binary build/bin/tolvanmere --screenshot out.png
"""
import errno
import os
import sys

from harness import check, invoke, parse_options, run, save_screenshot, wait_for_app_page

WORDS = ("The library's disk is full, so nothing after this was saved. Free space on it, then "
         "try again.")
TRIES = 60


def fill(disk):
    """Writes one file until the disk has no room left; returns its path."""
    path = os.path.join(disk, "filler")
    chunk = b"\0" * (1 << 20)
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(chunk)
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
    # What is left is less than a chunk: take it as well.
    with open(path, "ab", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 512)
        except OSError as error:
            if error.errno != errno.ENOSPC:
                raise
    return path


def folder_names(driver):
    reply = invoke(driver, "list_folders")
    check(reply["ok"], f"the folders are listed: {reply}")
    return {f["name"] for f in reply["value"]}


def checks_on(disk):
    def checks(driver, context):
        wait_for_app_page(driver)
        reply = invoke(driver, "create_folder", {"request": {"name": "Before the failure"}})
        check(reply["ok"], f"a folder is made while there is room: {reply}")
        filler = fill(disk)
        failed = None
        for n in range(TRIES):
            reply = invoke(driver, "create_folder", {"request": {"name": f"After {n}"}})
            if not reply["ok"]:
                failed = (n, reply["error"])
                break
        check(failed, f"a write to the full disk failed within {TRIES} tries")
        n, text = failed
        first, _, rest = text.partition("\n")
        check(first == WORDS, f"the window is told in plain words: {text!r}")
        check("disk" in rest or "full" in rest,
              f"the cause stays behind the words, for the details: {rest!r}")
        os.remove(filler)
        names = folder_names(driver)
        check("Before the failure" in names, f"what was saved before is kept: {sorted(names)}")
        check(f"After {n}" not in names, f"the failed write left nothing: {sorted(names)}")
        reply = invoke(driver, "create_folder", {"request": {"name": "With room again"}})
        check(reply["ok"], f"with room again the library takes writes: {reply}")
        save_screenshot(driver, context["screenshot"])
    return checks


def main():
    options = parse_options(__doc__)
    disk = os.environ.get("TOLVANMERE_FULL_DISK")
    if not disk:
        print("e2e library disk fails: skipped, run without a disk of its own "
              "(tests/support/with_full_disk.sh)")
        return 77

    def prepare(env):
        env["XDG_DATA_HOME"] = os.path.join(disk, "data")
        os.makedirs(env["XDG_DATA_HOME"], mode=0o700, exist_ok=True)
        return {}

    return run("e2e library disk fails", options.binary, options.screenshot, checks_on(disk),
               prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
