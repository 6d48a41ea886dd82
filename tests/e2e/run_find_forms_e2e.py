#!/usr/bin/python3
"""Find over both normal forms in the real window: a library left by an older program (its words
index made by SQLite's own tokenizer) holds "café" as one character and as "e" with a combining
accent, and Korean as syllables and as their jamo. Once the program has opened it, library
search finds both spellings with a query in either; the find bar finds both, marks the whole of
each, says that it does, and Replace All replaces both.

    /usr/bin/python3 run_find_forms_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import sys
import tempfile
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import (check, find_counter, invoke, keys, parse_options, run_starts, same_profile,
                     save_screenshot, wait_until)
import library_tables as tables
from run_app_e2e import click, data_dir, job_rows, open_done_job
from run_editing_e2e import wait_for_page
from run_saved_edits_e2e import find

JOB_ID = "2d4f6a8c-0e1b-4c3d-8f5a-7b9c1d3e5f70"
PARAGRAPHS = (
    "We met at the caf\u00e9 on the quay.",
    "The cafe\u0301 by the harbour was closed.",
    "\ud55c\uad6d \ud68c\uc758 notes.",
    "\u1112\u1161\u11ab\u1100\u116e\u11a8 \ud68c\uc758 minutes.",
)
# A query in either form, and the text each match covers in each paragraph.
QUERIES = (
    ("caf\u00e9", ["caf\u00e9", "cafe\u0301"]),
    ("cafe\u0301", ["caf\u00e9", "cafe\u0301"]),
    ("\ud55c\uad6d", ["\ud55c\uad6d", "\u1112\u1161\u11ab\u1100\u116e\u11a8"]),
    ("\u1112\u1161\u11ab\u1100\u116e\u11a8",
     ["\ud55c\uad6d", "\u1112\u1161\u11ab\u1100\u116e\u11a8"]),
)
HITS = ("return [...document.querySelectorAll('[data-text] .transcript-search-hit, "
        "[data-text] .transcript-search-hit-active')].map((e) => e.textContent);")
HINT = "return document.querySelector('[data-find-hint]')?.textContent ?? null;"


def seed(context):
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=60)
    now = int(time.time() * 1000)
    with library:
        tables.insert(library, "jobs", id=JOB_ID, name="Quay cafe talk",
                      original_path="/nowhere/a.wav", duration_seconds=20.0, language="en",
                      diarization_enabled=0, max_speakers=0, model_id="small", status="done",
                      created_at=now, updated_at=now, finished_at=now)
        tables.insert(library, "speakers", job_id=JOB_ID, speaker_key="SPEAKER_00",
                      display_name="Speaker 1")
        tables.insert_rows(library, "segments",
                           ["job_id", "position", "start_seconds", "end_seconds", "speaker_key",
                            "text", "words_json"],
                           [(JOB_ID, i, i * 5.0, i * 5.0 + 4.0, "SPEAKER_00", text, "[]")
                            for i, text in enumerate(PARAGRAPHS)])
    library.close()


def library_search(driver, query):
    reply = invoke(driver, "library_search", {"request": {"query": query, "k": 20}})
    check(reply.get("ok"), f"library search for {query!r} answers: {reply!r}")
    return sorted(h["text"] for h in reply["value"] if h.get("fts_rank"))


def older_library(driver, context):
    """The texts written as another program writes them, in a library of the schema before."""
    wait_for_page(driver)
    seed(context)
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=60)
    with library:
        # Before the words index read texts composed; a later step's table goes with it.
        tables.as_before_step(library, 35, made_after=["draft_sightings"])
    library.close()


def checks(driver, context):
    wait_for_page(driver)
    for query, covered in QUERIES:
        found = library_search(driver, query)
        wanted = sorted(p for p in PARAGRAPHS if any(c in p for c in covered))
        check(found == wanted, f"library search for {query!r} finds both forms: {found!r}")
    open_done_job(driver, JOB_ID, "the library never listed the project as done")
    wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-segment-id] [data-text]"),
               "the transcript never showed its paragraphs")
    for query, covered in QUERIES:
        find(driver, query)
        wait_until(driver, lambda d: find_counter(d) == "1 of 2",
                   f"the find bar counts both forms of {query!r}: {find_counter(driver)!r}")
        hits = driver.execute_script(HITS)
        check(hits == covered, f"the find bar marks the whole of each form of {query!r}: {hits!r}")
        hint = driver.execute_script(HINT)
        check(hint is not None and "accent" in hint,
              f"the find bar says it finds letters however they are written: {hint!r}")
    find(driver, "caf\u00e9")
    wait_until(driver, lambda d: find_counter(d) == "1 of 2", "the find bar lost the matches")
    driver.find_element(By.XPATH, "//input[@aria-label='Replacement text']").send_keys("tearoom")
    click(driver, "//button[normalize-space()='Replace All']", "no Replace All")
    wait_until(driver, lambda _: [t for (t,) in job_rows(
        context, "segments", ["text"], {"job_id": JOB_ID}, "position")][:2]
        == ["We met at the tearoom on the quay.", "The tearoom by the harbour was closed."],
        "Replace All of both forms was never stored")
    keys(driver, Keys.ESCAPE)
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-find-forms-") as profile:
        prepare = same_profile(profile, {"kept": {}})
        return run_starts(options.binary, [
            ("e2e find over both forms, the older library",
             os.path.join(out, "find_forms_older.png"), older_library, prepare),
            ("e2e find over both normal forms", options.screenshot, checks, prepare),
        ], options.deadline)


if __name__ == "__main__":
    sys.exit(main())
