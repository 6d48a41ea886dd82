#!/usr/bin/python3
"""A long, mostly silent recording runs through the real pipeline in the real window: once its
first window of speech is recognised, its row in the library says how long is left, and the time
left follows the speech, not the length of the recording. The projects added behind it wait in
the queue: their rows say so in words, and "Remove from queue" takes only the one it is asked of
off the queue.

    /usr/bin/python3 run_time_left_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import re
import subprocess
import sys
import tempfile

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import WAIT, check, invoke, parse_options, run, save_screenshot, wait_for_app_page
from run_app_e2e import (DIALOGUE, RECORD_EVENTS, USER_JOBS, WATCH_RUNNING_ROWS, close_tour,
                         install_speech_models, job_rows, recorded, row_menu)

# Sixteen spoken lines with 40 s of silence after each: about 11 minutes, a tenth of it speech.
BURSTS = 16
SILENCE_S = 40
TIME_LEFT = re.compile(r"about (\d+s|\d+ min|\d+ h( \d+ min)?) left")


def make_recording(root):
    folder = os.path.join(root, "recordings")
    os.makedirs(folder)
    parts = []
    for i in range(BURSTS):
        voice, pitch, text = DIALOGUE[i % len(DIALOGUE)]
        raw, part = os.path.join(folder, f"raw{i}.wav"), os.path.join(folder, f"part{i}.wav")
        subprocess.run(["espeak-ng", "-v", voice, "-p", str(pitch), "-s", "150", "-w", raw, text],
                       check=True)
        subprocess.run(["sox", raw, "-r", "16000", "-c", "1", "-b", "16", part, "pad", "1",
                        str(SILENCE_S)], check=True)
        os.remove(raw)
        parts.append(part)
    out = os.path.join(folder, "long-quiet-meeting.wav")
    subprocess.run(["sox", *parts, out], check=True)
    for path in parts:
        os.remove(path)
    return out


def duration_of(path):
    said = subprocess.run(["soxi", "-D", path], check=True, capture_output=True, text=True)
    return float(said.stdout)


def status_words(driver, job_id):
    cells = driver.find_elements(By.XPATH, f"//tr[@data-job-id='{job_id}']/td[4]")
    return cells[0].text.strip() if cells else None


def check_queued_rows(driver, context, running_path):
    """Projects added while one runs wait: each row says so in words, not by its dot alone, and
    its menu's entry takes that one project, and no other, off the queue."""
    waiting = []
    for _ in range(3):
        reply = invoke(driver, "enqueue_job", {"request": {"path": running_path}})
        check(reply.get("ok"), f"a project is added behind the running one: {reply!r}")
        waiting.append(reply["value"]["job_id"])
    try:
        WebDriverWait(driver, WAIT).until(
            lambda d: all(status_words(d, job_id) == "Queued" for job_id in waiting))
    except TimeoutException:
        raise AssertionError("the waiting rows never said they were queued: "
                             + repr([status_words(driver, j) for j in waiting])) from None
    check(True, "a waiting row says it is queued in words")
    # The first-run tour may open over the library once the page has settled.
    if driver.find_elements(By.CSS_SELECTOR, "[data-onboarding-step]"):
        close_tour(driver)
    row_menu(driver, waiting[1], "Remove from queue")
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "jobs", ["status"], {"id": waiting[1]}) == [("cancelled",)],
        "Remove from queue never took the project off the queue")
    others = [job_rows(context, "jobs", ["status"], {"id": j})[0][0] for j in (waiting[0], waiting[2])]
    check(others == ["queued", "queued"],
          f"Remove from queue takes only its own project off the queue: the others are {others}")
    WebDriverWait(driver, WAIT).until(lambda d: status_words(d, waiting[1]) == "Cancelled",
                                      "the removed project's row never said it was cancelled")
    for job_id in (waiting[0], waiting[2]):
        invoke(driver, "cancel_job", {"jobId": job_id})


def checks(driver, context):
    wait_for_app_page(driver)
    if driver.find_elements(By.CSS_SELECTOR, "[data-onboarding-step]"):
        close_tour(driver)
    driver.execute_script(RECORD_EVENTS)
    driver.execute_script(WATCH_RUNNING_ROWS)
    recording = context["recording"]
    reply = invoke(driver, "enqueue_job", {"request": {"path": recording}})
    check(reply.get("ok"), f"the recording is enqueued: {reply!r}")
    check_queued_rows(driver, context, recording)
    where = {"id": reply["value"]["job_id"], **USER_JOBS}
    try:
        WebDriverWait(driver, 6 * WAIT).until(
            lambda _: (job_rows(context, "jobs", ["status"], where) or [("",)])[0][0]
            in ("done", "error", "cancelled"))
    except TimeoutException:
        raise AssertionError("the recording's job never ended: "
                             + repr(job_rows(context, "jobs", ["status"], where))) from None
    (job_id, status), = job_rows(context, "jobs", ["id", "status"], where)
    check(status == "done", f"the long recording's job ends done: {status}")

    progress = [e["payload"] for e in recorded(driver, "transcription-event")
                if e["payload"].get("event") == "progress"
                and e["payload"].get("job_id") == job_id]
    timed = [p for p in progress if "remaining_s" in p]
    check(timed, f"the run sent its time left: {progress[-3:]!r}")
    check(all(p.get("stage") != "vad" and p.get("stage") != "decode" for p in timed),
          "no time left before recognition has done a part")
    first = timed[0]
    check(first["stage"] in ("transcribe", "diarize") and first["remaining_s"] >= 0,
          f"the first time left comes with recognition's progress: {first!r}")
    transcribe = [p for p in progress if p.get("stage") == "transcribe"]
    check(any(0 < p["percent"] < 100 for p in transcribe),
          f"recognition reported parts before its end: {[p['percent'] for p in transcribe]!r}")

    shown = [row["text"] for row in driver.execute_script("return window.__runningRows;")
             if row["id"] == job_id]
    left = [text for text in shown if TIME_LEFT.search(text)]
    check(left, f"the running row showed the time left: {shown[-4:]!r}")
    check(not any(TIME_LEFT.search(text) and re.search(r"Detecting speech", text)
                  for text in shown),
          "the row shows no time left while speech is being detected")
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)

    def prepare(env):
        root = tempfile.mkdtemp(prefix="model-source-", dir=os.path.dirname(env["XDG_DATA_HOME"]))
        install_speech_models(env, root)
        recording = make_recording(root)
        check(duration_of(recording) > BURSTS * SILENCE_S, "the recording is mostly silence")
        return {"recording": recording}

    return run("e2e time left of a long job", options.binary, options.screenshot, checks,
               prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
