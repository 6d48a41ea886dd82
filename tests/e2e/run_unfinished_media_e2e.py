#!/usr/bin/python3
"""Recordings that are not whole when they are added, in the real window:

- a WAV still being written, as a recorder writes it (a header with open sizes, 0xFFFFFFFF, and
  its samples appended in real time), added four seconds in and written on to fourteen: the
  project is read to its real end, fourteen seconds, and the window says it was still being
  written, also after a restart, the project keeping what happened;
- a 20-second WMA whose packets after its first second are broken: the job fails and the library
  says how much of the file could be decoded and that the rest could not be read, where a
  project of a second once stood as done; the same recording undamaged is transcribed whole.

    /usr/bin/python3 run_unfinished_media_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import random
import struct
import subprocess
import sys
import tempfile
import threading
import time

from selenium.webdriver.common.by import By

from harness import check, invoke, parse_options, run, save_screenshot, wait_for_app_page
from run_app_e2e import close_tour, install_speech_models, job_rows
from run_editing_e2e import wait_for_page

SECONDS = 20
RATE = 16000
ADDED_AT, WRITTEN_TO = 4, 14
SPEECH = "Good morning, the quarterly numbers are ready for the team."


def speech_samples(folder):
    """Mono 16-bit samples at 16 kHz of espeak-ng speaking, then silence, WRITTEN_TO s long."""
    raw = os.path.join(folder, "speech-raw.wav")
    subprocess.run(["espeak-ng", "-s", "150", "-w", raw, SPEECH], check=True)
    pcm = subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-i", raw,
                          "-af", f"apad=whole_dur={WRITTEN_TO}", "-t", str(WRITTEN_TO), "-ac", "1",
                          "-ar", str(RATE), "-f", "s16le", "-"],
                         check=True, stdout=subprocess.PIPE).stdout
    return raw, pcm


def open_wav_header():
    """A recorder's header before it knows the length: RIFF and data sizes 0xFFFFFFFF."""
    fmt = struct.pack("<HHIIHH", 1, 1, RATE, RATE * 2, 2, 16)
    return (b"RIFF" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + b"fmt " +
            struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", 0xFFFFFFFF))


class Recorder(threading.Thread):
    """Writes the samples to `path` as a recorder does, a quarter second at a time in real time,
    starting with the first ADDED_AT seconds already there."""

    def __init__(self, path, pcm):
        super().__init__(daemon=True)
        self.path, self.pcm = path, pcm
        with open(path, "wb") as out:
            out.write(open_wav_header() + pcm[:ADDED_AT * RATE * 2])

    def run(self):
        step = RATE * 2 // 4
        with open(self.path, "ab") as out:
            for at in range(ADDED_AT * RATE * 2, len(self.pcm), step):
                time.sleep(0.25)
                out.write(self.pcm[at:at + step])
                out.flush()


def make_recordings(root):
    folder = os.path.join(root, "recordings")
    os.makedirs(folder)
    raw, pcm = speech_samples(folder)
    intact = os.path.join(folder, "board-call.wma")
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-i", raw,
                    "-af", f"apad=whole_dur={SECONDS}", "-ac", "1", "-ar", str(RATE),
                    "-c:a", "wmav2", "-b:a", "64k", intact], check=True)
    data = bytearray(open(intact, "rb").read())
    noise = random.Random(7)
    for i in range(len(data) * 3 // 100 + 5000, len(data)):
        data[i] = noise.randrange(256)
    damaged = os.path.join(folder, "board-call-damaged.wma")
    with open(damaged, "wb") as out:
        out.write(data)
    return {"intact": intact, "damaged": damaged, "growing": os.path.join(folder, "live.wav"),
            "pcm": pcm}


def same_profile(profile, kept, first):
    """The same user's folders for every start, so the second start finds what the first left;
    the first start also places the models and makes the recordings."""
    def prepare(env):
        for name in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                     "XDG_STATE_HOME"):
            env[name] = os.path.join(profile, name.lower())
            os.makedirs(env[name], mode=0o700, exist_ok=True)
        if first:
            root = tempfile.mkdtemp(prefix="unfinished-", dir=profile)
            install_speech_models(env, root)
            kept["files"] = make_recordings(root)
        return {"files": kept["files"], "kept": kept}
    return prepare


def ended(context, job_id, seconds=240):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        rows = job_rows(context, "jobs", ["status", "failure_code", "error_message",
                                          "duration_seconds"], {"id": job_id})
        if rows and rows[0][0] in ("done", "error", "cancelled"):
            return rows[0]
        time.sleep(0.5)
    raise AssertionError(f"the job {job_id} never ended")


def enqueue(driver, path):
    reply = invoke(driver, "enqueue_job", {"request": {"path": path}})
    check(reply["ok"], f"{os.path.basename(path)} was taken: {reply}")
    return reply["value"]["job_id"]


def page_text(driver):
    return driver.execute_script("return document.body.innerText")


def growing(driver, context):
    files = context["files"]
    recorder = Recorder(files["growing"], files["pcm"])
    recorder.start()
    job_id = enqueue(driver, files["growing"])
    status, code, message, duration = ended(context, job_id)
    recorder.join()
    print(f"  growing WAV: {status}, {duration} s", flush=True)
    check(status == "done", f"the recording being written is transcribed ({status}, {message})")
    check(abs(duration - WRITTEN_TO) < 0.5,
          f"it is read to its real end: {duration} s of {WRITTEN_TO} s")
    deadline = time.monotonic() + 30
    while "still being written" not in page_text(driver) and time.monotonic() < deadline:
        time.sleep(0.25)
    check("still being written" in page_text(driver),
          "the window says the recording was still being written")
    context["kept"]["growing"] = job_id


def told_after_restart(driver, context):
    """The notice was the project's, not only the run's: a later start still shows it."""
    wait_for_page(driver)
    row = f"tr[data-job-id='{context['kept']['growing']}'][data-status=done]"
    deadline = time.monotonic() + 60
    while not driver.find_elements(By.CSS_SELECTOR, row) and time.monotonic() < deadline:
        time.sleep(0.5)
    check(driver.find_elements(By.CSS_SELECTOR, row), "the restarted library lists the recording")
    shown = driver.execute_script("return arguments[0].textContent",
                                  driver.find_element(By.CSS_SELECTOR, row))
    check("still being written" in shown and "transcribed once it stopped growing" in shown,
          f"after a restart the project still says it was read to its end: {shown!r}")
    save_screenshot(driver, context["screenshot"])


def damaged(driver, context):
    files = context["files"]
    jobs = {name: enqueue(driver, files[name]) for name in ("damaged", "intact")}
    status, code, message, _ = ended(context, jobs["damaged"])
    print(f"  damaged WMA: {status}, {code}, {message!r}", flush=True)
    check(status == "error" and code == "bad_media",
          f"the damaged recording is no finished project ({status}, {code})")
    check((message or "").startswith("Only 0:0") and "of 0:20 of this file could be decoded" in
          message, f"the failure says how much was read: {message!r}")
    row = f"tr[data-job-id='{jobs['damaged']}'][data-status=error]"
    deadline = time.monotonic() + 60
    while not driver.find_elements(By.CSS_SELECTOR, row) and time.monotonic() < deadline:
        time.sleep(0.5)
    shown = driver.execute_script("return arguments[0].textContent",
                                  driver.find_element(By.CSS_SELECTOR, row))
    check("of 0:20 of this file could be decoded" in shown and "could not be read" in shown,
          f"the library says how much was read and that the rest could not be: {shown!r}")
    status, code, message, duration = ended(context, jobs["intact"])
    check(status == "done", f"the intact recording is transcribed ({status}, {code}, {message})")
    check(abs(duration - SECONDS) < 1, f"the intact recording is read whole ({duration} s)")


def checks(driver, context):
    wait_for_app_page(driver)
    close_tour(driver)
    growing(driver, context)
    damaged(driver, context)
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    stem = os.path.splitext(os.path.abspath(options.screenshot))[0]
    with tempfile.TemporaryDirectory(prefix="tolvanmere-unfinished-") as profile:
        kept = {}
        status = run("e2e unfinished media", options.binary, f"{stem}_first.png", checks,
                     prepare=same_profile(profile, kept, True), deadline=options.deadline)
        return status or run("e2e unfinished media after a restart", options.binary,
                             options.screenshot, told_after_restart,
                             prepare=same_profile(profile, kept, False),
                             deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
