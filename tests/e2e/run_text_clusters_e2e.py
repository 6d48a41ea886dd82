#!/usr/bin/python3
"""Characters as readers see them and paragraphs of either direction, in the real window: one
Backspace or Delete takes away a whole family emoji, flag, thumb with a skin tone, letter with a
combining accent, Hangul syllable of jamo or rainbow flag, in the transcript and in the notes of
a meeting preparation, and the arrows step over each whole; in a transcript of Arabic, Hebrew
and Latin paragraphs the arrows go on from each paragraph's end to the next as its direction
says, and its Word export marks the Arabic and Hebrew paragraphs and runs as right to left.
Driven like run_export_e2e.py (see harness.py).

    /usr/bin/python3 run_text_clusters_e2e.py --binary build/bin/tolvanmere \
        --answer-dialog build/bin/answer_save_dialog --screenshot out.png
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import zipfile
import xml.etree.ElementTree as ET

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import (APP_ORIGIN, WAIT, check, invoke, keys, parse_options, run, same_profile,
                     save_screenshot)
import library_tables as tables
from run_app_e2e import click, data_dir, job_rows, open_done_job
from run_editing_e2e import make_recording, wait_for_page
from run_prep_edits_e2e import TITLE as PREP_TITLE, open_prep

JOB_ID = "8e1f4c2a-6b3d-4f7e-9a0c-1d2e3f4a5b6c"
JOB_NAME = "Harbour meeting"
RECORDING_SECONDS = 12

CLUSTERS = (
    ("a family emoji", "\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466"),
    ("a flag", "\U0001F1F3\U0001F1F4"),
    ("a thumb with a skin tone", "\U0001F44D\U0001F3FD"),
    ("a letter with a combining accent", "e\u0301"),
    ("a Hangul syllable of jamo", "\u1112\u1161\u11ab"),
    ("the rainbow flag", "\U0001F3F3\uFE0F\u200D\U0001F308"),
)
ARABIC = "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643\u0645 \u0641\u064a \u0627\u0644\u0627\u062c\u062a\u0645\u0627\u0639"
HEBREW = "\u05e9\u05dc\u05d5\u05dd \u05dc\u05db\u05d5\u05dc\u05dd \u05d1\u05e4\u05d2\u05d9\u05e9\u05d4"
LATIN = "Welcome to the harbour meeting"
# The paragraphs: one per cluster between two letters on either side, then the three scripts.
TEXTS = [f"ab{cluster}cd" for _, cluster in CLUSTERS] + [ARABIC, HEBREW, LATIN]
FIRST_SCRIPT = len(CLUSTERS)

# The caret's paragraph and offset in the model (short paragraphs draw their text as it is).
CARET = """
const s = window.getSelection();
if (!s.rangeCount) return null;
const node = s.focusNode;
const text = (node instanceof Element ? node : node.parentElement)?.closest("[data-text]");
const row = text?.closest("[data-index]");
if (!text || !row) return null;
const range = document.createRange();
range.setStart(text, 0);
range.setEnd(node, s.focusOffset);
return [Number(row.dataset.index), range.toString().length];
"""
# The caret put at an offset (in UTF-16 code units) of the text under `text`, across its nodes.
CARET_IN_TEXT = """
const walker = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
let left = offset;
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  if (left <= n.data.length) {
    window.getSelection().setBaseAndExtent(n, left, n, left);
    return true;
  }
  left -= n.data.length;
}
return false;
"""
# A caret at an offset of a drawn paragraph.
SELECT_AT = """
const [index, offset] = arguments;
const text = document.querySelector(`[data-index="${index}"] [data-text]`);
if (!text) return false;
text.closest("[contenteditable=true]")?.focus({ preventScroll: true });
""" + CARET_IN_TEXT
SHOWN_TEXT = """
return document.querySelector(`[data-index="${arguments[0]}"] [data-text]`)?.textContent ?? null;
"""
DIRECTION = """
const text = document.querySelector(`[data-index="${arguments[0]}"] [data-text]`);
return text ? getComputedStyle(text).direction : null;
"""


def units(text):
    """The length of a text as the page counts it, in UTF-16 code units."""
    return len(text.encode("utf-16-le")) // 2


def seed(context):
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    step = RECORDING_SECONDS / len(TEXTS)
    with library:
        tables.insert(library, "jobs", id=JOB_ID, name=JOB_NAME, original_path=context["recording"],
                      duration_seconds=RECORDING_SECONDS, language="en", diarization_enabled=0,
                      max_speakers=0, model_id="small", status="done", created_at=now,
                      updated_at=now, finished_at=now)
        tables.insert(library, "speakers", job_id=JOB_ID, speaker_key="SPEAKER_00",
                      display_name="Speaker 1")
        tables.insert_rows(
            library, "segments",
            ["job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text",
             "words_json"],
            [(JOB_ID, i, i * step, (i + 1) * step, "SPEAKER_00", text, "[]")
             for i, text in enumerate(TEXTS)])
    library.close()


def stored(context, index):
    return job_rows(context, "segments", ["text"], {"job_id": JOB_ID, "position": index})[0][0]


def caret_at(driver, index, offset):
    WebDriverWait(driver, WAIT).until(lambda d: d.execute_script(SELECT_AT, index, offset)
                                      and d.execute_script(CARET) == [index, offset],
                                      f"no caret at {offset} of paragraph {index}")


def caret_after(driver, key, index, offset, expected, what):
    """Presses `key` with the caret at `offset` of paragraph `index`; the caret lands at
    `expected` (paragraph, offset)."""
    caret_at(driver, index, offset)
    keys(driver, key)
    try:
        WebDriverWait(driver, 5).until(lambda d: d.execute_script(CARET) == list(expected))
    except Exception:
        pass
    landed = driver.execute_script(CARET)
    check(landed == list(expected), f"{what}: the caret lands at {expected} ({landed})")


def shown_and_stored(driver, context, index, text, what):
    WebDriverWait(driver, WAIT).until(lambda d: d.execute_script(SHOWN_TEXT, index) == text,
                                      f"{what}: the window never showed {text!r}: "
                                      f"{driver.execute_script(SHOWN_TEXT, index)!r}")
    WebDriverWait(driver, WAIT).until(lambda _: stored(context, index) == text,
                                      f"{what}: the library never held {text!r}: "
                                      f"{stored(context, index)!r}")
    check(True, f"{what}: {text!r} shown and stored")


def transcript_clusters(driver, context):
    """Arrows step over each cluster whole; one Backspace after it and one Delete before it take
    it away whole, and the library stores the rest as shown."""
    for i, (name, cluster) in enumerate(CLUSTERS):
        end = 2 + units(cluster)
        caret_after(driver, Keys.ARROW_RIGHT, i, 2, (i, end), f"ArrowRight over {name}")
        caret_after(driver, Keys.ARROW_LEFT, i, end, (i, 2), f"ArrowLeft over {name}")
        caret_at(driver, i, 2)
        ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.ARROW_RIGHT) \
            .key_up(Keys.SHIFT).perform()
        selection = "return window.getSelection().toString();"
        try:
            WebDriverWait(driver, 5).until(lambda d: d.execute_script(selection) != "")
        except Exception:
            pass
        selected = driver.execute_script(selection)
        check(selected == cluster, f"Shift+ArrowRight selects {name} whole ({selected!r})")
    for i, (name, cluster) in enumerate(CLUSTERS):
        caret_at(driver, i, 2 + units(cluster))
        keys(driver, Keys.BACKSPACE)
        shown_and_stored(driver, context, i, "abcd", f"one Backspace after {name}")
    for i, (name, cluster) in enumerate(CLUSTERS):
        # Put back by typing, then taken away from before it.
        caret_at(driver, i, 2)
        keys(driver, cluster)
        shown_and_stored(driver, context, i, TEXTS[i], f"{name} typed back")
        caret_at(driver, i, 2)
        keys(driver, Keys.DELETE)
        shown_and_stored(driver, context, i, "abcd", f"one Delete before {name}")


def transcript_directions(driver, context):
    """Each paragraph runs the way its script does, and the arrows go on from its ends as they
    go on from a Latin paragraph's."""
    arabic, hebrew, latin = FIRST_SCRIPT, FIRST_SCRIPT + 1, FIRST_SCRIPT + 2
    directions = [driver.execute_script(DIRECTION, i) for i in (arabic, hebrew, latin)]
    check(directions == ["rtl", "rtl", "ltr"],
          f"Arabic and Hebrew run right to left, Latin left to right ({directions})")
    moves = [
        (Keys.ARROW_LEFT, arabic, units(ARABIC), (hebrew, 0), "ArrowLeft at the Arabic end"),
        (Keys.ARROW_LEFT, hebrew, units(HEBREW), (latin, 0), "ArrowLeft at the Hebrew end"),
        (Keys.ARROW_RIGHT, latin, units(LATIN), (latin, units(LATIN)), "ArrowRight at the last end"),
        (Keys.ARROW_LEFT, latin, 0, (hebrew, units(HEBREW)), "ArrowLeft at the Latin start"),
        (Keys.ARROW_RIGHT, hebrew, 0, (arabic, units(ARABIC)), "ArrowRight at the Hebrew start"),
        (Keys.ARROW_RIGHT, arabic, 0, (arabic - 1, len("abcd")),
         "ArrowRight at the Arabic start"),
        (Keys.ARROW_LEFT, arabic, 0, (arabic, 1), "ArrowLeft inside Arabic"),
        (Keys.ARROW_RIGHT, arabic, units(ARABIC), (arabic, units(ARABIC) - 1),
         "ArrowRight inside Arabic"),
        (Keys.ARROW_RIGHT, arabic - 1, len("abcd"), (arabic, 0), "ArrowRight into Arabic"),
    ]
    for key, index, offset, expected, what in moves:
        caret_after(driver, key, index, offset, expected, what)
    # Twelve presses from the end of the Arabic paragraph: one to the Hebrew start, eleven on
    # through its letters.
    caret_at(driver, arabic, units(ARABIC))
    for _ in range(12):
        keys(driver, Keys.ARROW_LEFT)
    landed = driver.execute_script(CARET)
    check(landed == [hebrew, 11], f"twelve ArrowLeft from the Arabic end walk on ({landed})")


def word_directions(path):
    """For each paragraph of the Word file: its text, whether it is marked right to left, and
    whether every run holding Arabic or Hebrew is."""
    ns = {"w": "http://schemas.openxmlformats.org/wordprocessingml/2006/main"}
    with zipfile.ZipFile(path) as package:
        root = ET.fromstring(package.read("word/document.xml"))
    out = []
    for p in root.iter(f"{{{ns['w']}}}p"):
        text = "".join(t.text or "" for t in p.iter(f"{{{ns['w']}}}t"))
        bidi = p.find("w:pPr/w:bidi", ns) is not None
        runs = []
        for r in p.findall("w:r", ns):
            run_text = "".join(t.text or "" for t in r.findall("w:t", ns))
            if any("\u0590" <= c <= "\u06ff" for c in run_text):
                runs.append(r.find("w:rPr/w:rtl", ns) is not None)
        out.append((text, bidi, all(runs) if runs else None))
    return out


def export_word(driver, context):
    click(driver, "//header//button[normalize-space()='Export']", "the project page has no Export")
    click(driver, "//*[@role='menuitem'][normalize-space()='Word (.docx)']", "no Word entry")
    target = os.path.join(context["root"], "exports", "harbour.docx")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    answered = subprocess.run([context["answer_dialog"], "^Export Word", target],
                              env=context["env"], timeout=WAIT, check=False)
    check(answered.returncode == 0, "the save dialog took the Word file's place")
    WebDriverWait(driver, WAIT).until(lambda _: os.path.exists(target),
                                      "the Word file was never written")
    paragraphs = word_directions(target)
    by_text = {text: (bidi, runs) for text, bidi, runs in paragraphs}
    for name, said in (("Arabic", ARABIC), ("Hebrew", HEBREW)):
        found = next((v for t, v in by_text.items() if said in t), None)
        check(found == (True, True),
              f"the {name} paragraph and its runs are marked right to left ({found})")
    latin = next((v for t, v in by_text.items() if LATIN in t), None)
    check(latin == (False, None), f"the Latin paragraph runs left to right ({latin})")


# A caret at an offset of the n-th paragraph of the notes editor that holds text.
NOTES_CARET = """
const [index, offset] = arguments;
const editor = document.querySelector("[aria-label='Agenda and notes']");
editor.focus();
const text = [...editor.querySelectorAll("p")].filter((p) => p.textContent !== "")[index];
""" + CARET_IN_TEXT
NOTES_TEXTS = ("return [...document.querySelectorAll(\"[aria-label='Agenda and notes'] p\")]"
               ".map((p) => p.textContent).filter((t) => t !== \"\");")


def prep_notes(driver, context):
    """In a meeting prep's notes one Backspace after each cluster, and one Delete before it, take
    it away whole, and the prep stores what is shown."""
    notes = TEXTS[:len(CLUSTERS)] * 2
    reply = invoke(driver, "save_meeting_prep", {"prep": {
        "title": PREP_TITLE, "planned_at": None, "notes_md": "\n\n".join(notes),
        "language": None, "folder_id": None, "people": [], "vocabulary": []}})
    check(reply["ok"], f"a prep is made: {reply!r}")
    driver.get(APP_ORIGIN + "/")
    wait_for_page(driver)
    open_prep(driver)
    for i, (name, cluster) in enumerate(CLUSTERS):
        for index, offset, key in ((i, 2 + units(cluster), Keys.BACKSPACE),
                                   (len(CLUSTERS) + i, 2, Keys.DELETE)):
            WebDriverWait(driver, WAIT).until(
                lambda d: d.execute_script(NOTES_CARET, index, offset),
                f"no caret in the notes' paragraph {index}: "
                f"{driver.execute_script(NOTES_TEXTS)!r}")
            keys(driver, key)
            WebDriverWait(driver, 5).until(
                lambda d: d.execute_script(NOTES_TEXTS)[index] != notes[index])
            shown = driver.execute_script(NOTES_TEXTS)[index]
            check(shown == "abcd", f"one {'Backspace after' if key == Keys.BACKSPACE else 'Delete before'} "
                  f"{name} in the notes takes it away whole ({shown!r})")
    prep = reply["value"]["id"]
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "meeting_preps", ["notes_md"], {"id": prep})[0][0].split()
        == ["abcd"] * len(notes),
        f"the prep never stored the notes as shown: "
        f"{job_rows(context, 'meeting_preps', ['notes_md'], {'id': prep})!r}")
    check(True, "the prep stores the notes as shown")


def run_clusters(driver, context):
    wait_for_page(driver)
    seed(context)
    driver.refresh()
    wait_for_page(driver)
    open_done_job(driver, JOB_ID, "the library never listed the project")
    WebDriverWait(driver, WAIT).until(
        lambda d: len(d.find_elements(By.CSS_SELECTOR, "[data-segment-id]")) == len(TEXTS),
        "the transcript never showed its paragraphs")
    transcript_clusters(driver, context)
    transcript_directions(driver, context)
    export_word(driver, context)
    prep_notes(driver, context)
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__, "--answer-dialog")
    with tempfile.TemporaryDirectory(prefix="tolvanmere-clusters-") as profile:
        recording = make_recording(profile, seconds=RECORDING_SECONDS)
        base = same_profile(profile, {"recording": recording, "kept": {}}, sound=True)

        def prepare(env):
            context = base(env)
            context["answer_dialog"] = os.path.abspath(options.answer_dialog)
            return context
        return run("e2e text clusters", options.binary, options.screenshot, run_clusters,
                   prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
