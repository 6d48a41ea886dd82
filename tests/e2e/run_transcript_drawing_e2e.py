#!/usr/bin/python3
"""What the real window draws of a project stays there: every paragraph of a recording's
transcript keeps its text painted and wraps to the column's width after the caret moved to
another paragraph, a speaker picker closed with Esc, and the chat panel opened and closed; and a
document's confirmed redactions over links leave nothing to focus or open, nor an address shown
as raw Markdown. Driven like run_editing_e2e.py (see harness.py).

    /usr/bin/python3 run_transcript_drawing_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import json
import os
import sys
import tempfile
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import WAIT, check, keys, parse_options, run, save_screenshot
import library_tables as tables
from run_app_e2e import click, data_dir, open_done_job
from run_editing_e2e import make_recording, open_picker, press_at, wait_for_page, words_of
from run_redaction_e2e import seed_document

JOB_ID = "5b8e2a71-3c4d-4e6f-9a1b-2c3d4e5f6a7b"
PHRASE = ("the harbour office reported on the repairs along the eastern quay and the berths "
          "that the fishing fleet shares with the ferries in the summer months")
# Long paragraphs, several lines each at the window's width, so that a narrower column re-wraps.
PARAGRAPHS = [(f"SPEAKER_0{i % 2}", i * 8.0, i * 8.0 + 8.0, f"Part {i + 1}: {PHRASE}, {PHRASE}.")
              for i in range(6)]

DOC_ID = "doc-links"
OFFICE = "office@harbour.example"
PLAN = "the plan"
BERTHS = "https://harbour.example/berths"
DOC_TEXT = (f"Questions: [write to the office](mailto:{OFFICE}), read [{PLAN}]"
            f"(https://harbour.example/plan) or [the berths]({BERTHS}).")

# Per row: its text as drawn (innerText is empty for a row the web view skipped), the height
# and right edge of its text, and the left edge of the side column when one is shown.
ROWS = """
const side = [...document.querySelectorAll('[data-side-panel]')].find((p) => p.offsetParent);
return {
  side: side ? side.getBoundingClientRect().left : null,
  rows: [...document.querySelectorAll('[data-segment-id] [data-text]')].map((text) => {
    const box = text.getBoundingClientRect();
    return { drawn: text.innerText.trim(), height: Math.round(box.height),
             right: Math.round(box.right),
             line: parseFloat(getComputedStyle(text).lineHeight) || 16 };
  }),
};
"""


def seed(context):
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    with library:
        tables.insert(library, "jobs", id=JOB_ID, name="Harbour board", language="en",
                      original_path=context["recording"], duration_seconds=48,
                      diarization_enabled=1, max_speakers=0, model_id="small", status="done",
                      created_at=now, updated_at=now, finished_at=now)
        tables.insert_rows(library, "speakers", ["job_id", "speaker_key", "display_name"],
                           [(JOB_ID, "SPEAKER_00", "Speaker 1"), (JOB_ID, "SPEAKER_01", "Speaker 2")])
        tables.insert_rows(
            library, "segments",
            ["job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text",
             "words_json"],
            [(JOB_ID, i, start, end, speaker, text, json.dumps(words_of(start, end, text)))
             for i, (speaker, start, end, text) in enumerate(PARAGRAPHS)])
        seed_document(library, DOC_ID, "Harbour questions", context["document"], now - 1,
                      "document", "text/markdown", DOC_TEXT)
        segment = tables.rows(library, "segments", ["id"], {"job_id": DOC_ID})[0][0]
        # Confirmed: the address inside the first link's target, and the second link's label.
        for start, end in ((DOC_TEXT.index(OFFICE), DOC_TEXT.index(OFFICE) + len(OFFICE)),
                           (DOC_TEXT.index(PLAN), DOC_TEXT.index(PLAN) + len(PLAN))):
            tables.insert(library, "redactions", job_id=DOC_ID, segment_id=segment,
                          start_char=start, end_char=end, start_ms=0, end_ms=0,
                          entity_type="EMAIL", user_confirmed=1)
    library.close()


def rows_hold(driver, what, heights=None):
    """Every paragraph is drawn with its text, at least a line high, inside the column (left of
    the side column when one is open), and, when given, as high as `heights`."""
    def holding(d):
        state = d.execute_script(ROWS)
        rows = state["rows"]
        edge = state["side"]
        faults = [i for i, row in enumerate(rows)
                  if row["drawn"] != PARAGRAPHS[i][3] or row["height"] < row["line"]
                  or (edge is not None and row["right"] > edge + 1)
                  or (heights is not None and row["height"] != heights[i])]
        return state if len(rows) == len(PARAGRAPHS) and not faults else False
    try:
        state = WebDriverWait(driver, 10).until(holding)
    except Exception:
        state = driver.execute_script(ROWS)
        shown = [(r["drawn"][:24], r["height"], r["right"]) for r in state["rows"]]
        raise AssertionError(f"{what}: the rows are drawn as {shown!r}, the side column starts "
                             f"at {state['side']!r}")
    check(True, what)
    return [row["height"] for row in state["rows"]]


def check_recording(driver, context):
    open_done_job(driver, JOB_ID, "the library never listed the recording")
    WebDriverWait(driver, WAIT).until(
        lambda d: len(d.find_elements(By.CSS_SELECTOR, "[data-segment-id]")) == len(PARAGRAPHS),
        "the transcript never showed its paragraphs")
    first = rows_hold(driver, "the recording opens with every paragraph drawn")
    ids = [int(e.get_attribute("data-segment-id"))
           for e in driver.find_elements(By.CSS_SELECTOR, "[data-segment-id]")]
    press_at(driver, ids[3], 10)
    driver.execute_script("document.querySelector('[data-segment-id]').scrollIntoView()")
    rows_hold(driver, "a click into the fourth paragraph leaves every paragraph drawn", first)
    open_picker(driver, "Speaker 2")
    keys(driver, Keys.ESCAPE)
    WebDriverWait(driver, WAIT).until(
        lambda d: not [e for e in d.find_elements(By.XPATH, "//*[@aria-label='Change speaker']")
                       if e.is_displayed()], "Esc never closed the speaker picker")
    rows_hold(driver, "a speaker picker closed with Esc leaves every paragraph drawn", first)
    click(driver, "//header//button[normalize-space()='Chat']", "the transcript had no Chat button")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.execute_script(ROWS)["side"] is not None, "the chat panel never opened")
    narrow = rows_hold(driver, "the opened chat panel narrows the paragraphs instead of covering them")
    check(sum(narrow) > sum(first), f"the narrower paragraphs wrap to more lines: {first} {narrow}")
    save_screenshot(driver, os.path.join(os.path.dirname(context["screenshot"]),
                                         "transcript_drawing_chat.png"))
    click(driver, "//button[@aria-label='Close chat panel']", "the chat panel had no close button")
    rows_hold(driver, "closing the panel widens every paragraph back to its first wrapping", first)


def opened_urls(context):
    try:
        with open(context["opened"]) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


FOCUSED = """
const a = document.activeElement;
const preview = document.querySelector('[data-testid=document-preview]');
if (!a || !preview || !preview.contains(a)) return null;
return { tag: a.tagName, text: a.textContent,
         redacted: Boolean(a.closest('.transcript-redacted-confirmed')
                           || a.querySelector('.transcript-redacted-confirmed')) };
"""


# Focuses each element under or around a confirmed span (only the one at `index` when it is not
# -1); the texts of those that took the focus.
FOCUS_REDACTED = """
const preview = document.querySelector('[data-testid=document-preview]');
const marked = [...preview.querySelectorAll('.transcript-redacted-confirmed')];
const found = [...new Set(marked.flatMap((span) => [span, ...span.querySelectorAll('*'),
  ...[span.closest('a')].filter(Boolean)]))];
const taken = [];
found.forEach((element, i) => {
  if (arguments[0] !== -1 && arguments[0] !== i) return;
  element.focus();
  if (document.activeElement === element) taken.push(element.textContent);
});
return taken;
"""


def check_document(driver, context):
    driver.refresh()
    wait_for_page(driver)
    open_done_job(driver, DOC_ID, "the library never listed the document")
    preview = WebDriverWait(driver, WAIT).until(
        lambda d: next(iter(d.find_elements(By.CSS_SELECTOR, "[data-testid=document-preview]")), None),
        "the document never opened as its preview")
    shown = preview.text
    check("](" not in shown and "mailto" not in shown and OFFICE not in shown,
          f"no part of a redacted link shows as Markdown or as its address: {shown!r}")
    # Tab from the top of the page on, through the preview.
    driver.execute_script("document.activeElement?.blur()")
    focused = []
    for _ in range(60):
        keys(driver, Keys.TAB)
        at = driver.execute_script(FOCUSED)
        if at:
            focused.append(at)
    check(any(f["text"] == "the berths" for f in focused),
          f"Tab reaches the document's unredacted link: {focused!r}")
    check(not any(f["redacted"] for f in focused),
          f"Tab never stops on a link under a confirmed redaction: {focused!r}")
    # Whatever lies under or around a confirmed redaction takes no focus, and Enter on it, were
    # it focused, opens nothing.
    taken = driver.execute_script(FOCUS_REDACTED, -1)
    for index in range(len(taken)):
        driver.execute_script(FOCUS_REDACTED, index)
        keys(driver, Keys.ENTER)
    check(taken == [], f"nothing under a confirmed redaction takes the focus: {taken!r}")
    time.sleep(2)
    check(opened_urls(context) == [], f"Enter opens no redacted address: {opened_urls(context)!r}")
    driver.find_element(By.XPATH, "//*[@data-testid='document-preview']//a[normalize-space()="
                                  "'the berths']").send_keys(Keys.ENTER)
    WebDriverWait(driver, WAIT).until(lambda _: opened_urls(context) == [BERTHS],
                                      f"Enter on the plain link never opened it: "
                                      f"{opened_urls(context)!r}")
    check(True, "Enter on the unredacted link opens its address once")


def run_checks(driver, context):
    wait_for_page(driver)
    seed(context)
    driver.refresh()
    wait_for_page(driver)
    # The document is checked also when the recording's checks fail: one run reports both.
    faults = []
    for step in (check_recording, check_document):
        try:
            step(driver, context)
        except Exception as fault:  # noqa: BLE001 - reported together below
            print(f"FAILED: {step.__name__}: {fault}")
            faults.append(step.__name__)
    save_screenshot(driver, context["screenshot"])
    check(not faults, f"every check of the drawing holds (failed: {faults})")


def fake_browser(env, root):
    """A default program for web and mail addresses that writes down what it was asked to open."""
    opened = os.path.join(root, "opened.txt")
    program = os.path.join(root, "note_url.py")
    with open(program, "w") as f:
        f.write("import sys\nwith open(sys.argv[1], 'a') as f:\n    f.write(sys.argv[2] + '\\n')\n")
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    schemes = ("http", "https", "mailto")
    with open(os.path.join(apps, "note-url.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Note URL\n"
                f"Exec=/usr/bin/python3 {program} {opened} %u\n"
                "MimeType=" + "".join(f"x-scheme-handler/{s};" for s in schemes) + "\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\n"
                + "".join(f"x-scheme-handler/{s}=note-url.desktop\n" for s in schemes))
    return opened


def main():
    options = parse_options(__doc__)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-drawing-") as media:
        recording = make_recording(media, seconds=48)
        document = os.path.join(media, "questions.md")
        with open(document, "w") as f:
            f.write(DOC_TEXT + "\n")

        def prepare(env):
            root = os.path.dirname(env["XDG_DATA_HOME"])
            return {"recording": recording, "document": document,
                    "opened": fake_browser(env, root)}
        return run("e2e transcript drawing", options.binary, options.screenshot, run_checks,
                   prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
