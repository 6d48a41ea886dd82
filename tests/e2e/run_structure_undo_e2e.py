#!/usr/bin/python3
"""Undo and redo of the paragraph structure in the real window: typing over three paragraphs, a
split and a merge are each undone by Ctrl+Z and done again by Ctrl+Y, stored and shown each time,
the paragraphs coming back with their times, speakers and words, and the highlights the typing over
dropped coming back with them, stored and drawn; the word typed before them stays
undoable behind them, so that undoing everything leaves the library as it was seeded. Driven
like run_long_editing_e2e.py.

    /usr/bin/python3 run_structure_undo_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import json
import os
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import (check, ctrl, keys, open_by_enter, parse_options, run, save_screenshot,
                     wait_until)
import library_tables as tables
import long_job
from run_app_e2e import data_dir, job_rows, library
from run_editing_e2e import wait_for_page
from run_long_editing_e2e import SELECT_ACROSS

JOB_ID = "8d2f4a61-7b3c-4e5d-9a0f-6c1b2d3e4f50"
COUNT = 40
# Highlights on the paragraphs the typing over takes: (paragraph, start, end, colour, note).
MARKS = [(3, 0, 4, "#fef08a", None), (4, 2, 8, "#bbf7d0", "the harbour"),
         (5, 0, 3, "#fecaca", None), (5, 12, 16, "#fef08a", None)]


def stored(context):
    """Each paragraph as the library holds it: text, times, speaker and its words' timings."""
    rows = job_rows(context, "segments",
                    ["text", "start_seconds", "end_seconds", "speaker_key", "words_json"],
                    {"job_id": JOB_ID}, "position")
    return [(text, start, end, speaker,
             [(w["start"], w["end"]) for w in json.loads(words)])
            for text, start, end, speaker, words in rows]


def marks(context):
    """Every highlight of the job as the library holds it, by its paragraph's place."""
    db = library(context)
    try:
        places = dict(tables.rows(db, "segments", ["id", "position"], {"job_id": JOB_ID}))
        held = tables.rows(db, "highlights",
                           ["segment_id", "start_char", "end_char", "color", "note"],
                           {"job_id": JOB_ID})
        return sorted((places[segment], *rest) for segment, *rest in held)
    finally:
        db.close()


def seed_marks(context):
    db = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=60)
    with db:
        ids = dict(tables.rows(db, "segments", ["position", "id"], {"job_id": JOB_ID}))
        tables.insert_rows(
            db, "highlights",
            ["job_id", "segment_id", "start_char", "end_char", "color", "note", "created_at"],
            [(JOB_ID, ids[p], start, end, color, note, 100)
             for p, start, end, color, note in MARKS])
    db.close()


def drawn_marks(driver):
    """The highlighted text drawn in each paragraph that has any, by paragraph number."""
    return driver.execute_script(
        "const out = {};"
        "for (const r of document.querySelectorAll('[data-index]')) {"
        "  const t = [...r.querySelectorAll('.transcript-highlight')].map((e) => e.textContent);"
        "  if (t.length) out[r.dataset.index] = t.join('|');"
        "}"
        "return out;")


def texts(context):
    return [row[0] for row in stored(context)]


def shown(driver):
    """The texts of the paragraphs the window draws, by paragraph number."""
    return driver.execute_script(
        "return Object.fromEntries([...document.querySelectorAll('[data-index]')].map((r) =>"
        " [r.dataset.index, r.querySelector('[data-text]')?.textContent ?? null]));")


def caret(driver, index, offset, last=None, to=None):
    """The caret (or a selection up to paragraph `last` at `to`) put while the transcript has the
    focus."""
    driver.execute_script("document.getElementById('transcript-text').focus();")
    wait_until(driver, lambda d: d.execute_script(
        SELECT_ACROSS, index, offset, index if last is None else last,
        offset if to is None else to) is not False,
        f"no caret in paragraph {index}")


def agree(driver, context, expected, what):
    """The library holds `expected` texts and the window draws the same, its structural saves
    landed."""
    wait_until(driver, lambda _: texts(context) == expected,
               f"{what}: the library holds {texts(context)[:8]!r}")
    wait_until(driver, lambda d: d.execute_script(
        "return !document.getElementById('transcript-text').hasAttribute('aria-busy');"),
        f"{what}: the window never heard back from the library")
    wait_until(driver, lambda d: all(expected[int(i)] == t for i, t in shown(d).items()),
               f"{what}: the window shows {shown(driver)!r}")


def undo_redo(driver, context, before, after, what):
    """Ctrl+Z brings back `before` whole (times, speakers and words too), Ctrl+Y `after`."""
    ctrl(driver, "z")
    agree(driver, context, [row[0] for row in before], f"undoing {what}")
    check(stored(context) == before,
          f"undoing {what} brings back the paragraphs with their times, speakers and words")
    ctrl(driver, "y")
    agree(driver, context, after, f"redoing {what}")
    check(True, f"Ctrl+Y does {what} again, stored and shown")


def run_edits(driver, context):
    wait_for_page(driver)
    long_job.seed_job(os.path.join(data_dir(context), "library.sqlite3"), JOB_ID,
                      "Harbour board", count=COUNT, seconds=COUNT * 2.4)
    seed_marks(context)
    driver.refresh()
    wait_for_page(driver)
    open_by_enter(driver, JOB_ID, "no job in the library")
    wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-index='12'] [data-text]"),
               "the transcript never opened")
    seeded = stored(context)

    # An ordinary word first: it stays undoable behind the structural edits.
    caret(driver, 1, 0)
    keys(driver, "Q")
    typed = [row[0] for row in seeded]
    typed[1] = "Q" + typed[1]
    agree(driver, context, typed, "typing a letter")

    before = stored(context)
    caret(driver, 3, 5, 5, 10)
    keys(driver, "X")
    over = typed[:3] + [typed[3][:5] + "X" + typed[5][10:]] + typed[6:]
    agree(driver, context, over, "typing over three paragraphs")
    check(marks(context) == [], "typing over three paragraphs drops their highlights")
    seeded_marks = [tuple(m) for m in MARKS]
    ctrl(driver, "z")
    agree(driver, context, [row[0] for row in before], "undoing typing over three paragraphs")
    check(stored(context) == before, "undoing typing over three paragraphs brings back the "
          "paragraphs with their times, speakers and words")
    wait_until(driver, lambda _: marks(context) == seeded_marks,
               f"undoing the typing over stores its highlights again: {marks(context)!r}")
    drawn = {str(p): "|".join(typed[p][start:end] for q, start, end, _, _ in MARKS if q == p)
             for p in (3, 4, 5)}
    wait_until(driver, lambda d: drawn_marks(d) == drawn,
               f"the window draws the highlights back: {drawn_marks(driver)!r}")
    check(True, "undoing typing over three paragraphs brings back their highlights, stored "
          "and drawn")
    ctrl(driver, "y")
    agree(driver, context, over, "redoing typing over three paragraphs")
    check(marks(context) == [] and drawn_marks(driver) == {},
          "Ctrl+Y types over the three paragraphs again, their highlights dropped again")

    before = stored(context)
    caret(driver, 10, 12)
    keys(driver, Keys.ENTER)
    cut = over[:10] + [over[10][:12], over[10][12:]] + over[11:]
    agree(driver, context, cut, "a split")
    undo_redo(driver, context, before, cut, "a split")

    before = stored(context)
    caret(driver, 20, 0)
    keys(driver, Keys.BACKSPACE)
    joined = cut[:19] + [cut[19] + " " + cut[20]] + cut[21:]
    agree(driver, context, joined, "a merge")
    undo_redo(driver, context, before, joined, "a merge")

    for _ in ("the merge", "the split", "the typing over three paragraphs", "the letter"):
        ctrl(driver, "z")
    agree(driver, context, [row[0] for row in seeded], "undoing everything")
    reported = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "[role=alert]")
                if "Media file missing" not in e.text]
    check(not reported, f"undoing four steps in a row reports nothing: {reported!r}")
    check(stored(context) == seeded, "undoing everything leaves the library as it was seeded")
    wait_until(driver, lambda _: marks(context) == seeded_marks,
               f"undoing everything leaves the highlights as seeded: {marks(context)!r}")
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    return run("e2e structural undo", options.binary, options.screenshot, run_edits,
               deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
