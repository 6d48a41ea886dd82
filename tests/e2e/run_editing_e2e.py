#!/usr/bin/python3
"""Edits a transcript in the real application window and checks that every edit outlives a
restart: a word retyped, a paragraph split and two joined, a speaker renamed and two merged, a
highlight with a note, and a spot to check confirmed. Driven like run_app_e2e.py (see harness.py).

    /usr/bin/python3 run_editing_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import json
import math
import os
import subprocess
import sys
import tempfile
import time

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions
from selenium.webdriver.support.ui import WebDriverWait

from harness import (APP_ORIGIN, WAIT, check, keys, parse_options, run_starts, same_profile,
                     save_screenshot, wait_until)
import library_tables as tables
from run_app_e2e import check_exit, click, data_dir, job_rows, open_done_job

JOB_ID = "3d0b8f6e-5a2c-4e9b-8c1d-7f2e6a9b4c10"
JOB_NAME = "Quarterly review"
SPEAKERS = (("SPEAKER_00", "Speaker 1"), ("SPEAKER_01", "Speaker 2"), ("SPEAKER_02", "Speaker 3"))
# speaker, start, end, text; every word sure of itself except UNSURE.
SEGMENTS = (
    ("SPEAKER_00", 0.0, 3.0, "Good morning everyone, welcome to the meeting."),
    ("SPEAKER_01", 3.0, 6.5, "Thanks for inviting me over from Trondheim today."),
    ("SPEAKER_00", 6.5, 10.5, "Let us review the numbers. Sales grew by twelve percent."),
    ("SPEAKER_02", 10.5, 12.5, "I brought the report."),
    ("SPEAKER_02", 12.5, 15.0, "It came in this morning."),
)
UNSURE = "Trondheim"
RECORDING_SECONDS = 16

NOTE = "Ask whether the trip was paid for"
GREEN = "#bbf7d0"
# The paragraphs once every edit is made, in order, with their speakers.
EXPECTED = (
    ("SPEAKER_00", "Good morning everybody, welcome to the meeting."),
    ("SPEAKER_01", "Thanks for inviting me over from Trondheim today."),
    ("SPEAKER_00", "Let us review the numbers."),
    ("SPEAKER_00", "Sales grew by twelve percent."),
    ("SPEAKER_01", "I brought the report. It came in this morning."),
)
EXPECTED_SPEAKERS = [("SPEAKER_00", "Alice"), ("SPEAKER_01", "Speaker 2")]
HIGHLIGHTED = "inviting me over"


def words_of(start, end, text):
    # A short pause after each word, as a recogniser reports them.
    tokens = text.split()
    step = (end - start) / len(tokens)
    return [{"word": f" {token}", "start": round(start + i * step, 2),
             "end": round(start + (i + 1) * step - 0.05, 2),
             "confidence": 0.31 if token == UNSURE else 0.94}
            for i, token in enumerate(tokens)]


def timings(words):
    return [(w["word"].strip(), w["start"], w["end"]) for w in words]


def ms(seconds):
    """A word key's milliseconds, rounded as the page rounds them."""
    return math.floor(seconds * 1000 + 0.5)


def unsure_word():
    _, start, end, text = SEGMENTS[1]
    return next(w for w in words_of(start, end, text) if w["word"].strip() == UNSURE)


def make_recording(folder, name="quarterly-review.wav", seconds=RECORDING_SECONDS, tone=220):
    path = os.path.join(folder, name)
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", path, "synth",
                    str(seconds), "sine", str(tone), "vol", "0.2"], check=True)
    return path


def seed_library(context):
    """A finished job with its transcript, written into the library the application created, as
    the pipeline leaves one."""
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    with library:
        tables.insert(library, "jobs", id=JOB_ID, name=JOB_NAME, original_path=context["recording"],
                      duration_seconds=RECORDING_SECONDS, language="en", diarization_enabled=1,
                      max_speakers=0, model_id="small", status="done", created_at=now,
                      updated_at=now, finished_at=now)
        tables.insert_rows(library, "speakers", ["job_id", "speaker_key", "display_name"],
                           [(JOB_ID, key, name) for key, name in SPEAKERS])
        tables.insert_rows(
            library, "segments",
            ["job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text",
             "words_json"],
            [(JOB_ID, i, start, end, speaker, text, json.dumps(words_of(start, end, text)))
             for i, (speaker, start, end, text) in enumerate(SEGMENTS)])
    library.close()


def segments(context):
    return job_rows(context, "segments",
                    ["id", "position", "speaker_key", "text", "edited", "edit_version",
                     "start_seconds", "end_seconds", "words_json"], {"job_id": JOB_ID}, "position")


def segment_id(context, text_start):
    found = [row[0] for row in segments(context) if row[3].startswith(text_start)]
    if len(found) != 1:
        raise AssertionError(f"no single paragraph begins {text_start!r}: {segments(context)!r}")
    return found[0]


def snapshot(context):
    """Every row the edits touch, as stored."""
    return {
        "segments": [list(row) for row in segments(context)],
        "speakers": [list(row) for row in job_rows(
            context, "speakers", ["speaker_key", "display_name"], {"job_id": JOB_ID},
            "speaker_key")],
        "highlights": [list(row) for row in job_rows(
            context, "highlights", ["segment_id", "start_char", "end_char", "color", "note"],
            {"job_id": JOB_ID}, "id")],
        "checked": [list(row) for row in job_rows(
            context, "word_reviews", ["start_ms", "end_ms"], {"job_id": JOB_ID}, "start_ms")],
    }


# --- the page -----------------------------------------------------------------------------

# The viewport point of a character's left edge ("before") or right edge ("after") in a
# paragraph's text, so that a press there puts the caret at that offset.
CARET_POINT = """
const [segmentId, offset, side] = arguments;
const text = document.querySelector(`[data-segment-id="${segmentId}"] [data-text]`);
if (!text) return null;
text.scrollIntoView({ block: "center" });
let left = side === "before" ? offset : offset - 1;
const walker = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  if (left < n.data.length) {
    const range = document.createRange();
    range.setStart(n, left);
    range.setEnd(n, left + 1);
    const r = range.getClientRects()[0];
    const inset = Math.min(2, r.width / 4);
    const x = side === "before" ? r.left + inset : r.right - inset;
    return { x: Math.round(x), y: Math.round(r.top + r.height / 2) };
  }
  left -= n.data.length;
}
return null;
"""

SHOWN_PARAGRAPHS = """
return [...document.querySelectorAll('[data-segment-id]')].map((row) => ({
  id: Number(row.dataset.segmentId),
  text: row.querySelector('[data-text]').textContent,
  speaker: row.querySelector('button[aria-label^="Speaker: "]')?.getAttribute('aria-label') ?? null,
}));
"""


def caret_point(driver, segment, offset, side="before"):
    point = driver.execute_script(CARET_POINT, segment, offset, side)
    if point is None:
        raise AssertionError(f"paragraph {segment} has no character at {offset}")
    return point["x"], point["y"]


def press_at(driver, segment, offset):
    """A click that leaves the caret before the character at `offset`."""
    x, y = caret_point(driver, segment, offset)
    actions = ActionBuilder(driver)
    actions.pointer_action.move_to_location(x, y).click()
    actions.perform()


def drag_select(driver, segment, start, end):
    """Selects [start, end) of a paragraph's text with the mouse."""
    x1, y1 = caret_point(driver, segment, start, "before")
    x2, y2 = caret_point(driver, segment, end, "after")
    actions = ActionBuilder(driver)
    actions.pointer_action.move_to_location(x1, y1).pointer_down()
    actions.pointer_action.move_to_location(x2, y2).pointer_up()
    actions.perform()


def selected_text(driver):
    return driver.execute_script("return window.getSelection().toString();")


def shown_paragraphs(driver):
    return driver.execute_script(SHOWN_PARAGRAPHS)


def wait_for_page(driver):
    WebDriverWait(driver, WAIT).until(
        lambda d: d.current_url.startswith(APP_ORIGIN + "/")
        and d.execute_script("return document.readyState") == "complete"
        and d.execute_script("return document.querySelector('nav, aside') !== null"),
        "the main window never showed the application page")
    # The first-run tour covers the page until it is closed.
    tour = "//*[@role='dialog']//button[@aria-label='Close onboarding']"
    try:
        WebDriverWait(driver, 5).until(lambda d: d.find_elements(By.XPATH, tour))
        click(driver, tour, "the tour offered no way to close it")
    except TimeoutException:
        pass


def open_job(driver, context):
    open_done_job(driver, JOB_ID, "the library never listed the finished job")
    count = len(segments(context))
    WebDriverWait(driver, WAIT).until(
        lambda d: len(d.find_elements(By.CSS_SELECTOR, "[data-segment-id]")) == count,
        "the transcript view never showed the job's paragraphs")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//button[@aria-label='Play']"),
        "the transcript view never showed its player")


def wait_stored(driver, context, condition, message):
    """Waits for the library to reach a state, reporting what it holds when it never does."""
    try:
        WebDriverWait(driver, WAIT).until(lambda _: condition(snapshot(context)))
    except TimeoutException:
        raise AssertionError(f"{message}; stored: {snapshot(context)!r}") from None


# --- the edits ----------------------------------------------------------------------------

def confirm_spot(driver, context):
    """The one unsure word is offered as a spot to check, played, and confirmed correct."""
    bar = "//*[normalize-space()='1 spot to check']"
    wait_until(driver, lambda d: d.find_elements(By.XPATH, bar), "the review bar offered no spot")
    underlined = driver.execute_script(
        "return [...document.querySelectorAll('.transcript-low-conf')].map((e) => e.textContent);")
    check(underlined == [UNSURE], f"the unsure word is underlined as a spot: {underlined!r}")
    click(driver, "//button[@aria-label='Next spot to check']", "no way to the next spot")
    wait_until(driver, lambda d: selected_text(d) == UNSURE, "going to the spot never selected it")
    click(driver, "//button[normalize-space()='Correct']", "the review bar offered no Correct")
    word = unsure_word()
    wait_stored(driver, context,
                lambda s: s["checked"] == [[ms(word["start"]), ms(word["end"])]],
                "confirming the spot never stored its word as checked")
    wait_until(driver, lambda d: d.find_elements(
        By.XPATH, "//*[normalize-space()='All 1 flagged spot checked']"),
        "the review bar never read the spot as checked")
    check(True, "a spot to check is confirmed with Correct and stored as a checked word")
    # Going to the spot played it with a moment around it; that playback ends by itself.
    try:
        WebDriverWait(driver, WAIT).until(
            lambda d: d.find_elements(By.XPATH, "//button[@aria-label='Play']"))
    except TimeoutException:
        # Tells a playback that ran on (the clock moves) from one that stalled (it does not).
        clock = "return document.querySelector('span.font-mono.tabular-nums')?.textContent ?? '';"
        before = driver.execute_script(clock)
        time.sleep(2)
        raise AssertionError(f"the spot's playback never paused; the player's clock read "
                             f"{before!r}, then {driver.execute_script(clock)!r} 2 s later") from None


def retype_word(driver, context):
    first = segment_id(context, "Good morning")
    text = SEGMENTS[0][3]
    start = text.index("everyone")
    drag_select(driver, first, start, start + len("everyone"))
    wait_until(driver, lambda d: selected_text(d) == "everyone",
               f"dragging over the word selected {selected_text(driver)!r}")
    keys(driver, "everybody")
    wait_stored(driver, context,
                lambda s: s["segments"][0][3] == EXPECTED[0][1],
                "retyping a word never reached the library")
    row = segments(context)[0]
    check(row[4] == 1 and row[5] >= 1,
          f"the retyped paragraph is stored as edited with a new version: {row[4:6]!r}")
    stored = timings(json.loads(row[8]))
    before = timings(words_of(*SEGMENTS[0][1:3], text))
    check([w[0] for w in stored] == EXPECTED[0][1].split()
          and [w[1:] for w in stored] == [w[1:] for w in before],
          f"its words take the new text and keep their timings: {stored!r}")


def split_paragraph(driver, context):
    third = segment_id(context, "Let us review")
    text = SEGMENTS[2][3]
    cut = text.index("Sales") - 1
    press_at(driver, third, cut)
    # Enter after the full stop splits there; Delete then takes the space the new paragraph
    # starts with, before the split is confirmed.
    keys(driver, Keys.ENTER)
    keys(driver, Keys.DELETE)
    wait_stored(driver, context,
                lambda s: [row[3] for row in s["segments"][2:4]] == [t for _, t in EXPECTED[2:4]],
                "splitting never reached the library")
    rows = segments(context)
    check([row[1] for row in rows] == list(range(6)),
          f"the split leaves six paragraphs in order: {[(r[1], r[3]) for r in rows]!r}")
    left, right = rows[2], rows[3]
    before = timings(words_of(*SEGMENTS[2][1:3], text))
    check(timings(json.loads(left[8])) + timings(json.loads(right[8])) == before,
          f"each half keeps the timed words of its text: {left[8]} {right[8]}")
    check(right[2] == "SPEAKER_00" and right[4] == 1
          and (left[6], left[7], right[6], right[7]) == (6.5, before[4][2], before[5][1], 10.5),
          "the new paragraph keeps the speaker and the halves take their words' times: "
          f"{left[:8]!r} {right[:8]!r}")


def merge_paragraphs(driver, context):
    last = segment_id(context, "It came")
    press_at(driver, last, 0)
    keys(driver, Keys.BACKSPACE)
    wait_stored(driver, context,
                lambda s: [row[3] for row in s["segments"]] == [text for _, text in EXPECTED],
                "joining two paragraphs never reached the library")
    merged = segments(context)[4]
    words = json.loads(merged[8])
    check(merged[7] == 15.0 and len(words) == len(EXPECTED[4][1].split())
          and words[-1]["end"] <= 15.0,
          f"the joined paragraph ends with the second and holds the words of both: {merged!r}")


def open_picker(driver, name):
    click(driver, f"//button[@aria-label='Speaker: {name}. Click to change.']",
          f"no paragraph labelled {name}")
    return WebDriverWait(driver, WAIT).until(
        lambda d: next((e for e in d.find_elements(By.XPATH, "//*[@aria-label='Change speaker']")
                        if e.is_displayed()), None),
        "the speaker picker never opened")


def rename_speaker(driver, context):
    open_picker(driver, "Speaker 1")
    field = click(driver, "//input[@aria-label='Rename speaker 1']", "no field to rename")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("Alice", Keys.ENTER)
    wait_stored(driver, context, lambda s: ["SPEAKER_00", "Alice"] in s["speakers"],
                "renaming the speaker never reached the library")
    keys(driver, Keys.ESCAPE)
    wait_until(driver, lambda d: len(d.find_elements(
        By.XPATH, "//button[@aria-label='Speaker: Alice. Click to change.']")) == 3,
        "the new name never showed on every paragraph of the speaker")
    check(True, "a speaker renamed in the picker is stored and shown on all its paragraphs")


def merge_speakers(driver, context):
    open_picker(driver, "Speaker 3")
    click(driver, "//button[@aria-label='Merge speaker 3 into another']", "no way to merge")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//*[@aria-label='Pick the speaker to merge into']"),
        "the picker never asked for the speaker to merge into")
    click(driver, "//li[@data-speaker='SPEAKER_01']/span[1]", "no speaker to merge into")
    alert = WebDriverWait(driver, WAIT).until(expected_conditions.alert_is_present(),
                                              "the merge was never put to the user")
    question = alert.text
    check(question == 'Merge "Speaker 3" into "Speaker 2"?\n\nYou can\'t undo this.',
          f"the merge asks first: {question!r}")
    alert.accept()
    wait_stored(driver, context,
                lambda s: s["speakers"] == [list(x) for x in EXPECTED_SPEAKERS]
                and [row[2] for row in s["segments"]] == [k for k, _ in EXPECTED],
                "merging the speakers never reached the library")
    wait_until(driver, lambda d: not d.find_elements(
        By.XPATH, "//button[@aria-label='Speaker: Speaker 3. Click to change.']"),
        "the merged speaker still labels a paragraph")
    check(True, "a speaker merged into another is gone and its paragraphs carry the other")


def highlight_with_note(driver, context):
    second = segment_id(context, "Thanks for")
    start = SEGMENTS[1][3].index(HIGHLIGHTED)
    drag_select(driver, second, start, start + len(HIGHLIGHTED))
    wait_until(driver, lambda d: selected_text(d) == HIGHLIGHTED,
               f"dragging selected {selected_text(driver)!r}")
    click(driver, "//*[@role='toolbar'][@aria-label='Highlight selection']"
          "//button[@aria-label='Highlight Green']", "the selection toolbar never showed")
    wait_stored(driver, context,
                lambda s: s["highlights"] == [[second, start, start + len(HIGHLIGHTED), GREEN,
                                               None]],
                "the highlight never reached the library")
    stored = job_rows(context, "highlights", ["id"], {"job_id": JOB_ID})[0][0]
    item = f"//aside[@aria-label='Highlights']//*[@data-highlight-id='{stored}']"
    note = click(driver, f"{item}//textarea[@aria-label='Note']",
                 "the highlights sidebar offered no note for the new highlight")
    # The pointer leaves the sidebar while the note is typed, as a hand does.
    actions = ActionBuilder(driver)
    actions.pointer_action.move_to_location(640, 5)
    actions.perform()
    note.send_keys(NOTE)
    note.send_keys(Keys.ENTER)
    wait_stored(driver, context, lambda s: s["highlights"][0][4] == NOTE,
                "the note never reached the library")
    check(True, "a highlight laid over a mouse selection is stored with the note typed for it")


def run_edits(driver, context):
    wait_for_page(driver)
    seed_library(context)
    driver.refresh()
    wait_for_page(driver)
    open_job(driver, context)
    check([p["text"] for p in shown_paragraphs(driver)] == [s[3] for s in SEGMENTS],
          "the finished job opens with its paragraphs")
    confirm_spot(driver, context)
    retype_word(driver, context)
    split_paragraph(driver, context)
    merge_paragraphs(driver, context)
    rename_speaker(driver, context)
    merge_speakers(driver, context)
    highlight_with_note(driver, context)
    shown = [(p["speaker"], p["text"]) for p in shown_paragraphs(driver)]
    names = dict(EXPECTED_SPEAKERS)
    check(shown == [(f"Speaker: {names[k]}. Click to change.", t) for k, t in EXPECTED],
          f"the page shows every edit: {shown!r}")
    save_screenshot(driver, context["screenshot"])
    check_exit(driver, context)
    context["kept"].update(snapshot(context))


def check_restarted(driver, context):
    wait_for_page(driver)
    open_job(driver, context)
    names = dict(EXPECTED_SPEAKERS)
    shown = [(p["speaker"], p["text"]) for p in shown_paragraphs(driver)]
    check(shown == [(f"Speaker: {names[k]}. Click to change.", t) for k, t in EXPECTED],
          f"after a restart the page shows the edited paragraphs and speakers: {shown!r}")
    marked = driver.execute_script(
        "return [...document.querySelectorAll('[data-text] .transcript-highlight')]"
        ".map((e) => e.textContent).join('');")
    check(marked == HIGHLIGHTED, f"the highlight is drawn over its text: {marked!r}")
    listed = WebDriverWait(driver, WAIT).until(
        lambda d: d.execute_script(
            "return document.querySelector('aside[aria-label=Highlights]')?.innerText;"),
        "no highlights sidebar after the restart")
    check(NOTE in listed and HIGHLIGHTED in listed,
          f"the sidebar lists the highlight with its note: {listed!r}")
    check(driver.find_elements(By.XPATH, "//*[normalize-space()='All 1 flagged spot checked']")
          and not driver.find_elements(By.CSS_SELECTOR, ".transcript-low-conf"),
          "the confirmed spot stays checked after the restart")

    stored = snapshot(context)
    rows = stored["segments"]
    check([row[3] for row in rows] == [t for _, t in EXPECTED]
          and [row[1] for row in rows] == list(range(len(EXPECTED)))
          and [row[2] for row in rows] == [k for k, _ in EXPECTED],
          "the library holds the paragraphs as edited, in order, with their speakers")
    check(all(row[4] == 1 and row[5] >= 1 for i, row in enumerate(rows) if i != 1)
          and rows[1][4:6] == [0, 0],
          f"only the edited paragraphs are marked edited: {[r[4:6] for r in rows]!r}")
    check(stored["speakers"] == [list(x) for x in EXPECTED_SPEAKERS],
          "the library holds the renamed speaker and not the merged one")
    start = SEGMENTS[1][3].index(HIGHLIGHTED)
    check(stored["highlights"] == [[rows[1][0], start, start + len(HIGHLIGHTED), GREEN, NOTE]],
          f"the library holds the highlight with its note: {stored['highlights']!r}")
    word = unsure_word()
    check(stored["checked"] == [[ms(word["start"]), ms(word["end"])]],
          "the library holds the confirmed word as checked")
    check(stored == context["kept"],
          "the restart and reopening leave every row as the first run left it")
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-editing-") as profile:
        recording = make_recording(profile)
        # The stored rows as the first run leaves them.
        kept = {}
        prepare = same_profile(profile, {"recording": recording, "kept": kept}, sound=True)
        return run_starts(options.binary, [
            ("e2e editing", os.path.join(out, "editing_before_restart.png"), run_edits, prepare),
            ("e2e editing after a restart", options.screenshot, check_restarted, prepare),
        ], options.deadline)


if __name__ == "__main__":
    sys.exit(main())
