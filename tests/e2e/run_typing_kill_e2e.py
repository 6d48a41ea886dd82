#!/usr/bin/python3
"""Typing that never pauses, killed: a meeting's raw notes and a transcript paragraph are typed
into in the real window at 5 and at 12 keys a second, and the program is killed (kill -9) at a
random moment of the typing. After each restart the window and the library hold every key typed
up to at most one second before the kill, in order and nothing else; the next case then types on.
Driven like run_replace_kill_kinds_e2e.py.

    /usr/bin/python3 run_typing_kill_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import random
import signal
import sys
import tempfile
import time

from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import (app_process, check, keys, parse_options, run, same_profile, save_screenshot,
                     wait_until)
import library_tables as tables
from run_app_e2e import click, data_dir, job_rows, open_done_job
from run_editing_e2e import caret_point, wait_for_page

MEETING_ID = "5b7d0c1e-8a2f-4c3d-9e6b-1f2a3b4c5d6e"
TRANSCRIPT_ID = "8e2a4f6b-1c3d-4e5f-a6b7-c8d9e0f1a2b3"
PARAGRAPH = "The harbour board met on Monday and agreed the plan"
LOST_AT_MOST_S = 1.0
# What is typed, one key after another; the letters only, so that the stored text is the typed
# keys as they are, and how many of them landed is its length.
LETTERS = "abcdefghijklmnopqrstuvwxyz"
# (editor, keys a second), each twice; the kill comes 1.5 to 3.5 s into the typing.
CASES = [("notes", 5), ("transcript", 12), ("notes", 12), ("transcript", 5)] * 2
RAW_NOTES = "//aside[@aria-label='Notes']//*[@aria-label='Raw notes'][@role='textbox']"
SEGMENT = "[data-segment-id] [data-text]"


def seed(context):
    """A finished meeting without notes and a finished transcript of one paragraph."""
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=60)
    now = int(time.time() * 1000)
    with library:
        for job_id, name, origin in ((MEETING_ID, "Harbour board meeting", "meeting"),
                                     (TRANSCRIPT_ID, "Harbour board recording", "file")):
            tables.insert(library, "jobs", id=job_id, name=name, original_path="/nowhere/a.wav",
                          duration_seconds=60.0, language="en", diarization_enabled=0,
                          max_speakers=0, model_id="small", status="done", created_at=now,
                          updated_at=now, finished_at=now, origin=origin)
            tables.insert(library, "speakers", job_id=job_id, speaker_key="SPEAKER_00",
                          display_name="Speaker 1")
            tables.insert(library, "segments", job_id=job_id, position=0, start_seconds=0.0,
                          end_seconds=6.0, speaker_key="SPEAKER_00", text=PARAGRAPH,
                          words_json="[]")
    library.close()


def stored(context, kind):
    if kind == "notes":
        rows = job_rows(context, "meeting_notes", ["content_md"], {"job_id": MEETING_ID})
        return rows[0][0] if rows else ""
    return job_rows(context, "segments", ["text"], {"job_id": TRANSCRIPT_ID})[0][0]


def shown(driver, kind):
    if kind == "notes":
        return driver.find_element(By.XPATH, RAW_NOTES).text
    return driver.find_element(By.CSS_SELECTOR, SEGMENT).text


def open_editor(driver, kind):
    """The editor of the case shown, with what it holds."""
    job_id = MEETING_ID if kind == "notes" else TRANSCRIPT_ID
    open_done_job(driver, job_id, f"the library never listed the {kind} project as done")
    if kind == "notes":
        click(driver, "//header//button[normalize-space()='Notes']", "the meeting has no Notes")
        wait_until(driver, lambda d: d.find_elements(By.XPATH, RAW_NOTES),
                   "the notes panel never showed the raw notes editor")
    else:
        wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, SEGMENT),
                   "the transcript never showed its paragraph")
    return shown(driver, kind)


def caret_at_end(driver, kind, text):
    if kind == "notes":
        click(driver, RAW_NOTES, "the raw notes editor takes no click")
        keys(driver, Keys.CONTROL, Keys.END, Keys.CONTROL)
        return
    x, y = caret_point(driver, int(driver.find_element(
        By.CSS_SELECTOR, "[data-segment-id]").get_attribute("data-segment-id")), len(text),
        "after")
    actions = ActionBuilder(driver)
    actions.pointer_action.move_to_location(x, y).click()
    actions.perform()
    keys(driver, Keys.END)


def type_and_kill(driver, context, rng):
    """Types the case's keys at its rate and kills the program at a random moment of it."""
    kept = context["kept"]
    kind, rate = CASES[kept["case"]]
    before = open_editor(driver, kind)
    base = stored(context, kind)
    check(before == base.strip(), f"the {kind} editor shows what the library holds: {before!r}")
    caret_at_end(driver, kind, before)
    typing_s = rng.uniform(1.5, 3.5)
    typed, sent = "", []
    start = time.monotonic()
    while time.monotonic() - start < typing_s:
        key = LETTERS[len(typed) % len(LETTERS)]
        keys(driver, key)
        typed += key
        sent.append(time.monotonic())
        next_at = start + len(typed) / rate
        time.sleep(max(0.0, next_at - time.monotonic()))
    # A moment between two keys.
    time.sleep(rng.uniform(0, 1 / rate))
    killed = time.monotonic()
    os.kill(app_process(context), signal.SIGKILL)
    kept["last"] = {"kind": kind, "rate": rate, "base": base, "typed": typed,
                    "ago": [killed - t for t in sent]}


def check_last(driver, context):
    """After the restart: the killed case's keys are stored and shown up to a second before the
    kill, in order, and nothing else is."""
    last = context["kept"]["last"]
    kind, base, typed, ago = last["kind"], last["base"], last["typed"], last["ago"]
    text = stored(context, kind)
    check(text.startswith(base) and typed.startswith(text[len(base):]),
          f"the {kind} holds what it held and a head of the keys typed: {text[-60:]!r}")
    landed = len(text) - len(base)
    lost_s = ago[landed] if landed < len(typed) else 0.0
    print(f"  {kind} at {last['rate']} keys a second: {landed} of {len(typed)} keys stored, "
          f"the first lost one shown {lost_s:.2f} s before the kill", flush=True)
    check(lost_s <= LOST_AT_MOST_S,
          f"the {kind} typed at {last['rate']} keys a second lost at most {LOST_AT_MOST_S} s "
          f"(lost {len(typed) - landed} keys, the first shown {lost_s:.2f} s before the kill)")
    wait_until(driver, lambda d: open_editor(d, kind) == text.strip(),
               f"after the restart the {kind} editor shows what the library holds")
    click(driver, "//header//button[normalize-space()='Library']", "no way back to the library")


def first_run(driver, context):
    wait_for_page(driver)
    seed(context)
    driver.refresh()
    wait_for_page(driver)
    type_and_kill(driver, context, context["kept"]["rng"])


def next_run(driver, context):
    wait_for_page(driver)
    kept = context["kept"]
    check_last(driver, context)
    kept["case"] += 1
    if kept["case"] < len(CASES):
        type_and_kill(driver, context, kept["rng"])
    else:
        save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    stem = os.path.splitext(os.path.abspath(options.screenshot))[0]
    seed_value = int(os.environ.get("TYPING_KILL_SEED", time.time_ns() % 1_000_000))
    print(f"random moments from seed {seed_value} (TYPING_KILL_SEED)", flush=True)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-typing-kill-") as profile:
        kept = {"case": 0, "rng": random.Random(seed_value)}
        prepare = same_profile(profile, {"kept": kept})
        status = run("e2e typing killed, case 1", options.binary, f"{stem}_1.png", first_run,
                     prepare=prepare, deadline=options.deadline)
        for case in range(1, len(CASES) + 1):
            if status:
                break
            last = case == len(CASES)
            title = "the last case checked" if last else f"case {case + 1}"
            status = run(f"e2e typing after the restart, {title}", options.binary,
                         options.screenshot if last else f"{stem}_{case + 1}.png", next_run,
                         prepare=prepare, deadline=options.deadline)
        return status


if __name__ == "__main__":
    sys.exit(main())
