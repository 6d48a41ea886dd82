#!/usr/bin/python3
"""Recordings whose file names are not UTF-8 (Latin-1 names, as older machines and archives
write them), in the real window:

- "m\\xf8te.wav" handed over on the command line of a second launch, and
- "r\\xe5d \\xe6ble.wav" dropped on the library by another program,

each opens the Transcribe dialog under its readable name ("møte.wav", "råd æble.wav") and becomes
a transcribed project of that name, whose stored source path reads back as the file's own bytes;
the window lists them like any other, and the player plays one from its bytes. "Show in folder"
reads such a file's address back to its bytes, and a missing one is told by its readable name.

    /usr/bin/python3 run_latin1_names_e2e.py --binary build/bin/tolvanmere \\
        --drag-source build/tests/e2e/shell_drag_source --screenshot out.png
"""
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import WAIT, check, invoke, parse_options, run, save_screenshot, wait_for_app_page
from run_app_e2e import (MEDIA_STATE, RECORD_MEDIA, click, close_tour, install_speech_models,
                         job_rows, open_done_job, second_launch)
from run_documents_e2e import screen_point

SPEECH = "Good morning, the quarterly numbers are ready for the team."
HANDED_OVER = b"m\xf8te.wav"
DROPPED = b"r\xe5d \xe6ble.wav"
ADD = "//*[@role='dialog']//button[starts-with(normalize-space(), 'Add 1 ')]"


def make_recording(folder, name):
    """A few seconds of espeak-ng speaking, as a 16 kHz mono WAV under the bytes `name`."""
    raw = os.path.join(folder, "speech-raw.wav")
    if not os.path.exists(raw):
        subprocess.run(["espeak-ng", "-s", "150", "-w", raw, SPEECH], check=True)
    path = os.path.join(os.fsencode(folder), name)
    subprocess.run([b"ffmpeg", b"-hide_banner", b"-loglevel", b"error", b"-y", b"-i",
                    os.fsencode(raw), b"-ac", b"1", b"-ar", b"16000", path], check=True)
    return path


def prepare(env):
    root = tempfile.mkdtemp(prefix="latin1-", dir=os.path.dirname(env["XDG_DATA_HOME"]))
    install_speech_models(env, root)
    folder = os.path.join(root, "recordings")
    os.makedirs(folder)
    return {"files": {name: make_recording(folder, name) for name in (HANDED_OVER, DROPPED)},
            "folder": folder}


def shown_name(name):
    return name.decode("latin-1")


def stored_bytes(stored):
    """The bytes a stored source path stands for: the library's text columns hold a name that is
    no UTF-8 as a file:// address with its bytes escaped."""
    if stored.startswith("file:///"):
        return urllib.parse.unquote_to_bytes(stored[len("file://"):])
    return stored.encode()


def job_of(context, path):
    """The job whose stored source path stands for `path`'s bytes, as (id, name, status, error)."""
    rows = job_rows(context, "jobs", ["id", "original_path", "name", "status", "error_message"],
                    {"source_kind <>": "app_doc"})
    found = [row for row in rows if stored_bytes(row[1]) == path]
    return (found[0][0], found[0][2], found[0][3], found[0][4]) if found else None


def add_from_dialog(driver, name):
    """The Transcribe dialog lists the file under its readable name; "Add 1 …" queues it."""
    WebDriverWait(driver, WAIT).until(lambda d: d.find_elements(By.XPATH, ADD),
                                      f"{shown_name(name)!r} never opened the Transcribe dialog")
    dialog = driver.execute_script("return arguments[0].textContent",
                                   driver.find_element(By.XPATH, "//*[@role='dialog']"))
    check(shown_name(name) in dialog and "%" not in dialog,
          f"the dialog names the file readably ({shown_name(name)!r}): {dialog!r}")
    base = os.path.splitext(shown_name(name))[0]
    check(driver.find_elements(By.XPATH, f"//*[@role='dialog']//input[@aria-label='Rename {base}']"),
          f"the project's name is offered as {base!r}")
    click(driver, ADD, "the Transcribe dialog never offered to add the file")


def transcribed(driver, context, name):
    path = context["files"][name]
    deadline = time.monotonic() + 240
    job = None
    while time.monotonic() < deadline:
        job = job_of(context, path)
        if job and job[2] in ("done", "error", "cancelled"):
            break
        time.sleep(0.5)
    check(job is not None, f"{shown_name(name)!r} became a project under its own bytes")
    job_id, stored_name, status, error = job
    print(f"  {shown_name(name)}: {status}, named {stored_name!r}", flush=True)
    check(status == "done", f"{shown_name(name)!r} is transcribed ({status}, {error})")
    check(stored_name == shown_name(name), f"the project is named readably: {stored_name!r}")
    segments = job_rows(context, "segments", ["COUNT(*)"], {"job_id": job_id})[0][0]
    check(segments > 0, f"{shown_name(name)!r} has its transcript ({segments} segments)")
    row = f"tr[data-job-id='{job_id}'][data-status=done]"
    WebDriverWait(driver, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, row),
                                      f"the library never listed {shown_name(name)!r} as done")
    listed = driver.execute_script("return arguments[0].textContent",
                                   driver.find_element(By.CSS_SELECTOR, row))
    check(os.path.splitext(shown_name(name))[0] in listed and "\ufffd" not in listed,
          f"the library row shows the readable name: {listed!r}")
    return job_id


def plays(driver, job_id, name):
    """The opened project's player loads the recording from its own bytes."""
    driver.execute_script(RECORD_MEDIA)
    open_done_job(driver, job_id, f"{shown_name(name)!r} never opened")

    def loaded(d):
        state = d.execute_script(MEDIA_STATE)
        return state if state and (state["ready"] >= 1 or state["error"]) else None
    state = WebDriverWait(driver, WAIT).until(loaded, "the player never loaded the recording")
    check(state["error"] is None and state["ready"] >= 1,
          f"the player loads {shown_name(name)!r}: {state!r}")


def handed_over(driver, context):
    check(second_launch(context, context["files"][HANDED_OVER], cwd=context["folder"]) == 0,
          "a second launch hands the Latin-1 file over and ends")
    add_from_dialog(driver, HANDED_OVER)
    transcribed(driver, context, HANDED_OVER)


def dropped(driver, context):
    view = driver.find_element(By.XPATH, "//section[@aria-label='Library']")
    x, y = screen_point(driver, view)
    uri = "file://" + urllib.parse.quote(context["files"][DROPPED])
    subprocess.run([context["drag_source"], uri, str(x), str(y), "drop"], env=context["env"],
                   check=True, timeout=WAIT, stdout=subprocess.DEVNULL)
    add_from_dialog(driver, DROPPED)
    plays(driver, transcribed(driver, context, DROPPED), DROPPED)


def revealed(driver, context):
    """The window names a file that is no UTF-8 by its file address: "Show in folder" reads it back
    to the bytes (a file that is there would open its folder on this desktop), and the failure
    for one that is gone names it readably."""
    gone = os.path.join(os.path.dirname(context["files"][DROPPED]), b"v\xe6k.wav")
    reply = invoke(driver, "plugin:opener|reveal_item_in_dir",
                   {"paths": ["file://" + urllib.parse.quote(gone)]})
    check(not reply["ok"] and shown_name(gone) in reply["error"] and "\ufffd" not in reply["error"],
          f"a missing Latin-1 file is named readably ({reply})")


def checks(driver, context):
    wait_for_app_page(driver)
    close_tour(driver)
    handed_over(driver, context)
    dropped(driver, context)
    revealed(driver, context)
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__, "--drag-source")
    drag_source = os.path.abspath(options.drag_source)
    return run("e2e Latin-1 names", options.binary, options.screenshot, checks,
               prepare=lambda env: dict(prepare(env), drag_source=drag_source),
               deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
