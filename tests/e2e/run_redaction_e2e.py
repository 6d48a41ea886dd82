#!/usr/bin/python3
"""Redaction in the real application window: personal data is found in a seeded document
project, its spans are reviewed in the transcript's Redactions panel (one confirmed, one
rejected, the panel saying that names were not searched without a local AI model), a redacted
copy is exported through the real save dialog and read back, and four
projects are exported redacted into one folder from the library, one of them partly, with each
project's result and details in the dialog. Driven like run_export_e2e.py (see harness.py).

    /usr/bin/python3 run_redaction_e2e.py --binary build/bin/tolvanmere \
        --answer-dialog build/bin/answer_save_dialog --screenshot out.png
"""
import os
import subprocess
import sys
import time

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

# The page redraws while a wait looks at it: a node gone meanwhile is looked for again.
STALE = (StaleElementReferenceException,)

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

from harness import (WAIT, check, parse_options, read_clipboard, review_rows, run,
                     save_light_and_dark, save_screenshot)
import library_tables as tables
from run_app_e2e import click, data_dir
from run_editing_e2e import wait_for_page

BOX = "\u2588"
# id, name, file name, kind, MIME type, text of its one segment.
JOBS = [
    ("red-a", "Interview notes", "notes.txt", "document", "text/plain",
     "Mail bo.lind@example.org or call 555-123-4567 today."),
    ("red-b", "Follow-up", "follow.txt", "document", "text/plain",
     "Write to ann.berg@example.com soon."),
    ("red-c", "Talk", "talk.srt", "subtitle", "text/srt", "Call 555-987-6543 now"),
    # Its file no longer holds the address its transcript names: the copy is partly redacted.
    ("red-d", "Minutes", "minutes.txt", "document", "text/plain",
     "Reach carl.holm@example.net later."),
]
SOURCES = {
    "notes.txt": "Mail bo.lind@example.org or call 555-123-4567 today.\n",
    "follow.txt": "Write to ann.berg@example.com soon.\n",
    "talk.srt": "1\n00:00:01,000 --> 00:00:03,000\nCall 555-987-6543 now\n",
    "minutes.txt": "Reach the team later.\n",
}


def seed(context):
    folder = os.path.join(context["root"], "sources")
    os.makedirs(folder)
    for name, text in SOURCES.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as out:
            out.write(text)
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    with library:
        for i, (job_id, name, file, kind, mime, text) in enumerate(JOBS):
            seed_document(library, job_id, name, os.path.join(folder, file), now - i, kind, mime,
                          text)
    library.close()


def seed_document(library, job_id, name, path, at, kind, mime, text):
    """A finished document job of one paragraph."""
    tables.insert(library, "jobs", id=job_id, name=name, original_path=path, language="en",
                  diarization_enabled=0, max_speakers=0, status="done", created_at=at,
                  updated_at=at, finished_at=at, source_kind=kind, source_format=mime)
    tables.insert(library, "segments", job_id=job_id, position=0, start_seconds=0, end_seconds=2,
                  speaker_key="SPEAKER_00", text=text, words_json="")


# A Markdown document with every block the renderer styles.
MARKDOWN_JOB = ("md-styles", "Styled notes", "styled.md")
MARKDOWN = """# Quarterly review

Some **bold** text, `inline code` and [a link](https://example.org/report).

## Figures

- first point
- second point

> A quoted remark.

| Col A | Col B |
|-------|-------|
| one   | two   |

```
code block
```
"""


def seed_markdown(context):
    job_id, name, file = MARKDOWN_JOB
    path = os.path.join(context["root"], file)
    with open(path, "w", encoding="utf-8") as out:
        out.write(MARKDOWN)
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000) - 100
    with library:
        seed_document(library, job_id, name, path, now, "document", "text/markdown", MARKDOWN)
    library.close()


STYLES = """
const root = document.querySelector("[data-testid=document-preview] .markdown-body");
const px = (el, name) => parseFloat(getComputedStyle(el).getPropertyValue(name));
const one = (css) => root.querySelector(css);
return {
  body: px(one("p"), "font-size"),
  h1: px(one("h1"), "font-size"),
  h2: px(one("h2"), "font-size"),
  list: getComputedStyle(one("ul")).listStyleType,
  listIndent: px(one("ul"), "padding-left"),
  quote: px(one("blockquote"), "border-left-width"),
  cells: [...root.querySelectorAll("th, td")].map((c) => [px(c, "border-top-width"), getComputedStyle(c).borderTopStyle, px(c, "padding-left")]),
  code: getComputedStyle(one("code")).backgroundColor,
  pre: getComputedStyle(one("pre")).backgroundColor,
  link: getComputedStyle(one("a")).color,
  text: getComputedStyle(one("p")).color,
};
"""


def markdown_styles(driver, context):
    """The document preview's Markdown has its typography in both schemes: headings above body
    size, lists with markers, quotes and code set off, tables with cell borders, links coloured."""
    click(driver, f"//tr[@data-job-id='{MARKDOWN_JOB[0]}']//td[5]", "the Markdown document is not listed")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[data-testid=document-preview] table"),
        "the preview never rendered the document's table")
    for scheme in ("light", "dark"):
        driver.execute_script("document.documentElement.classList.toggle('dark', arguments[0])",
                              scheme == "dark")
        got = driver.execute_script(STYLES)
        check(got["h1"] >= got["body"] * 1.4 and got["h2"] > got["body"] * 1.15,
              f"{scheme}: headings stand above the body text: {got}")
        check(got["list"] == "disc" and got["listIndent"] > 10 and got["quote"] >= 2,
              f"{scheme}: lists have markers and quotes a rule: {got}")
        check(len(got["cells"]) == 4 and all(w >= 1 and style == "solid" and pad >= 4
                                             for w, style, pad in got["cells"]),
              f"{scheme}: every table cell has a border and room: {got['cells']}")
        check(got["code"] != "rgba(0, 0, 0, 0)" and got["pre"] != "rgba(0, 0, 0, 0)",
              f"{scheme}: code is set off from the text: {got}")
        check(got["link"] != got["text"], f"{scheme}: links have their own colour: {got}")
    driver.execute_script("document.documentElement.classList.remove('dark')")
    save_light_and_dark(driver, context, "markdown_preview")
    click(driver, "//button[normalize-space()='Library']", "no way back to the library")


HIDDEN = """
const span = document.querySelector("[data-testid=document-preview] .transcript-redacted-confirmed");
if (!span) return null;
const box = getComputedStyle(span).backgroundColor;
const parts = [span, ...span.querySelectorAll("*")].map((el) => {
  const s = getComputedStyle(el);
  return { tag: el.tagName, color: s.color, select: s.webkitUserSelect || s.userSelect,
           line: s.textDecorationLine, events: s.pointerEvents };
});
return { box, parts, link: !!span.querySelector("a"), text: span.textContent };
"""


def confirmed_span_hidden(driver, context):
    """In the document's preview the confirmed address, an autolink elsewhere, shows nothing
    readable and is no link: every element inside the span has the box's colour, nothing in it
    can be selected, and a copy across it gives the marker."""
    got = WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: d.execute_script(HIDDEN), "the preview shows no confirmed span")
    check(not got["link"] and got["text"] == "bo.lind@example.org",
          f"the confirmed span holds the address as plain text, not a link: {got}")
    check(all(p["color"] == got["box"] for p in got["parts"]),
          f"no character of the span has a colour other than its box: {got}")
    check(all(p["select"] == "none" for p in got["parts"]) and
          all(p["line"] == "none" for p in got["parts"][1:]),
          f"the span and everything in it are unselectable and not underlined: {got['parts']}")
    span = driver.find_element(By.CSS_SELECTOR,
                               "[data-testid=document-preview] .transcript-redacted-confirmed")
    ActionChains(driver).double_click(span).perform()
    picked = driver.execute_script("return getSelection().toString()")
    check("bo.lind" not in picked and "example" not in picked,
          f"double-clicking the span selects none of it: {picked!r}")
    driver.execute_script("getSelection().selectAllChildren(document.querySelector("
                          "'[data-testid=document-preview] article'))")
    ActionChains(driver).key_down(Keys.CONTROL).send_keys("c").key_up(Keys.CONTROL).perform()
    expected = "Mail " + BOX * 19 + " or call 555-123-4567 today."
    copied = WebDriverWait(driver, WAIT).until(
        lambda d: (lambda t: t if BOX in t else None)(read_clipboard(context["env"])),
        "copying the preview never put the marker on the clipboard")
    check(copied.strip() == expected, f"a copy across the span gives the marker: {copied!r}")
    save_light_and_dark(driver, context, "redaction_preview")


def rows(context, job_id):
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    try:
        return tables.rows(library, "redactions", ["id", "entity_type", "user_confirmed"],
                           {"job_id": job_id}, "start_char")
    finally:
        library.close()


def review_and_export(driver, context):
    click(driver, "//tr[@data-job-id='red-a']//td[5]", "the library never listed the document")
    click(driver, "//header//button[normalize-space()='Redactions']", "no Redactions button")
    click(driver, "//*[@data-testid='redaction-review']//button[normalize-space()='Find personal data']", "no detection button")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(lambda d: len(review_rows(d)) == 2,
                                      "the detected spans never showed in the panel")
    texts = [r.find_element(By.CSS_SELECTOR, "[class^=transcript-redacted]").text
             for r in review_rows(driver)]
    check(texts == ["bo.lind@example.org", "555-123-4567"], f"the spans' words: {texts!r}")
    check([r[1:] for r in rows(context, "red-a")] == [("email", 0), ("phone", 0)],
          "both spans are stored unconfirmed")
    # No local AI model looked for names: the panel says so before anything is exported.
    missed = driver.find_elements(By.CSS_SELECTOR, "[data-testid=redaction-names-missed]")
    check(bool(missed) and missed[0].text.startswith("Names were not searched: no local AI model."),
          f"the panel says names were not searched: {[m.text for m in missed]!r}")
    review_rows(driver)[0].find_element(By.XPATH, ".//button[@aria-label='Confirm redaction']").click()
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: review_rows(d)[0].get_attribute("data-state") == "confirmed",
        "the confirmed span never showed as confirmed")
    review_rows(driver)[1].find_element(By.XPATH, ".//button[@aria-label='Reject redaction']").click()
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(lambda d: len(review_rows(d)) == 1,
                                      "the rejected span never left the panel")
    check([r[1:] for r in rows(context, "red-a")] == [("email", 1)],
          "the library keeps the confirmed span only")

    click(driver, "//header//button[normalize-space()='Export']", "no Export button")
    click(driver, "//*[@role='menuitem'][normalize-space()='Redacted plain text (.txt)']",
          "the Export menu offers no redacted copy")
    target = os.path.join(context["root"], "copies", "notes_redacted.txt")
    os.makedirs(os.path.dirname(target))
    answered = subprocess.run([context["answer_dialog"], "^Export redacted copy", target],
                              env=context["env"], timeout=WAIT, check=False)
    check(answered.returncode == 0, "the save dialog opened and took the typed path")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(lambda d: os.path.exists(target),
                                      "the redacted copy was never written")
    with open(target, encoding="utf-8") as copy:
        text = copy.read()
    check(text == "Mail " + BOX * 19 + " or call 555-123-4567 today.\n",
          f"the copy hides the confirmed span only: {text!r}")
    confirmed_span_hidden(driver, context)


def bulk_export(driver, context):
    # The other two projects get their confirmed span the way the first did.
    click(driver, "//button[normalize-space()='Library']", "no way back to the library")
    for job_id, name, *_ in JOBS[1:]:
        click(driver, f"//tr[@data-job-id='{job_id}']//td[5]", f"{name} not listed")
        click(driver, "//header//button[normalize-space()='Redactions']", "no Redactions button")
        click(driver, "//*[@data-testid='redaction-review']//button[normalize-space()='Find personal data']", "no detection button")
        WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(lambda d: len(review_rows(d)) == 1, f"{name}: no span")
        review_rows(driver)[0].find_element(By.XPATH, ".//button[@aria-label='Confirm redaction']").click()
        WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
            lambda d: review_rows(d)[0].get_attribute("data-state") == "confirmed",
            f"{name}: the span never showed as confirmed")
        click(driver, "//button[normalize-space()='Library']", "no way back to the library")
    for _job_id, name, *_ in JOBS:
        click(driver, f"//*[@aria-label='Select {name}']", f"no selection box for {name}")
    click(driver, "//button[@title='Actions for the selection']", "no selection actions")
    click(driver, "//*[@role='menuitem'][normalize-space()='Redacted copies…']",
          "the selection offers no redacted copies")
    folder = os.path.join(context["root"], "bulk")
    os.makedirs(folder)
    click(driver, "//*[@role='dialog']//button[normalize-space()='Pick…']", "no folder picker")
    answered = subprocess.run([context["answer_dialog"], "^Output folder", folder],
                              env=context["env"], timeout=WAIT, check=False)
    check(answered.returncode == 0, "the folder dialog opened and took the typed path")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: d.find_element(By.ID, "redacted-folder").get_attribute("value").rstrip("/") == folder,
        "the chosen folder never showed in the dialog")
    click(driver, "//*[@role='dialog']//button[normalize-space()='Export 4 projects']", "no Export button")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: len(d.find_elements(By.CSS_SELECTOR, "[data-testid=bulk-redacted-result]")) == 4,
        "the results never showed")
    results = {e.find_element(By.TAG_NAME, "button").get_attribute("textContent"): e for e in
               driver.find_elements(By.CSS_SELECTOR, "[data-testid=bulk-redacted-result]")}
    statuses = {name: e.get_attribute("data-status") for name, e in results.items()}
    check(statuses == {"Interview notes": "ok", "Follow-up": "ok", "Talk": "ok",
                       "Minutes": "partial"},
          f"every project was exported, the one with a missing address partly: {statuses!r}")
    summary = driver.find_element(By.CSS_SELECTOR, "[data-testid=bulk-redacted-summary]").text
    check(summary == "3 ok · 1 partly redacted · 0 skipped · 0 errors",
          f"the results count each outcome: {summary!r}")
    partial = results["Minutes"]
    check("Partly redacted: 0 redaction(s), 1 not found" in partial.text,
          f"the partial copy's line says what was missed: {partial.text!r}")
    check(not results["Talk"].find_elements(By.XPATH,
                                            ".//button[normalize-space()='Show details']"),
          "a clean copy offers no details")
    partial.find_element(By.XPATH, ".//button[normalize-space()='Show details']").click()
    details = WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: d.find_element(By.XPATH, "//ul[@aria-label='Details of Minutes']").text)
    check(details.startswith("not_found #") and "carl.holm@example.net" in details,
          f"the details name the span that was not found: {details!r}")
    written = sorted(os.listdir(folder))
    check(written == ["follow_redacted.txt", "minutes_redacted.txt", "notes_redacted.txt",
                      "talk_redacted.srt"],
          f"one copy per project in the folder: {written!r}")
    with open(os.path.join(folder, "talk_redacted.srt"), encoding="utf-8") as copy:
        srt = copy.read()
    check(srt == "1\n00:00:01,000 --> 00:00:03,000\nCall " + BOX * 12 + " now\n",
          f"the subtitle copy keeps its cue number and timing: {srt!r}")


def run_redaction(driver, context):
    wait_for_page(driver)
    seed(context)
    seed_markdown(context)
    driver.refresh()
    wait_for_page(driver)
    markdown_styles(driver, context)
    review_and_export(driver, context)
    bulk_export(driver, context)
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__, "--answer-dialog")

    def prepare(env):
        return {"answer_dialog": os.path.abspath(options.answer_dialog)}
    return run("e2e redaction", options.binary, options.screenshot, run_redaction,
               prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
