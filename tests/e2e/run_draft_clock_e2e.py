#!/usr/bin/python3
"""Meeting-note drafts across starts with a wrong clock, in the real window: notes typed during a
recording are saved as drafts; the program is then started with its clock eight days ahead
(libfaketime in the program's own processes), and again with the true clock. No start deletes
what the user wrote: both drafts are there after each start, and an empty one, old at the start
with the clock ahead, is the only one that goes.

    /usr/bin/python3 run_draft_clock_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import glob
import os
import shutil
import stat
import sys
import tempfile

from harness import check, invoke, parse_options, run, same_profile, save_screenshot
import library_tables as tables
from run_app_e2e import library
from run_editing_e2e import wait_for_page

DRAFTS = {
    "2026-12-29_10-00-00": "Points to raise:\n- the harbour budget\n- who chairs in March",
    "2026-12-29_14-30-00": "Ask Mira about the survey",
}
EMPTY = "2026-12-20_09-00-00"


def faketime_library():
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    return found[0] if found else None


def clock_ahead(folder, binary, library_path, offset):
    """A script that starts the program with its clock `offset` away (libfaketime's form)."""
    path = os.path.join(folder, f"tolvanmere-clock{offset}")
    with open(path, "w", encoding="utf-8") as out:
        out.write("#!/bin/sh\n"
                  f"export LD_PRELOAD='{library_path}' FAKETIME='{offset}' "
                  "FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_NO_CACHE=1\n"
                  f"exec '{os.path.abspath(binary)}' \"$@\"\n")
    os.chmod(path, stat.S_IRWXU)
    return path


def drafts(context):
    db = library(context)
    try:
        return dict(tables.rows(db, "meeting_note_drafts", ["recording_id", "content_md"]))
    finally:
        db.close()


def shown_draft(driver, recording_id):
    reply = invoke(driver, "get_meeting_note_draft", {"recordingId": recording_id})
    check(reply["ok"], f"get_meeting_note_draft answered: {reply}")
    return reply["value"]


def write_drafts(driver, context):
    wait_for_page(driver)
    for recording_id, text in [*DRAFTS.items(), (EMPTY, "")]:
        reply = invoke(driver, "save_meeting_note_draft",
                       {"recordingId": recording_id, "contentMd": text})
        check(reply["ok"], f"the draft of {recording_id} was saved: {reply}")
    check(drafts(context) == {**DRAFTS, EMPTY: ""}, "the drafts are stored")


def start_saw(label, empty_kept):
    def checks(driver, context):
        wait_for_page(driver)
        for recording_id, text in DRAFTS.items():
            check(shown_draft(driver, recording_id) == text,
                  f"{label}: the draft of {recording_id} is kept")
        check((EMPTY in drafts(context)) == empty_kept,
              f"{label}: the empty draft is {'kept' if empty_kept else 'gone'}")
        save_screenshot(driver, context["screenshot"])
    return checks


def main():
    options = parse_options(__doc__)
    faketime = faketime_library()
    if not faketime:
        print("e2e draft clock: FAILED, libfaketime is not installed (scripts/packages.txt)")
        return 1
    stem = os.path.splitext(os.path.abspath(options.screenshot))[0]
    with tempfile.TemporaryDirectory(prefix="tolvanmere-draft-clock-") as profile:
        folder = os.path.join(profile, "bin")
        os.mkdir(folder)
        prepare = same_profile(profile, {"kept": {}})
        status = run("e2e drafts written", options.binary, f"{stem}_written.png", write_drafts,
                     prepare=prepare, deadline=options.deadline)
        # The drafts were saved now; with the clock eight days ahead they read as nine days old.
        status = status or run(
            "e2e drafts at a start eight days ahead", clock_ahead(folder, options.binary,
                                                                  faketime, "+8d"),
            f"{stem}_ahead.png", start_saw("clock ahead", False), prepare=prepare,
            deadline=options.deadline)
        status = status or run("e2e drafts back at the true clock", options.binary,
                               options.screenshot, start_saw("true clock", False),
                               prepare=prepare, deadline=options.deadline)
        shutil.rmtree(folder, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
