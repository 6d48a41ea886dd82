#!/usr/bin/python3
"""A name an edit replaced leaves the library's files even when the program ends within the pause
after which text edits merge the words index: quit through the window at once, the database file
and its journal read back after the exit hold no form of it; killed at once, the next start merges
the index it finds unmerged, and the files hold none once it has (and after its exit). Driven like
run_replace_crash_e2e.py: the quit on a profile of its own, the kill and the next start on
another.

    /usr/bin/python3 run_unmerged_words_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import json
import os
import signal
import sys
import tempfile
import time

from harness import (WAIT, app_process, check, invoke, parse_options, run, same_profile,
                     save_screenshot)
import library_tables as tables
from leak_search import leaks
from run_app_e2e import check_exit, data_dir, job_rows
from run_editing_e2e import wait_for_page

QUIT_JOB = "5b0d7c1e-2f3a-4c5d-9e8f-1a2b3c4d5e6f"
KILL_JOB = "8e4f2a1b-6c7d-4e8f-a0b1-c2d3e4f5a6b7"
# The words index keeps its terms in order, each written as the part that differs from the one
# before: a surname no other word of the library begins like keeps its tail whole, so its tail
# is found in the file whatever word stands before it.
QUIT_NAME = "Solveig Qwyrnholt"
KILL_NAME = "Tormod Zbyrkvane"
KEPT = "said the ferry was late again"


def library_files(context):
    base = os.path.join(data_dir(context), "library.sqlite3")
    return [base + suffix for suffix in ("", "-wal", "-shm") if os.path.exists(base + suffix)]


def found_in_files(context, name):
    surname = name.split()[1]
    found = []
    for path in library_files(context):
        with open(path, "rb") as f:
            data = f.read()
        found += [f"{line} ({os.path.basename(path)})"
                  for line in leaks(data, [name], words=True) + leaks(data, [surname[2:]])]
    return found


def seed(context, job_id, name):
    """A finished project whose paragraphs name the person, written beside the running program
    as another writer of the library would; the id of the first paragraph."""
    db = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    with db:
        tables.insert(db, "jobs", id=job_id, name="Ferry timetable", original_path="/nowhere/a.wav",
                      language="en", diarization_enabled=0, max_speakers=0, status="done",
                      created_at=now, updated_at=now)
        first = None
        for i in range(40):
            row = tables.insert(db, "segments", job_id=job_id, position=i, start_seconds=i * 2,
                                end_seconds=i * 2 + 2, speaker_key="SPEAKER_00",
                                text=f"{name} {KEPT}" if i == 0 else f"the ferry leaves at {i}",
                                words_json="[]")
            first = first or row
    db.close()
    return first


def replace_name(driver, context, job_id, segment_id):
    text = f"Someone {KEPT}"
    words = [{"word": f" {w}", "start": k * 0.2, "end": k * 0.2 + 0.15}
             for k, w in enumerate(text.split())]
    edited = invoke(driver, "update_segment", {"request": {
        "job_id": job_id, "segment_id": segment_id, "text": text, "words_json": json.dumps(words)}})
    check(edited.get("ok"), f"the edit is stored: {edited}")
    stored = [t for (t,) in job_rows(context, "segments", ["text"], {"id": segment_id})]
    check(stored == [text], f"the library holds the edited paragraph: {stored}")


def quit_within_pause(driver, context):
    wait_for_page(driver)
    segment = seed(context, QUIT_JOB, QUIT_NAME)
    check(found_in_files(context, QUIT_NAME), "the seeded name is in the library's files")
    replace_name(driver, context, QUIT_JOB, segment)
    check_exit(driver, context)
    found = found_in_files(context, QUIT_NAME)
    check(not found, f"quit at once after the edit, the files hold no form of the name: {found}")
    rows = job_rows(context, "segments", ["text"], {"job_id": QUIT_JOB})
    check(len(rows) == 40 and any(KEPT in t for (t,) in rows),
          "the rest of the project is kept")


def killed_within_pause(driver, context):
    wait_for_page(driver)
    segment = seed(context, KILL_JOB, KILL_NAME)
    replace_name(driver, context, KILL_JOB, segment)
    os.kill(app_process(context), signal.SIGKILL)
    # Killed before the pause ended: the index still holds the name, for the next start to merge.
    check(found_in_files(context, KILL_NAME),
          "killed within the pause, the words index still holds the replaced name")


def next_start(driver, context):
    wait_for_page(driver)
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline and found_in_files(context, KILL_NAME):
        time.sleep(0.2)
    found = found_in_files(context, KILL_NAME)
    check(not found, f"the next start merges the index it found unmerged: {found}")
    save_screenshot(driver, context["screenshot"])
    check_exit(driver, context)
    found = found_in_files(context, KILL_NAME)
    check(not found, f"after its exit the files hold no form of the name: {found}")


def main():
    options = parse_options(__doc__)
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    # Each case on a library of its own, made by the program's first start: its words index is
    # then small enough that the index's own merging of its parts leaves the name where it was.
    cases = ((("quit within the pause", quit_within_pause, "unmerged_quit.png"),),
             (("killed within the pause", killed_within_pause, "unmerged_killed.png"),
              ("the next start", next_start, None)))
    for runs in cases:
        with tempfile.TemporaryDirectory(prefix="tolvanmere-unmerged-") as profile:
            prepare = same_profile(profile, {"kept": {}})
            for title, checks, shot in runs:
                status = run(f"e2e unmerged words index: {title}", options.binary,
                             os.path.join(out, shot) if shot else options.screenshot, checks,
                             prepare=prepare, deadline=options.deadline)
                if status:
                    return status
    return 0


if __name__ == "__main__":
    sys.exit(main())
