#!/usr/bin/python3
"""A new user's first start with the model hub stopped, on a machine with 16 GiB of memory, in
the real window. Parakeet would suit the machine but has no published files, so new jobs run on
Whisper: the tour offers Whisper Small, whose download cannot reach the hub; the tour's last step
names the model still missing instead of "You're all set.", and the notice above the library
offers that same model with its download button. Once the loopback stand-in of the hub is up at
the same address, that button fetches it; a dropped recording then finishes with Whisper, and a
silent one finishes too, with the no-speech page and a re-run offer that works, and a video
without sound finishes as a project that says it has no sound to transcribe. Nothing speaks of
a GPU. Last, with Parakeet's files placed, new jobs run on Parakeet.

    /usr/bin/python3 run_first_offline_e2e.py --binary build/bin/tolvanmere \
        --drag-source build/bin/shell_drag_source --screenshot out.png
"""
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import urllib.parse
import zipfile

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

import plain_texts
from harness import WAIT, check, invoke, parse_options, run, save_screenshot, screen_point
from run_app_e2e import (DATA, RECORD_EVENTS, SOURCE, WHISPER_SCRIPT, click, job_rows,
                         make_dialogue, open_done_job, recorded)
from run_first_run_e2e import (SPEECH, TOUR, press_continue, speech_card, tour_step, wait_card,
                               wait_step)

sys.path.insert(0, os.path.join(SOURCE, "tests", "scripts"))
from model_hub import ModelHub  # noqa: E402

MEMORY_MIB = 16384
NOTICE = "[data-model-notice='missing-models']"
NO_SPEECH = "No speech was recognised in this recording."
NO_SOUND = "This video has no sound to transcribe."


def generate_whisper(root):
    """A small generated Whisper model with the real inputs and outputs."""
    folder = os.path.join(root, "whisper")
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "scripts", "make_ggml_whisper.py"),
                    folder, "--ftype", "f16", "--no-refs", "--text-ctx", "64",
                    "--script", WHISPER_SCRIPT], check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(folder, "model.bin"), "rb") as f:
        return f.read()


def make_silence(root):
    path = os.path.join(root, "recordings", "silence.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", path, "trim", "0", "4"],
                   check=True)
    return path


def make_pictures(root):
    """A screen recording that had no sound source: pictures, no audio stream."""
    path = os.path.join(root, "recordings", "pictures.mp4")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                    "testsrc=size=320x240:rate=25", "-t", "3", "-an", "-c:v", "libx264",
                    "-pix_fmt", "yuv420p", path], check=True)
    return path


def size_text(size):
    """The interface's one way of writing a size."""
    if size >= 1_000_000_000:
        return f"{size / 1_000_000_000:.1f} GB"
    if size >= 1_000_000:
        return f"{round(size / 1_000_000)} MB"
    return f"{round(size / 1000)} kB"


def speech_models(driver):
    reply = invoke(driver, "get_speech_models")
    check(reply.get("ok"), f"get_speech_models answers: {reply}")
    return reply["value"]


def page_text(driver):
    return driver.find_element(By.TAG_NAME, "body").text


def check_engine_before_any_model(driver, context):
    with open(os.path.join(context["env"]["XDG_DATA_HOME"], DATA, "settings.json")) as f:
        stored = json.load(f)["asr_engine"]
    speech = speech_models(driver)
    check(stored == "parakeet" and speech["engine"] == "whisper"
          and speech["next_job_model"] == "whisper-small"
          and speech["whisper"]["id"] == "whisper-small",
          f"with {MEMORY_MIB} MiB the first start picks Parakeet, but without its files new jobs "
          f"run on Whisper Small: stored {stored!r}, {speech['engine']} / {speech['next_job_model']}")


def skip(driver, step):
    click(driver, f"{TOUR}//button[normalize-space()='Skip']", f"no Skip on {step}")


def walk_tour_offline(driver):
    wait_step(driver, "philosophy")
    press_continue(driver, "philosophy")
    wait_step(driver, "hardware")
    press_continue(driver, "hardware")
    wait_step(driver, "asr-model")
    text = wait_card(driver, "error", "the speech model with the hub stopped")
    check("Try again" in text, f"the offered speech model fails in plain words: {text!r}")
    tour_text = driver.find_element(By.XPATH, TOUR).text
    check("by hand" not in tour_text,
          f"the tour does not tell a newcomer to place files by hand: {tour_text!r}")
    offered = speech_card(driver).get_attribute("data-model-id")
    skip(driver, "asr-model")
    wait_step(driver, "auxiliary-models")
    check_failed_cards_at_small_size(driver)
    press_continue(driver, "auxiliary-models")
    wait_step(driver, "llm")
    check_tab_stops(driver, "llm")
    click(driver, f"{TOUR}//button[normalize-space()='Skip for now']", "no way to skip the AI model")
    press_continue(driver, "llm")
    wait_step(driver, "dictation")
    press_continue(driver, "dictation")
    wait_step(driver, "all-set")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, f"{TOUR}//*[@data-missing-speech-model]"),
        "the last step never said what is missing")
    text = driver.find_element(By.XPATH, TOUR).text
    check("Whisper Small" in text and "all set" not in text,
          f"the last step names the speech model still missing: {text!r}")
    check_missing_rows(driver, text)
    press_continue(driver, "all-set")
    WebDriverWait(driver, WAIT).until(lambda d: tour_step(d) is None, "the tour never ended")
    return offered


# Where the keyboard's focus is: inside the tour, on something seen, or elsewhere.
FOCUS_AT = """
const el = document.activeElement;
const tour = document.querySelector("[role='dialog'][data-onboarding-step]");
if (!el || el === document.body) return { name: "the page", inside: false, seen: false };
const r = el.getBoundingClientRect();
return { name: el.getAttribute("aria-label") || el.textContent.trim().slice(0, 40) || el.tagName,
         inside: !!tour && tour.contains(el), seen: r.width > 1 && r.height > 1,
         guard: el.hasAttribute("data-radix-focus-guard") };
"""


def check_tab_stops(driver, step):
    """From arrival on, every Tab stop of the step is a control of the tour that can be seen;
    none is the page behind it or an invisible focus guard."""
    stops = []
    for _ in range(8):
        stops.append(driver.execute_script(FOCUS_AT))
        ActionChains(driver).send_keys(Keys.TAB).perform()
    lost = [stop for stop in stops if not stop["inside"] or not stop["seen"] or stop.get("guard")]
    check(not lost, f"on the {step} step the focus stays on the tour's visible controls: {stops!r}")


MISSING_ROWS = """
return [...document.querySelectorAll("[data-onboarding-step] [data-missing-model]")].map((row) => {
  const button = row.querySelector("button");
  return [row.getAttribute("data-missing-model"), button ? button.textContent.trim() : null,
          !!button && !button.disabled];
});
"""


def check_missing_rows(driver, text):
    """With every download of the tour failed, its last step names all that is missing, the
    speaker labels and search beside the speech model, and offers each again."""
    rows = driver.execute_script(MISSING_ROWS)
    ids = {row[0] for row in rows}
    speaker = {"pyannote-segmentation-3.0", "wespeaker-resnet34", "nemotron-3-diarization-int8"}
    check({"whisper-small", "bge-m3-int8", "bge-m3-tokenizer"} <= ids and ids & speaker,
          f"the last step lists the speech, speaker and search models: {rows!r}")
    check("silero-vad" not in ids, "the voice model that comes with the program is not listed")
    check(all(label == "Try again" and usable for _, label, usable in rows),
          f"each failed download is offered again from the last step: {rows!r}")
    check("speaker labels" in text and "search across transcripts" in text,
          f"the last step says which features are not set up: {text!r}")


# The tour's buttons and its scrolling step, as laid out: each button's box and whether it is the
# element seen at its centre.
TOUR_LAYOUT = """
const tour = document.querySelector("[role='dialog'][data-onboarding-step]");
const body = tour.querySelector("[data-tour-body]");
const named = (name) => [...tour.querySelectorAll("button")].find(
  (b) => (b.getAttribute("aria-label") || b.textContent.trim()) === name);
const seen = (el) => {
  if (!el) return null;
  el.scrollIntoView({ block: "nearest" });
  const r = el.getBoundingClientRect();
  const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return { top: r.top, bottom: r.bottom, uncovered: !!at && (at === el || el.contains(at)) };
};
const page = document.scrollingElement;
return { view: innerHeight, dialog: tour.getBoundingClientRect().bottom,
         scrolls: body.scrollHeight > body.clientHeight,
         overflowY: getComputedStyle(body).overflowY, pageScroll: page.scrollTop,
         buttons: Object.fromEntries(["Close onboarding", "Back", "Skip", "Continue"]
           .map((name) => [name, seen(named(name))])) };
"""
CARD_STATES = """
return [...document.querySelectorAll("[data-onboarding-step] [data-model-id]")]
  .map((card) => [card.getAttribute("data-model-id"), card.getAttribute("data-state"),
                  card.textContent]);
"""


def check_failed_cards_at_small_size(driver):
    """With the hub down, at 1280 x 720: every card of the step says its download failed and offers
    Try again, none waits for ever, Continue opens, and the step scrolls within the window while
    its buttons stay in view."""
    driver.set_window_rect(width=1280, height=720)
    try:
        WebDriverWait(driver, 2 * WAIT).until(
            lambda d: (lambda cards: len(cards) >= 3 and all(c[1] == "error" for c in cards))(
                d.execute_script(CARD_STATES)))
    except TimeoutException:
        raise AssertionError("with the hub down the speaker and search cards never said their "
                             f"downloads failed: {driver.execute_script(CARD_STATES)!r}") from None
    for model_id, _, text in driver.execute_script(CARD_STATES):
        check("Try again" in text and "Waiting" not in text and "Report this" not in text,
              f"the {model_id} card offers Try again, and no report for an outage: {text!r}")
    go_on = f"{TOUR}//button[normalize-space()='Continue']"
    WebDriverWait(driver, WAIT).until(lambda d: d.find_element(By.XPATH, go_on).is_enabled(),
                                      "failed downloads hold Continue")
    layout = driver.execute_script(TOUR_LAYOUT)
    check(layout["dialog"] <= layout["view"] + 1 and layout["overflowY"] == "auto",
          f"the step fits the {layout['view']} px view and scrolls within it: {layout!r}")
    for name, box in layout["buttons"].items():
        check(box is not None and box["top"] >= 0 and box["bottom"] <= layout["view"] + 1
              and box["uncovered"], f"the tour's {name} button is in view: {box!r}")


def check_setup_offers(driver):
    """What the skipped tour did not install stays offered above the library, each with its size
    and one button."""
    listed = {m["spec"]["id"]: m["download_bytes"] for m in invoke(driver, "list_models")["value"]}
    want = {
        "speakers": "Download speaker labels ("
                    f"{size_text(listed['pyannote-segmentation-3.0'] + listed['wespeaker-resnet34'])})",
        "search": "Download search across transcripts ("
                  f"{size_text(listed['bge-m3-int8'] + listed['bge-m3-tokenizer'])})",
    }
    shown = lambda d: {  # noqa: E731
        e.get_attribute("data-setup-feature"): e.find_element(By.TAG_NAME, "button").text
        for e in d.find_elements(By.CSS_SELECTOR, "[data-model-notice='setup-offer'] "
                                                  "[data-setup-feature]") if e.is_displayed()}
    try:
        WebDriverWait(driver, WAIT).until(lambda d: shown(d) == want)
    except TimeoutException:
        raise AssertionError(f"the library notice offers {shown(driver)!r}, not {want!r}") from None


def notice_button(driver):
    found = driver.find_elements(By.CSS_SELECTOR,
                                 f"{NOTICE} button[data-model-id='whisper-small']")
    return [button for button in found if button.is_displayed()]


def check_library_notice(driver, context, offered):
    try:
        WebDriverWait(driver, WAIT).until(notice_button, "")
    except TimeoutException:
        raise AssertionError("the library shows no notice for the missing speech model: "
                             f"{page_text(driver)!r}") from None
    label = notice_button(driver)[0].text
    size = size_text(len(context["speech_body"]))
    check(offered == "whisper-small" and label == f"Download Whisper Small (multilingual) ({size})",
          f"the notice above the library offers the model the tour offered, with its size: "
          f"{label!r}")
    # The tour's dialog fades out first.
    WebDriverWait(driver, WAIT).until(
        lambda d: not d.find_elements(By.CSS_SELECTOR, "[data-state='open'][data-aria-hidden]")
        and not d.find_elements(By.XPATH, "//*[@role='dialog']"), "the tour never faded out")
    check_setup_offers(driver)
    save_screenshot(driver, context["screenshot"])


def download_from_notice(driver, context):
    hub = ModelHub(lifetime_s=context["deadline"] + 60, bound=context["hub_address"])
    context["hub"] = hub
    hub.publish(SPEECH, context["speech_body"])
    click(driver, f"{NOTICE} button[data-model-id='whisper-small']", "the notice lost its button",
          By.CSS_SELECTOR)
    WebDriverWait(driver, 2 * WAIT).until(
        lambda d: not d.find_elements(By.CSS_SELECTOR, NOTICE),
        "the speech model notice stayed after its download")
    speech = speech_models(driver)
    check(speech["whisper"]["installed"] and speech["next_job_model"] == "whisper-small",
          "the notice's button downloads the model, and new jobs run on it")


def drag_in(driver, context, path):
    x, y = screen_point(driver, driver.find_element(By.TAG_NAME, "main"))
    subprocess.run([context["drag_source"], "file://" + urllib.parse.quote(path), str(x), str(y),
                    "drop"], env=context["env"], check=True, timeout=WAIT, stdout=subprocess.DEVNULL)


def drop(driver, context, path):
    drag_in(driver, context, path)
    click(driver, "//*[@role='dialog']//button[starts-with(normalize-space(), 'Add 1 project')]",
          f"the dropped {os.path.basename(path)} never opened the Transcribe dialog")
    return wait_job_end(driver, context, {"original_path": path}, os.path.basename(path))


def wait_job_end(driver, context, where, what):
    columns = ["id", "status", "error_message", "model_id"]
    try:
        WebDriverWait(driver, 4 * WAIT).until(
            lambda _: [row for row in job_rows(context, "jobs", columns, where)
                       if row[1] in ("done", "error", "cancelled")])
    except TimeoutException:
        raise AssertionError(f"the job of {what} never ended") from None
    job_id, status, error, model = job_rows(context, "jobs", columns, where)[0]
    segments = job_rows(context, "segments", ["COUNT(*)"], {"job_id": job_id})[0][0]
    return job_id, status, error, model, segments


def check_dropped_recordings(driver, context):
    _, status, error, model, segments = drop(driver, context, context["dialogue"])
    check(status == "done" and model == "whisper-small" and segments > 0,
          f"a dropped recording finishes with Whisper: {status} {error!r} {model} {segments}")
    check_first_job_texts(driver, context)
    check_dropped_voice_note(driver, context)

    job_id, status, error, model, segments = drop(driver, context, context["silence"])
    check(status == "done" and error is None and segments == 0,
          f"a silent recording is a finished project without text: {status} {error!r}")
    open_done_job(driver, job_id, "the silent recording's row never opened")
    page = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[data-no-speech]"),
        "the silent recording never showed the no-speech page")[0]
    check(NO_SPEECH in page.text, f"the silent project says so: {page.text!r}")
    again = "//*[@data-no-speech]//button[normalize-space()='Transcribe again with Whisper']"
    WebDriverWait(driver, WAIT).until(lambda d: d.find_elements(By.XPATH, again),
                                      f"no re-run with Whisper offered: {page.text!r}")
    check("Parakeet" not in page.text, "Parakeet, whose files are not there, is not offered")
    click(driver, again, "the re-run offer never took a click")
    _, status, error, model, segments = wait_job_end(
        driver, context, {"original_path": context["silence"], "id <>": job_id}, "the re-run")
    check(status == "done" and model == "whisper-small",
          f"the re-run offer works: {status} {error!r} {model}")
    text = page_text(driver)
    check("pipeline:" not in text and "no speech detected" not in text,
          "no failure toast or failed row for a silent recording")

    click(driver, "//header//button[normalize-space()='Library']", "the project had no way back")
    job_id, status, error, _, segments = drop(driver, context, context["pictures"])
    check(status == "done" and error is None and segments == 0,
          f"a video without sound is a finished project, not a failed job: {status} {error!r}")
    row = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, f"tr[data-job-id='{job_id}'] [data-no-sound]"),
        "the soundless video's row never said it has no sound")[0]
    said = (row.get_attribute("textContent") or "").strip()
    check(said == NO_SOUND, f"its library row says so: {said!r}")
    open_done_job(driver, job_id, "the soundless video's row never opened")
    page = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[data-no-sound]"),
        "the soundless video never said it has no sound")[0]
    check(page.text.strip() == NO_SOUND, f"the soundless video says so: {page.text!r}")
    text = page_text(driver)
    check("Transcribe again" not in text and "does not contain any stream" not in text,
          f"nothing to transcribe again and no converter's words: {text[:400]!r}")


# The language cell of the row of a file, as the library shows it while the job runs.
LANGUAGE_CELL = """
const row = [...document.querySelectorAll("tr[data-job-id]")].find(
  (r) => r.getAttribute("data-status") === "running");
return row ? row.querySelector("[data-language-cell]").textContent.trim() : null;
"""


def check_dropped_voice_note(driver, context):
    """A phone's Opus voice note is taken in like any recording and transcribed; while it runs,
    its row says the language is being detected, not the request's own word "auto"."""
    drag_in(driver, context, context["voice_note"])
    click(driver, "//*[@role='dialog']//button[starts-with(normalize-space(), 'Add 1 project')]",
          "the dropped .opus voice note never opened the Transcribe dialog")
    seen = set()

    def ended(_):
        shown = driver.execute_script(LANGUAGE_CELL)
        if shown is not None:
            seen.add(shown)
        return [row for row in job_rows(context, "jobs", ["status"],
                                        {"original_path": context["voice_note"]})
                if row[0] in ("done", "error", "cancelled")]
    try:
        WebDriverWait(driver, 4 * WAIT, poll_frequency=0.05).until(ended)
    except TimeoutException:
        raise AssertionError("the job of the .opus voice note never ended") from None
    check("auto" not in seen, f"a running row names no request word for its language: {seen!r}")
    job_id, status, error, model = job_rows(context, "jobs", ["id", "status", "error_message",
                                                               "model_id"],
                                            {"original_path": context["voice_note"]})[0]
    segments = job_rows(context, "segments", ["COUNT(*)"], {"job_id": job_id})[0][0]
    check(status == "done" and model == "whisper-small" and segments > 0,
          f"a dropped .opus voice note is transcribed: {status} {error!r} {model} {segments}")


def check_first_job_texts(driver, context):
    """The Activity list after a job reads as sentences, its first line names the file rather
    than the job's id, and the job run without speaker labels points to a notice that is
    there."""
    name = os.path.basename(context["dialogue"])
    done = re.compile(r"Transcribed " + re.escape(name) + r" \(\d+:\d\d\) in \d+ (?:s|min)")
    try:
        WebDriverWait(driver, WAIT).until(
            lambda d: any(done.search(line) for line in plain_texts.activity_texts(d)))
    except TimeoutException:
        raise AssertionError("the Activity list never said the recording was transcribed: "
                             f"{plain_texts.activity_texts(driver)!r}") from None
    lines = plain_texts.check_activity(driver, "after the first job", own=[name])
    starts = [line for line in lines if re.match(r"Transcribing (?!it in |without )", line)]
    check(all(line == f"Transcribing {name}…" for line in starts),
          f"the first line of the job names its file: {lines!r}")
    notices = [e.text for e in driver.find_elements(By.CSS_SELECTOR, "[data-plain-notice]")]
    check(not [n for n in notices if "banner" in n or "  " in n],
          f"no banner that does not exist, and no stray gaps: {notices!r}")


def make_folder(root, silence):
    """A folder of three recordings, a file that is none, and a folder inside it."""
    folder = os.path.join(root, "recordings", "interviews")
    os.makedirs(os.path.join(folder, "older"))
    for name in ("one.wav", "two.wav", "three.wav"):
        shutil.copyfile(silence, os.path.join(folder, name))
    with open(os.path.join(folder, "cover.xyz"), "w") as f:
        f.write("not media")
    return folder


# Where the dialog's buttons are laid out (the opening zoom aside), and whether the estimate of the
# files' lengths is in yet.
BUTTONS_AT = """
const dialog = document.querySelector("[role='dialog']");
if (!dialog) return null;
return { estimate: !!dialog.querySelector("[data-estimate]"),
         tops: [...dialog.querySelectorAll("button")]
           .map((b) => [b.textContent.trim(), b.offsetTop]) };
"""


def check_buttons_stay(driver, before):
    """The estimate comes from a probe of the files' lengths after the dialog is up; when it fills
    in, no button moves from under a pointer on its way to it."""
    try:
        after = WebDriverWait(driver, WAIT).until(
            lambda d: (lambda seen: seen if seen and seen["estimate"] else None)(
                d.execute_script(BUTTONS_AT)))
    except TimeoutException:
        raise AssertionError("the Transcribe dialog never estimated the dropped folder's "
                             "recordings") from None
    check(after["tops"] == before["tops"],
          f"the dialog's buttons stay put when the estimate arrives: {before!r} -> {after!r}")


def check_dropped_folder(driver, context):
    """A dropped folder adds the recordings in it and says in plain words what it left out."""
    x, y = screen_point(driver, driver.find_element(By.TAG_NAME, "main"))
    subprocess.run([context["drag_source"], "file://" + urllib.parse.quote(context["folder"]),
                    str(x), str(y), "drop"], env=context["env"], check=True, timeout=WAIT,
                   stdout=subprocess.DEVNULL)
    add = "//*[@role='dialog']//button[starts-with(normalize-space(), 'Add ')]"
    try:
        WebDriverWait(driver, WAIT, poll_frequency=0.05).until(
            lambda d: [b for b in d.find_elements(By.XPATH, add) if b.text == "Add 3 projects"])
    except TimeoutException:
        raise AssertionError("the dropped folder never offered its three recordings: "
                             f"{page_text(driver)[:600]!r}") from None
    laid_out = driver.execute_script(BUTTONS_AT)
    said = ("1 file skipped: not audio, video or documents. "
            "1 folder inside was not opened: drop it on its own.")
    WebDriverWait(driver, WAIT).until(lambda d: said in page_text(d),
                                      f"the drop never said what it skipped: {said!r}")
    check("Report this" not in page_text(driver), "a skipped file is nothing to report")
    check_buttons_stay(driver, laid_out)
    click(driver, "//*[@role='dialog']//button[normalize-space()='Cancel']",
          "the Transcribe dialog had no Cancel")
    WebDriverWait(driver, WAIT).until(lambda d: not d.find_elements(By.XPATH, add),
                                      "the Transcribe dialog never closed")


REFUSALS = {
    "huge2g.txt": "huge2g.txt is larger than 256 MB, the most a document can be. Split it into "
                  "smaller files and import those.",
    "long.docx": "A part of this Word document (word/document.xml) is larger than 64 MB, the most "
                 "one part can be. Split it into smaller documents and import those.",
}
ROW_FAILURE = """
const row = document.querySelector(`tr[data-job-id="${arguments[0]}"]`);
if (!row) return null;
const failure = row.querySelector(".text-red-700");
return failure && { text: failure.innerText,
                    buttons: [...failure.querySelectorAll("button, a, summary")]
                      .map((b) => b.textContent.trim()) };
"""


def make_oversized(root):
    """A 2.1 GB text that takes no disk space, and a small Word file with 100 MB of text."""
    huge = os.path.join(root, "recordings", "huge2g.txt")
    with open(huge, "wb") as f:
        f.truncate(2_100_000_000)
    docx = os.path.join(root, "recordings", "long.docx")
    body = ('<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
            "<w:body><w:p><w:r><w:t>" + "Harbour survey notes. " * 4_800_000
            + "</w:t></w:r></w:p></w:body></w:document>")
    with zipfile.ZipFile(docx, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<Types xmlns="http://schemas.openxmlformats.org/'
                   'package/2006/content-types"/>')
        z.writestr("word/document.xml", body)
    return {"huge2g.txt": huge, "long.docx": docx}


def check_size_refusals(driver, context):
    """Documents beyond a limit are refused in plain words that say the limit and what to do,
    with no Retry that cannot help, no report for a limit and nothing behind Details."""
    for name, path in context["oversized"].items():
        drag_in(driver, context, path)
        try:
            WebDriverWait(driver, 2 * WAIT).until(
                lambda _: [r for r in job_rows(context, "jobs", ["status"], {"original_path": path})
                           if r[0] == "error"])
        except TimeoutException:
            raise AssertionError(f"the import of {name} never failed") from None
        job_id, code = job_rows(context, "jobs", ["id", "failure_code"],
                                {"original_path": path})[0]
        check(code == "too_large", f"{name} fails as a limit, not a fault: {code!r}")
        try:
            shown = WebDriverWait(driver, WAIT).until(
                lambda d: d.execute_script(ROW_FAILURE, job_id))
        except TimeoutException:
            raise AssertionError(f"the library row of {name} never showed its failure") from None
        check(shown["text"].strip() == REFUSALS[name] and shown["buttons"] == [],
              f"{name}: the row says the limit in plain words and offers nothing that cannot "
              f"help: {shown!r}")
    plain_texts.check_page(driver, "after the size refusals", own=list(REFUSALS))


def check_no_gpu_advice(driver):
    said = [e["payload"].get("message", "") for e in recorded(driver, "transcription-event")]
    check(not [m for m in said if "GPU" in m or "graphics card" in m]
          and "GPU" not in page_text(driver),
          "a build that runs on the processor says nothing of a GPU")


def check_parakeet_once_placed(driver, context):
    folder = os.path.join(context["env"]["XDG_DATA_HOME"], DATA, "models")
    listed = {m["spec"]["id"]: m for m in invoke(driver, "list_models")["value"]}
    parts = ["parakeet-orvex", "parakeet-orvex-encoder-data", "parakeet-orvex-decoder",
             "parakeet-orvex-tokenizer"]
    for model_id in parts:
        with open(os.path.join(folder, listed[model_id]["spec"]["filename"]), "wb") as f:
            f.write(b"placed by hand")
    speech = speech_models(driver)
    check(speech["engine"] == "parakeet" and speech["next_job_model"] == "parakeet-orvex",
          f"with Parakeet's files placed, new jobs run on Parakeet: {speech['engine']}")


def run_checks(driver, context):
    WebDriverWait(driver, WAIT).until(lambda d: d.find_elements(By.XPATH, TOUR),
                                      "the first-run tour never opened")
    driver.execute_script(RECORD_EVENTS)
    check_engine_before_any_model(driver, context)
    offered = walk_tour_offline(driver)
    check_library_notice(driver, context, offered)
    download_from_notice(driver, context)
    check_dropped_recordings(driver, context)
    click(driver, "//header//button[normalize-space()='Library']", "the project had no way back")
    check_dropped_folder(driver, context)
    check_size_refusals(driver, context)
    check_no_gpu_advice(driver)
    check_parakeet_once_placed(driver, context)


def main():
    options = parse_options(__doc__, "--drag-source")
    drag_source = os.path.abspath(options.drag_source)

    def prepare(env):
        root = tempfile.mkdtemp(prefix="first-offline-",
                                dir=os.path.dirname(env["XDG_DATA_HOME"]))
        body = generate_whisper(root)
        digests = os.path.join(root, "model-digests.txt")
        with open(digests, "w") as f:
            f.write(f"whisper-small {len(body)} {hashlib.sha256(body).hexdigest()}\n")
        # The hub is stopped: its address is held, but nothing listens there until the test
        # brings it up. A port only looked up and let go could be taken in the meantime.
        hub_address = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        hub_address.bind(("127.0.0.1", 0))
        port = hub_address.getsockname()[1]
        env.update(TOLVANMERE_MODEL_BASE_URL=f"http://127.0.0.1:{port}",
                   TOLVANMERE_MODEL_DIGESTS=digests, TOLVANMERE_TOTAL_MEMORY_MIB=str(MEMORY_MIB))
        dialogue = make_dialogue(root)
        voice_note = os.path.join(root, "recordings", "voice note.opus")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", dialogue, "-c:a", "libopus",
                        "-b:a", "32k", voice_note], check=True)
        silence = make_silence(root)
        return {"hub_address": hub_address, "speech_body": body, "dialogue": dialogue,
                "silence": silence, "folder": make_folder(root, silence),
                "pictures": make_pictures(root), "voice_note": voice_note,
                "oversized": make_oversized(root), "drag_source": drag_source,
                "deadline": options.deadline}

    return run("e2e first run offline", options.binary, options.screenshot, run_checks,
               prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
