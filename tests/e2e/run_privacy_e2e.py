#!/usr/bin/python3
"""Reviews personal data in the real application window: detection is run from the Privacy panel
on a seeded job (with the generated named-entity model in the models folder), two identities are
merged, one marked mention is left uncoded from its popover, a place the run missed is coded from
the selection's "Code as", the transcript is shown with its codes (where "Uncode" leaves that
place's mention as it was said) and back, the code table is
copied, and a second-pass finding is dismissed; after a restart the panel, the marks and the
library show the same, and the Export options dialog offers the personal-data choices: a text
export with the names blocked out, and its code table, are written where the save dialog says.
Without the named-entity model and with a cloud model chosen, Find personal data in a job of three
languages codes what the patterns find and the panel says names may have been missed; on a fresh
home whose models folder is missing (the default local model configured but not there) it does
the same, the panel says there is no AI model and what is found without the name model, and
offers that model; one click downloads it from a loopback stand-in of the hub, and Find more then
finds the planted names.
Driven like run_app_e2e.py (see harness.py).

    /usr/bin/python3 run_privacy_e2e.py --binary build/bin/tolvanmere \
        --answer-dialog build/bin/answer_save_dialog --screenshot out.png
"""
import hashlib
import json
import os
import subprocess
import sys
import tempfile
import time

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

# The page redraws while a wait looks at it: a node gone meanwhile is looked for again.
STALE = (StaleElementReferenceException,)

from harness import (WAIT, check, parse_options, read_clipboard, run, run_starts, save_screenshot,
                     use_profile)
import library_tables as tables
from run_app_e2e import DATA, check_exit, click, data_dir, job_rows, open_done_job
from run_editing_e2e import make_recording, wait_for_page
from run_export_e2e import OPTIONS_DIALOG, save_through_dialog

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tests", "scripts"))
from model_hub import ModelHub  # noqa: E402
JOB_ID = "6b1f0c2a-93d4-4c55-a0e7-2d8f3e71b9a4"
SEGMENTS = (
    "Anna Berg arbeitet bei Siemens in München. Ruf mich an: 030 1234567.",
    "Später rief Anna Berg nochmal an, unter 030 7654321.",
    "Danach fuhr sie nach Kleve.",
)
# A place the detectors do not know: the user codes it from the selection.
MISSED = "Kleve"
FINDINGS = {
    "findings": [
        {"index": 1, "surface": "Hamburg", "kind": "missed_identifier", "category": "LOCATION",
         "reason": "a city", "severity": "high"},
        {"index": 0, "surface": "the new one", "kind": "indirect_identifier",
         "category": "OTHER", "reason": "singles her out", "severity": "low"},
    ],
    "chunks": 1, "failed_chunks": 0, "run_at": 1234,
}


def seed_job(context, name, seconds, texts):
    """A finished German job on the recording, one paragraph of five seconds per text."""
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    with library:
        tables.insert(library, "jobs", id=JOB_ID, name=name, original_path=context["recording"],
                      duration_seconds=seconds, language="de", diarization_enabled=0,
                      max_speakers=0, model_id="small", status="done", created_at=now,
                      updated_at=now, finished_at=now)
        tables.insert_rows(
            library, "segments",
            ["job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text",
             "words_json"],
            [(JOB_ID, i, i * 5.0, i * 5.0 + 4.0, "SPEAKER_00", text, "[]")
             for i, text in enumerate(texts)])
    library.close()


def seed_library(context):
    seed_job(context, "Privacy review", 16, SEGMENTS)


def entities(context):
    return job_rows(context, "pii_entities", ["id", "code", "category", "canonical", "status"],
                    {"job_id": JOB_ID}, "id")


def control(context):
    rows = job_rows(context, "pii_registry", ["control_json"], {"job_id": JOB_ID})
    return json.loads(rows[0][0]) if rows and rows[0][0] else None


def open_job(driver):
    open_done_job(driver, JOB_ID, "the library never listed the seeded job")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: len(d.find_elements(By.CSS_SELECTOR, "[data-segment-id]")) == len(SEGMENTS),
        "the transcript view never showed the job's paragraphs")


def cards(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('aside[aria-label=Privacy] [data-pii-entity]')]"
        ".map((e) => e.dataset.piiEntity).sort();")


def marks(driver):
    """The names marked in the transcript text: (segment id, entity id, kind, text, ordinal)."""
    return [tuple(m) for m in driver.execute_script(
        "return [...document.querySelectorAll('[role=textbox] [data-pii-kind]')].map((e) => ["
        "Number(e.dataset.piiSegment), e.dataset.piiEntity, e.dataset.piiKind, e.textContent,"
        "Number(e.dataset.piiOrdinal)]);")]


def overrides(context):
    return job_rows(context, "pii_occurrence_overrides",
                    ["segment_id", "entity_id", "surface_norm", "ordinal", "decision"],
                    {"job_id": JOB_ID}, "segment_id")


def segment_ids(context):
    return [r[0] for r in job_rows(context, "segments", ["id"], {"job_id": JOB_ID}, "position")]


def press(driver, css, message, by=By.CSS_SELECTOR):
    """Clicks the first shown element for a selector, looking again while the page redraws."""
    click(driver, css, message, by)


# Selects a word of a paragraph's text as a user's drag does, and lets go of the pointer.
SELECT_WORD = """
const [index, word] = arguments;
const text = document.querySelector(`[role=textbox] [data-index="${index}"] [data-text]`);
const walker = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
for (let node = walker.nextNode(); node; node = walker.nextNode()) {
  const at = node.data.indexOf(word);
  if (at < 0) continue;
  const range = document.createRange();
  range.setStart(node, at);
  range.setEnd(node, at + word.length);
  text.closest('[role=textbox]').focus();
  const selection = window.getSelection();
  selection.removeAllRanges();
  selection.addRange(range);
  document.dispatchEvent(new Event('selectionchange'));
  text.dispatchEvent(new PointerEvent('pointerup', {bubbles: true}));
  return true;
}
return false;
"""


# Selects the code a coded mention shows in the codes view, and lets go of the pointer.
SELECT_CODE = """
const code = document.querySelector(`[data-coded-transcript] [data-pii-entity="${arguments[0]}"]`);
if (!code) return false;
const range = document.createRange();
range.selectNodeContents(code);
const selection = window.getSelection();
selection.removeAllRanges();
selection.addRange(range);
code.dispatchEvent(new PointerEvent('pointerup', {bubbles: true}));
return true;
"""


def uncode_in_codes_view(driver, context, place):
    """In the codes view, Uncode on a selected code leaves that mention as it was said."""
    check(driver.execute_script(SELECT_CODE, place[0]), f"the codes view shows {place[1]}")
    press(driver, "[data-uncode-toolbar] button[title='Leave the selected mentions uncoded']",
          "the codes view's selection never offered Uncode")
    third = segment_ids(context)[2]
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda _: (third, place[0], "kleve", 0, "exclude") in overrides(context),
        f"the library never held the decision to leave {MISSED} uncoded: {overrides(context)}")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: MISSED in d.execute_script(
            "return document.querySelectorAll('[data-coded-transcript] [data-segment-id]')[2]"
            ".textContent;"),
        f"the codes view never showed {MISSED} again")


def leave_one_uncoded(driver, context, person):
    """The popover of the second paragraph's mention of a person leaves that mention uncoded."""
    second = segment_ids(context)[1]
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: (second, person[0], "coded", "Anna Berg", 0) in marks(d),
        f"the transcript never marked Anna Berg as coded: {marks(driver)}")
    press(driver, f"[role=textbox] [data-pii-segment='{second}'][data-pii-entity='{person[0]}']",
          "no mark to click")
    popover = WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: next(iter(d.find_elements(By.CSS_SELECTOR,
                                            "[role=dialog][aria-label='Personal data']")), None),
        "the mark's popover never opened")
    line = f"“Anna Berg” is shown as {person[1]}."
    check(line in popover.text, f"the popover says {line!r}: {popover.text!r}")
    press(driver, "//*[@role='dialog'][@aria-label='Personal data']"
          "//button[normalize-space()='Leave this one uncoded']",
          "the popover of a coded mention never offered to leave it uncoded", By.XPATH)
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: not any(m[0] == second and m[1] == person[0] for m in marks(d)),
        "the mention left uncoded is still marked")
    check(overrides(context) == [(second, person[0], "anna berg", 0, "exclude")],
          f"the library holds the decision for that one mention: {overrides(context)}")
    check(any(m[1] == person[0] and m[3] == "Anna Berg" for m in marks(driver)),
          f"the other mention stays marked: {marks(driver)}")


def code_missed_place(driver, context):
    """A place the run missed is selected and coded from the selection toolbar."""
    check(not any(m[3] == MISSED for m in marks(driver)), f"{MISSED} starts unmarked")
    check(driver.execute_script(SELECT_WORD, 2, MISSED), f"{MISSED} is in the third paragraph")
    press(driver, "[data-selection-toolbar] button[title='Code the selection as a place (LOC…)']",
          "the selection toolbar never offered Code as")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda _: any(r[3] == MISSED for r in entities(context)),
        f"the library never stored {MISSED}")
    place = next(r for r in entities(context) if r[3] == MISSED)
    check(place[2] == "LOCATION" and place[4] == "coded", f"{MISSED} is a coded place: {place}")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: (segment_ids(context)[2], place[0], "coded", MISSED, 0) in marks(d)
        and place[0] in cards(d),
        f"the transcript and the panel never showed {MISSED} coded")
    check(driver.execute_script("return window.getSelection().isCollapsed;"),
          "the selection collapses once it is coded")
    return place


def find_personal_data_first_time(driver):
    """Actions › Find personal data on a project never scanned, past the detector's one-time offer
    (it comes first when the detector's files are in the catalogue), until the panel shows."""
    click(driver, "//button[normalize-space()='Actions']", "no Actions menu")
    click(driver, "//*[@role='menuitem'][normalize-space()='Find personal data']",
          "the Actions menu offers no Find personal data")
    without = "//*[@role='dialog']//button[normalize-space()='Find without it']"
    # What shows is told apart inside the wait: the offer's dialog may redraw between a look and
    # the next step, and its button is then clicked afresh.
    shown = WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: ("offer" if d.find_elements(By.XPATH, without)
                   else "panel" if d.find_elements(By.CSS_SELECTOR, "aside[aria-label=Privacy]")
                   else None),
        "the run never brought up the Privacy panel")
    if shown == "offer":
        click(driver, without, "the detector's offer has no Find without it")
        WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "aside[aria-label=Privacy]"),
            "the run never brought up the Privacy panel")


def first_paragraph(driver):
    return driver.execute_script(
        "const p = document.querySelector('[data-segment-id]');"
        "return (p.querySelector('[data-text]') ?? p).textContent;")


def failed_check_ends_in_the_panel(driver):
    """A run that fails (here the check, with no language model to read the text) ends in the
    panel with its reason and a retry; nothing stays on its progress line or disabled."""
    panel = "//aside[@aria-label='Privacy']"
    click(driver, f"{panel}//button[normalize-space()='Check for anything missed']",
          "no Check for anything missed")
    failure = WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: next((e for e in d.find_elements(By.CSS_SELECTOR, "[data-pii-run-failure]")
                        if e.text.strip()), None), "the failed check never showed how it ended")
    check(failure.text.startswith("The check for anything missed failed: ")
          and "Try again" in failure.text, f"the panel says the check failed and why: {failure.text!r}")
    check(not driver.find_elements(By.XPATH, f"{panel}//*[@role='status']"),
          "no progress line is left after the failed check")
    find_more = driver.find_element(By.XPATH, f"{panel}//button[normalize-space()='Find more']")
    check(find_more.is_enabled(), "Find more is offered again after the failed check")
    failure.find_element(By.XPATH, ".//button[normalize-space()='dismiss']").click()
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: not d.find_elements(By.CSS_SELECTOR, "[data-pii-run-failure]"),
        "the failure never went away when dismissed")


def run_review(driver, context):
    wait_for_page(driver)
    seed_library(context)
    driver.refresh()
    wait_for_page(driver)
    open_job(driver)
    # A project never scanned gives the transcript the whole width: no panel until a run.
    time.sleep(1)
    check(not driver.find_elements(By.CSS_SELECTOR, "aside[aria-label=Privacy]"),
          "a project never scanned shows no Privacy panel")

    find_personal_data_first_time(driver)
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(lambda d: len(cards(d)) >= 2,
                                      "the panel never listed the identities the run found")
    found = entities(context)
    check(cards(driver) == sorted(r[0] for r in found if r[4] != "suggested"),
          f"the panel lists what the run stored: {cards(driver)} {found}")
    person = next((r for r in found if r[3] == "Anna Berg"), None)
    check(person is not None and person[4] == "coded", f"Anna Berg is coded: {found}")
    failed_check_ends_in_the_panel(driver)

    # Two coded identities of one category become one.
    by_category = {}
    for row in found:
        if row[4] == "coded":
            by_category.setdefault(row[2], []).append(row)
    pair = next((rows for rows in by_category.values() if len(rows) >= 2), None)
    check(pair is not None, f"the run found two coded identities of one category: {found}")
    into, source = pair[0], pair[1]
    click(driver, f"//button[@aria-label='Actions for {source[1]}']", "no card menu")
    click(driver, "//*[@role='menuitem'][normalize-space()='Same as…']", "no Same as… entry")
    # Picked where it is, without a pointer crossing the other entries on its way there (that
    # opens their submenus and closes this one).
    target = WebDriverWait(driver, WAIT).until(
        lambda d: next(iter(d.find_elements(
            By.XPATH, f"//*[@role='menuitem'][normalize-space()='{into[1]} {into[3]}']")), None),
        f"Same as… does not offer {into[1]}")
    driver.execute_script("arguments[0].click();", target)
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(lambda d: source[0] not in cards(d),
                                      "the merged identity never left the panel")
    check(source[0] not in [r[0] for r in entities(context)], "the library holds the merge")

    leave_one_uncoded(driver, context, person)
    place = code_missed_place(driver, context)

    # Codes in place of names, and back.
    click(driver, "//button[@title='Show codes in place of names']", "no codes toggle")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[data-coded-transcript]"),
        "the transcript never showed its codes")
    coded = first_paragraph(driver)
    check(person[1] in coded and "Anna Berg" not in coded,
          f"the transcript shows {person[1]} instead of the name: {coded!r}")
    last = driver.execute_script(
        "return document.querySelectorAll('[data-coded-transcript] [data-segment-id]')[2].textContent;")
    check(place[1] in last and MISSED not in last,
          f"the coded place shows as {place[1]}: {last!r}")
    uncode_in_codes_view(driver, context, place)
    click(driver, "//button[@title='Show the original text']", "no way back to the originals")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(lambda d: "Anna Berg" in first_paragraph(d),
                                      "the transcript never showed the names again")

    click(driver, "//button[normalize-space()='Copy code table']", "no Copy code table")
    copied = ""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline and not copied:
        copied = read_clipboard(context["env"])
        time.sleep(0.2)
    lines = copied.split("\n")
    check(lines[0] == "Code\tCategory\tOriginal\tAlso written as\tMentions\tStatus"
          and any(line.startswith(f"{person[1]}\tperson\tAnna Berg\t") for line in lines),
          f"the clipboard holds the code table: {copied!r}")

    # A second-pass result, as a check leaves one; the first finding is dismissed.
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    with library:
        tables.update(library, "pii_registry", {"control_json": json.dumps(FINDINGS)},
                      {"job_id": JOB_ID})
    library.close()
    driver.refresh()
    wait_for_page(driver)
    open_job(driver)
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[data-pii-finding='Hamburg']"),
        "the panel never showed the stored findings")
    click(driver, "//*[@data-pii-finding='Hamburg']//button[@title='Dismiss this finding']",
          "no way to dismiss the finding")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: not d.find_elements(By.CSS_SELECTOR, "[data-pii-finding='Hamburg']"),
        "the dismissed finding stayed in the panel")
    left = control(context)
    check([f["surface"] for f in left["findings"]] == ["the new one"],
          f"the library keeps the other finding only: {left}")
    context["kept"].update(entities=entities(context), control=left, cards=cards(driver),
                           person_code=person[1],
                           marks=sorted(marks(driver)), overrides=overrides(context))
    save_screenshot(driver, context["screenshot"])
    check_exit(driver, context)


def export_blocked(driver, context):
    """A plain-text export with the coded names blocked out and the code table beside it."""
    click(driver, "//header//button[normalize-space()='Export']", "the project page has no Export")
    click(driver, "//*[@role='menuitem'][normalize-space()='Export options…']",
          "no Export options entry")
    format_list = WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: d.find_element(By.XPATH, f"{OPTIONS_DIALOG}//select"), "no options dialog")
    Select(format_list).select_by_visible_text("Plain text (.txt)")
    click(driver, f"{OPTIONS_DIALOG}//label[normalize-space()='Blocked out (██)']//input",
          "the dialog never offered the personal-data choices of a coded project")
    click(driver, f"{OPTIONS_DIALOG}//label[normalize-space()='Codes and categories']//input",
          "the dialog never offered the code table")
    click(driver, f"{OPTIONS_DIALOG}//button[normalize-space()='Export']", "no Export button")
    target = os.path.join(context["root"], "shared", "review.txt")
    save_through_dialog(context, "^Export Plain text", target)
    table = os.path.join(os.path.dirname(target), "review_code-table.csv")
    WebDriverWait(driver, WAIT).until(lambda _: os.path.exists(target) and os.path.exists(table),
                                      "the export never wrote the file and its code table")
    with open(target, encoding="utf-8") as f:
        lines = [line for line in f.read().splitlines() if line.strip()]
    first = next((line for line in lines if "arbeitet" in line), "")
    second = next((line for line in lines if "nochmal" in line), "")
    check("Anna Berg" not in first and "Siemens" not in first and "\u2588" in first,
          f"the coded names are blocked out: {first!r}")
    check("Anna Berg" in second, f"the mention left uncoded stays as it was said: {second!r}")
    with open(table, encoding="utf-8") as f:
        rows = f.read()
    check("Anna Berg" not in rows and context["kept"]["person_code"] in rows,
          f"the code table of codes and categories names nobody: {rows!r}")


def check_restarted(driver, context):
    wait_for_page(driver)
    open_job(driver)
    kept = context["kept"]
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(lambda d: cards(d) == kept["cards"],
                                      f"after a restart the panel lists {kept['cards']}")
    check(driver.find_elements(By.CSS_SELECTOR, "[data-pii-finding='the new one']")
          and not driver.find_elements(By.CSS_SELECTOR, "[data-pii-finding='Hamburg']"),
          "after a restart the panel shows the remaining finding only")
    check(entities(context) == kept["entities"] and control(context) == kept["control"]
          and overrides(context) == kept["overrides"],
          "the restart leaves the registry as the first run left it")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: sorted(marks(d)) == kept["marks"],
        f"after a restart the transcript marks {kept['marks']}")
    export_blocked(driver, context)
    save_screenshot(driver, context["screenshot"])


# Three languages, and in them what only the patterns find: a phone number, an e-mail address,
# an account number and two identity numbers.
THREE_LANGUAGES = (
    "Anna Berg arbeitet bei Siemens in München. Ruf mich an: 030 1234567.",
    "Hélène Dubois-Lefèvre habite à Lyon ; écrivez à helene.dubois@exemple.fr, merci.",
    "Thomas Wright from Oxfam met Anna in Manchester. IBAN GB82 WEST 1234 5698 7654 32.",
    "Renault paid Thomas; BSN 111222333, RRN 85.07.30-033.28, said Jürgen Groß.",
)
PATTERN_ITEMS = {"030 1234567": "PHONE", "helene.dubois@exemple.fr": "EMAIL",
                 "GB82 WEST 1234 5698 7654 32": "ACCOUNT", "111222333": "ID",
                 "85.07.30-033.28": "ID"}
CLOUD_WARNING = "Cloud AI wasn't used, so names may be missed. Pick a local model in Settings → AI."


NO_MODEL_WARNING = "No AI model, so names may be missed. Download it in Settings → AI."


def run_without_name_model(driver, context):
    patterns_only(driver, context, CLOUD_WARNING,
                  "the panel says a cloud model was not used and names may be missed")


WITHOUT_NAME_MODEL = ("Without the name model, Find personal data finds e-mail addresses, phone "
                      "numbers, account and ID numbers, but no names, organisations or places.")
# The generated model's files as the hub publishes them, under the catalogue's ids and sources.
NAME_MODEL_FILES = {
    "eu-pii-ner": ("bardsai/eu-pii-anonimization-multilang/onnx/model_quantized.onnx",
                   "eu-pii-xlmr-int8.onnx"),
    "eu-pii-tokenizer": ("bardsai/eu-pii-anonimization-multilang/tokenizer.json",
                         "eu-pii-tokenizer.json"),
}
PLANTED_NAMES = {"Anna Berg", "Hélène Dubois-Lefèvre", "Thomas Wright", "Jürgen Groß"}


def run_without_any_model(driver, context):
    patterns_only(driver, context, NO_MODEL_WARNING,
                  "without a downloaded model the panel says there is none and names may be missed",
                  then=download_name_model)


def download_name_model(driver, context):
    """The panel offers the missing name model; after its download the same run finds names."""
    panel = "//aside[@aria-label='Privacy']"
    offer = f"{panel}//*[@data-testid='name-model-offer']"
    shown = WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: next((e.text for e in d.find_elements(By.XPATH, offer)), None),
        "the panel never offered the name model")
    check(WITHOUT_NAME_MODEL in shown.replace("\n", " "),
          f"the panel says what is found without the name model: {shown!r}")
    names = {r[3] for r in entities(context) if r[2] == "PERSON"}
    check(not names & PLANTED_NAMES, f"no name is found before the download: {names}")
    click(driver, f"{offer}//button[starts-with(normalize-space(), 'Download the name model')]",
          "the offer has no download button")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: d.find_elements(By.XPATH, f"{panel}//*[@data-testid='name-model-ready']"),
        "the name model's download never finished: " + str(driver.execute_script(
            "return document.querySelector('aside[aria-label=Privacy]')?.innerText")))
    fetched = {path for path, _ in context["hub"].requests}
    check(all(ModelHub.path_of(source) in fetched for source, _ in NAME_MODEL_FILES.values()),
          f"both files came from the stand-in hub: {sorted(fetched)}")
    check(all(os.path.exists(os.path.join(context["models"], name))
              for _, name in NAME_MODEL_FILES.values()),
          "the name model's files are in the models folder")
    click(driver, f"{panel}//button[normalize-space()='Find more']", "the panel has no Find more")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda _: PLANTED_NAMES <= {r[3] for r in entities(context) if r[2] == "PERSON"},
        "after the download the run never found the planted names: "
        + str([r for r in entities(context)]))
    check(True, "after the download the same run finds the planted names")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: not d.find_elements(By.XPATH, offer), "the offer stays after the download")


def patterns_only(driver, context, warning, said, then=None):
    wait_for_page(driver)
    seed_job(context, "Three languages", 20, THREE_LANGUAGES)
    driver.refresh()
    wait_for_page(driver)
    open_done_job(driver, JOB_ID, "the library never listed the seeded job")
    # A project never scanned has no panel yet: the first run starts from the Actions menu.
    find_personal_data_first_time(driver)
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: d.find_elements(By.XPATH, "//aside[@aria-label='Privacy']//*[contains("
                                            f"normalize-space(), \"{warning}\")]"),
        "the panel never said names may be missed: " + str(driver.execute_script(
            "return document.querySelector('aside[aria-label=Privacy]')?.innerText")))
    check(True, said)
    found = {r[3]: (r[2], r[4]) for r in entities(context)}
    for surface, category in PATTERN_ITEMS.items():
        check(found.get(surface) == (category, "coded"),
              f"{surface} is coded as {category} without the named-entity model: {found}")
    errors = driver.find_elements(By.XPATH, "//aside[@aria-label='Privacy']//*[@role='alert']")
    check(not any("named-entity model" in e.text or "model not loaded" in e.text for e in errors),
          "the run does not fail for want of a model")
    if then:
        then(driver, context)
    save_screenshot(driver, context["screenshot"])
    check_exit(driver, context)


def cloud_profile(profile, recording, models):
    """A profile whose models folder is empty and whose chosen model is a cloud one; the model is
    never asked (it names a closed loopback port)."""
    def prepare(env):
        use_profile(env, profile)
        env["TOLVANMERE_MODELS_DIR"] = models
        data = os.path.join(env["XDG_DATA_HOME"], DATA)
        os.makedirs(data, exist_ok=True)
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"llm": {"kind": "openai_compatible", "base_url": "http://127.0.0.1:9/v1",
                               "model": "e2e-model"}}, f)
        return {"recording": recording}
    return prepare


def fresh_profile(profile, recording, models):
    """A fresh home: no settings, so the default local model is chosen, and no models folder. The
    hub is a loopback stand-in that holds the generated name model, with its digests published."""
    def prepare(env):
        use_profile(env, profile)
        env["TOLVANMERE_MODELS_DIR"] = models
        made = os.path.join(profile, "generated")
        os.makedirs(made, exist_ok=True)
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "scripts", "make_ner_model.py"),
                        made], check=True)
        hub = ModelHub(lifetime_s=600)
        digests = os.path.join(profile, "model-digests.txt")
        with open(digests, "w") as f:
            for model_id, (source, name) in NAME_MODEL_FILES.items():
                with open(os.path.join(made, name), "rb") as data:
                    body = data.read()
                hub.publish(source, body)
                f.write(f"{model_id} {len(body)} {hashlib.sha256(body).hexdigest()}\n")
        env.update(TOLVANMERE_MODEL_BASE_URL=hub.base, TOLVANMERE_MODEL_HUB=hub.base,
                   TOLVANMERE_MODEL_DIGESTS=digests)
        return {"recording": recording, "hub": hub, "models": models}
    return prepare


def profile_with_models(profile, recording, models, kept, answer_dialog):
    def prepare(env):
        use_profile(env, profile)
        env["TOLVANMERE_MODELS_DIR"] = models
        return {"recording": recording, "kept": kept, "answer_dialog": answer_dialog}
    return prepare


def main():
    options = parse_options(__doc__, "--answer-dialog")
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-privacy-") as profile:
        recording = make_recording(profile)
        models = os.path.join(profile, "models")
        os.makedirs(models)
        subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "scripts", "make_ner_model.py"),
                        models], check=True)
        kept = {}
        prepare = profile_with_models(profile, recording, models, kept,
                                      os.path.abspath(options.answer_dialog))
        status = run_starts(options.binary, [
            ("e2e privacy", os.path.join(out, "privacy_before_restart.png"), run_review, prepare),
            ("e2e privacy after a restart", options.screenshot, check_restarted, prepare),
        ], options.deadline)
    if status:
        return status
    with tempfile.TemporaryDirectory(prefix="tolvanmere-privacy-patterns-") as profile:
        recording = make_recording(profile)
        empty = os.path.join(profile, "no-models")
        os.makedirs(empty)
        status = run("e2e privacy without the named-entity model", options.binary,
                     os.path.join(out, "privacy_patterns_only.png"), run_without_name_model,
                     prepare=cloud_profile(profile, recording, empty), deadline=options.deadline)
    if status:
        return status
    with tempfile.TemporaryDirectory(prefix="tolvanmere-privacy-fresh-") as profile:
        recording = make_recording(profile)
        return run("e2e privacy on a fresh home without models", options.binary,
                   os.path.join(out, "privacy_no_model.png"), run_without_any_model,
                   prepare=fresh_profile(profile, recording, os.path.join(profile, "missing")),
                   deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
