#!/usr/bin/python3
"""Moves projects between two homes through a bundle in the real application window. In the
first home a long recording's export is started from its row's Export menu, shows its progress
and is cancelled, leaving no file behind; then two projects chosen in the library are exported
into one bundle with the preview of their media and the real save dialog. A second home started
with the bundle shows the import dialog's inspection of both projects, imports them with their
media, and each project opens and plays. Driven like run_export_e2e.py (see harness.py).

    /usr/bin/python3 run_bundle_e2e.py --binary build/bin/tolvanmere \
        --answer-dialog build/bin/answer_save_dialog --screenshot out.png
"""
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import (WAIT, check, check_private_files, parse_options, run, same_profile,
                     save_screenshot)
import library_tables as tables
from run_app_e2e import MEDIA_STATE, RECORD_MEDIA, click, data_dir
from run_editing_e2e import JOB_ID, JOB_NAME, make_recording, seed_library, wait_for_page

EXPORT_DIALOG = "//*[@role='dialog'][.//h2[normalize-space()='Export Tolvanmere bundle']]"
IMPORT_DIALOG = "//*[@role='dialog'][.//h2[normalize-space()='Import Tolvanmere bundle']]"
STALE = (StaleElementReferenceException,)

# The second project carried with the first, with a short recording of its own.
CALL_ID = "7c4f2a10-93d1-4b6e-a2f8-5e1d0c9b8a21"
CALL_NAME = "Planning call"
CALL_SECONDS = 4
CALL_SEGMENTS = ((0.0, 2.0, "We plan the launch for March."), (2.0, 4.0, "Agreed, March it is."))
# A project whose recording is long enough that its export can be cancelled while it runs: a
# WAV file of silence, most of it a hole in the file, so it takes almost no disk.
ARCHIVE_ID = "b2e8d4c6-1f3a-4c5d-9e7b-0a6f8c2d4e13"
ARCHIVE_NAME = "Archive recording"
ARCHIVE_BYTES = 3_000_000_000


def make_silence(folder):
    """A valid 16 kHz mono 16-bit WAV whose samples are all zero and never written."""
    path = os.path.join(folder, "archive.wav")
    header = b"RIFF" + struct.pack("<I", 36 + ARCHIVE_BYTES) + b"WAVE" + b"fmt " + \
        struct.pack("<IHHIIHH", 16, 1, 1, 16000, 32000, 2, 16) + b"data" + \
        struct.pack("<I", ARCHIVE_BYTES)
    with open(path, "wb") as out:
        out.write(header)
        out.truncate(len(header) + ARCHIVE_BYTES)
    return path


def seed_more(context):
    """The call and the archive beside the quarterly review, finished as the pipeline leaves
    them."""
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    jobs = ((CALL_ID, CALL_NAME, context["call"], CALL_SECONDS, CALL_SEGMENTS),
            (ARCHIVE_ID, ARCHIVE_NAME, context["archive"], ARCHIVE_BYTES // 32000,
             ((0.0, 5.0, "Nothing was said in the archive."),)))
    with library:
        for job_id, name, path, seconds, segments in jobs:
            tables.insert(library, "jobs", id=job_id, name=name, original_path=path,
                          duration_seconds=seconds, language="en", diarization_enabled=0,
                          max_speakers=0, model_id="small", status="done", created_at=now,
                          updated_at=now, finished_at=now)
            tables.insert(library, "speakers", job_id=job_id, speaker_key="SPEAKER_00",
                          display_name="Speaker 1")
            tables.insert_rows(
                library, "segments",
                ["job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text",
                 "words_json"],
                [(job_id, i, start, end, "SPEAKER_00", text, "")
                 for i, (start, end, text) in enumerate(segments)])
    library.close()


def dialog_text(driver, xpath):
    try:
        found = driver.find_elements(By.XPATH, xpath)
        return found[0].text if found else ""
    except StaleElementReferenceException:
        return ""


def wait_text(driver, xpath, condition, message, poll=0.5):
    try:
        return WebDriverWait(driver, WAIT, poll_frequency=poll, ignored_exceptions=STALE).until(
            lambda d: condition(dialog_text(d, xpath)))
    except TimeoutException:
        shown = dialog_text(driver, xpath)
        raise AssertionError(f"{message}; the dialog reads {shown!r}") from None


def choose_bundle_entry(driver, trigger, what):
    """Opens a menu and walks it by keyboard, as menus are meant to be walked: its second entry
    is Export, whose submenu holds the bundle entry."""
    click(driver, trigger, f"{what} has no menu")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//*[@role='menuitem'][normalize-space()='Export']"),
        f"{what}'s menu never offered Export")
    for key in (Keys.ARROW_DOWN, Keys.ARROW_DOWN, Keys.ARROW_RIGHT):
        ActionChains(driver).send_keys(key).perform()
    entry = WebDriverWait(driver, WAIT).until(
        lambda d: next((e for e in d.find_elements(
            By.XPATH, "//*[@role='menuitem'][normalize-space()='Tolvanmere bundle (.tolvanmere)…']")
            if e.is_displayed()), None),
        f"{what}'s Export menu never offered a bundle")
    driver.execute_script("arguments[0].focus();", entry)
    ActionChains(driver).send_keys(Keys.ENTER).perform()


def save_bundle(driver, context, target):
    click(driver, f"{EXPORT_DIALOG}//button[normalize-space()='Choose location…']",
          "no Choose location button")
    answered = subprocess.run([context["answer_dialog"], "^Save Vornik bundle", target],
                              env=context["env"], timeout=WAIT, check=False)
    check(answered.returncode == 0, "the save dialog opened and took the typed path")


def cancel_long_export(driver, context):
    choose_bundle_entry(
        driver, f"//tr[@data-job-id='{ARCHIVE_ID}']//button[@aria-label='Project actions']",
        "the archive's row")
    wait_text(driver, EXPORT_DIALOG, lambda t: "1 source file · about 3.0 GB" in t,
              "the export dialog never previewed the long recording")
    folder = os.path.dirname(context["cancelled"])
    save_bundle(driver, context, context["cancelled"])
    shown = wait_text(driver, EXPORT_DIALOG,
                      lambda t: re.search(r"Writing bundle… ([1-9]\d?)%", t),
                      "the export never showed its progress", poll=0.05)
    click(driver, f"{EXPORT_DIALOG}//button[normalize-space()='Cancel']",
          "a running export offers no Cancel")
    wait_text(driver, EXPORT_DIALOG,
              lambda t: "Nothing was written." in t and "Export cancelled" in t,
              "the cancelled export never said that nothing was written")
    left = os.listdir(folder)
    check(left == [], f"the export, cancelled after it showed {shown.group(0)}, leaves nothing "
          f"in its folder: {left!r}")
    click(driver, f"{EXPORT_DIALOG}//button[normalize-space()='Done']", "no Done button")


def export_two(driver, context):
    for name in (JOB_NAME, CALL_NAME):
        click(driver, f"//*[@aria-label='Select {name}']", f"no selection box for {name}")
    choose_bundle_entry(driver, "//button[@title='Actions for the selection']", "the selection")
    media = os.path.getsize(context["recording"]) + os.path.getsize(context["call"])
    about = f"2 source files · about {round(media / 1000)} KB"
    text = wait_text(driver, EXPORT_DIALOG, lambda t: about in t and t,
                     f"the export dialog never previewed both recordings ({about})")
    check("Bundle layout" in text and "One bundle" in text,
          "two projects are offered one bundle or one file each")
    save_bundle(driver, context, context["bundle"])
    wait_text(driver, EXPORT_DIALOG, lambda t: "Wrote 1 bundle" in t,
              "the export never reported its bundle")
    with zipfile.ZipFile(context["bundle"]) as bundle:
        names = bundle.namelist()
        manifest = json.loads(bundle.read("manifest.json"))
    check(names[-1] == "manifest.json"
          and {f"projects/{JOB_ID}/project.json", f"projects/{CALL_ID}/project.json"} <= set(names)
          and not any(ARCHIVE_ID in n for n in names),
          f"the bundle holds both projects, not the archive, and its manifest last: {names!r}")
    sizes = {p["job_id"]: p["media"]["bytes"] for p in manifest["projects"]}
    check(sizes == {JOB_ID: os.path.getsize(context["recording"]),
                    CALL_ID: os.path.getsize(context["call"])},
          f"the bundle carries both whole recordings: {sizes!r}")
    save_screenshot(driver, context["screenshot"])
    click(driver, f"{EXPORT_DIALOG}//button[normalize-space()='Done']", "no Done button")


def export_bundles(driver, context):
    wait_for_page(driver)
    seed_library(context)
    seed_more(context)
    driver.refresh()
    wait_for_page(driver)
    WebDriverWait(driver, WAIT).until(
        lambda d: len(d.find_elements(By.CSS_SELECTOR, "tr[data-job-id][data-status=done]")) == 3,
        "the library never listed the three projects")
    cancel_long_export(driver, context)
    export_two(driver, context)
    check_private_files(context)


def open_and_play(driver, job_id, paragraphs):
    """Opens an imported project from the library, presses Play and watches its recording's
    time run, then goes back to the library."""
    driver.execute_script(RECORD_MEDIA)
    click(driver, f"//tr[@data-job-id='{job_id}'][@data-status='done']//td[5]",
          f"the library never listed the imported {job_id}")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: len(d.find_elements(By.CSS_SELECTOR, "[data-segment-id]")) == paragraphs,
        "the imported project never showed its paragraphs")
    click(driver, "//button[@aria-label='Play']", "the imported project has no player")
    try:
        WebDriverWait(driver, WAIT).until(
            lambda d: (d.execute_script(MEDIA_STATE) or {}).get("time", 0) > 0.5)
    except TimeoutException:
        raise AssertionError("the imported recording never played: "
                             + repr(driver.execute_script(MEDIA_STATE))) from None
    check(True, f"the imported project {job_id} opens and plays its recording")
    click(driver, "//button[@aria-label='Pause']", "the player offered no Pause button")
    click(driver, "//button[normalize-space()='Library']", "no way back to the library")


def import_bundle(driver, context):
    # The handed-over bundle's dialog opens over the first-run tour, which is closed afterwards.
    text = wait_text(driver, IMPORT_DIALOG, lambda t: "2 projects" in t and t,
                     "the handed-over bundle never opened the import dialog")
    check(JOB_NAME in text and CALL_NAME in text and ARCHIVE_NAME not in text,
          "the inspection lists both projects")
    check("5 segments" in text and "2 segments" in text,
          f"the inspection counts each project's segments: {text!r}")
    click(driver, f"{IMPORT_DIALOG}//button[normalize-space()='Import 2 projects']",
          "no Import button")
    wait_text(driver, IMPORT_DIALOG, lambda t: "2 imported" in t,
              "the import never reported both projects")
    click(driver, f"{IMPORT_DIALOG}//button[normalize-space()='Done']", "no Done button")
    wait_for_page(driver)
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    try:
        media = dict(tables.rows(library, "jobs", ["id", "original_path"]))
    finally:
        library.close()
    for job_id, source in ((JOB_ID, context["recording"]), (CALL_ID, context["call"])):
        with open(media[job_id], "rb") as restored, open(source, "rb") as original:
            check(os.path.realpath(media[job_id]) != os.path.realpath(source)
                  and restored.read() == original.read(),
                  f"{job_id}'s recording is restored into the second home byte for byte")
    open_and_play(driver, JOB_ID, 5)
    open_and_play(driver, CALL_ID, len(CALL_SEGMENTS))
    save_screenshot(driver, context["screenshot"])
    check_private_files(context)


def main():
    options = parse_options(__doc__, "--answer-dialog")
    out = os.path.dirname(os.path.abspath(options.screenshot))
    with tempfile.TemporaryDirectory(prefix="tolvanmere-bundle-") as folder:
        recording = make_recording(folder)
        files = {"call": make_recording(folder, "planning-call.wav", CALL_SECONDS, 330),
                 "archive": make_silence(folder),
                 "bundle": os.path.join(folder, "moved", "Two projects.tolvanmere"),
                 "cancelled": os.path.join(folder, "cancelled", "Archive.tolvanmere"),
                 "answer_dialog": os.path.abspath(options.answer_dialog)}
        for name in ("bundle", "cancelled"):
            os.makedirs(os.path.dirname(files[name]))

        def home(name):
            return same_profile(os.path.join(folder, name),
                                {"recording": recording, "kept": {}, **files}, sound=True)
        status = run("e2e bundle export", options.binary,
                     os.path.join(out, "bundle_export.png"), export_bundles, prepare=home("first"),
                     deadline=options.deadline)
        return status or run("e2e bundle import in a second home", options.binary,
                             options.screenshot, import_bundle, prepare=home("second"),
                             extra_args=(files["bundle"],), deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
