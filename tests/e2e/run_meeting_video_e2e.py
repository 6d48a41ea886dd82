#!/usr/bin/python3
"""A screen recording from the real Tolvanmere window, against a PulseAudio server of the test's
own and the test's X server: the Meeting view's "Record screen" switch makes Start record the
screen while espeak-ng speech plays into the microphone and the far side; Stop puts a meeting job
with the .mp4 in the library, no converter is left running, and the finished transcript plays the
video in the transcript view.

    /usr/bin/python3 run_meeting_video_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import subprocess
import sys
import time

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import (WAIT, app_process, check, invoke, live_children, parse_options, run,
                     save_screenshot, wait_for_app_page)
from run_app_e2e import MEDIA_STATE, RECORD_MEDIA, click, close_tour, job_rows
from run_meeting_e2e import prepare

MEETING = "//section[@aria-label='Meeting']"
VIDEO_STATE = """
const m = window.__media.filter((e) => e.tagName === "VIDEO").pop();
return m ? { src: m.src, time: m.currentTime, ready: m.readyState, width: m.videoWidth,
             height: m.videoHeight, error: m.error ? m.error.code : null } : null;
"""


def converters(app, display):
    """The screen converters that the application under test started: other tests run the same
    program at the same time, each on its own display, and their converters are not ours."""
    found = []
    for pid in live_children(app):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
            name = stat[stat.find("(") + 1:stat.rfind(")")]
            if name != "ffmpeg":
                continue
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
            if b"x11grab" in argv and display.encode() in argv:
                found.append(pid)
        except OSError:
            continue
    return found


def ours(context):
    return converters(app_process(context), context["env"]["DISPLAY"])


def switch_on_screen_recording(driver):
    """The sidebar's Record starts an audio recording at once: discard it, then turn the switch
    on, which stores the recording format."""
    check_sidebar_says(driver, stored_format(driver) == "video")
    click(driver, SIDEBAR_RECORD, "the sidebar has no Record")
    click(driver, MEETING + "//button[normalize-space()='Discard']", "the view offers no Discard")
    click(driver, MEETING + "//button[normalize-space()='Discard']", "Discard was not confirmed")
    toggle = WebDriverWait(driver, WAIT).until(
        lambda d: next((e for e in d.find_elements(By.XPATH, MEETING + "//button[@role='switch']"
                                                   "[@aria-label='Record screen']")
                        if e.is_enabled()), None),
        "the Meeting view has no Record screen switch")
    # The first start chose the format from the free disk space: either may be on.
    if toggle.get_attribute("aria-checked") == "true":
        toggle.click()
        WebDriverWait(driver, WAIT).until(
            lambda _: toggle.get_attribute("aria-checked") == "false"
            and stored_format(driver) == "audio", "the switch did not turn screen recording off")
    toggle.click()
    WebDriverWait(driver, WAIT).until(
        lambda _: toggle.get_attribute("aria-checked") == "true"
        and stored_format(driver) == "video", "the switch did not turn screen recording on")
    check(True, "the Record screen switch sets the recording format")
    check_sidebar_says(driver, True)


SIDEBAR_RECORD = "//aside//button[starts-with(@aria-label,'Start a meeting recording')]"


def check_sidebar_says(driver, screen_on):
    """Before the sidebar's one-click start, it says whether the screen is recorded too."""
    want = ("Records your screen too." if screen_on else "Records sound only, not the screen.",
            "Start a meeting recording, " + ("with the screen" if screen_on else "sound only"))
    said = lambda d: (  # noqa: E731
        [e.text for e in d.find_elements(By.CSS_SELECTOR, "aside [data-screen-state]")][:1],
        [e.get_attribute("aria-label") for e in d.find_elements(By.XPATH, SIDEBAR_RECORD)][:1])
    try:
        WebDriverWait(driver, WAIT).until(lambda d: said(d) == ([want[0]], [want[1]]))
    except TimeoutException:
        raise AssertionError(f"the sidebar's Record says {said(driver)!r}, not {want!r}") from None


def stored_format(driver):
    return invoke(driver, "get_meeting_recording_format")["value"]["format"]


def record(driver, context):
    click(driver, MEETING + "//button[normalize-space()='Start recording']",
          "the view offers no Start recording")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, MEETING + "//button[normalize-space()='Stop']"),
        "Start never started a recording")
    running = WebDriverWait(driver, WAIT).until(lambda _: ours(context),
                                                "no converter records the screen")
    check(len(running) == 1, f"one converter records the screen: {running!r}")
    for device, path in (("micfeed", context["mic_speech"]), ("spk", context["far_speech"])):
        subprocess.run(["paplay", f"--device={device}", path], env=context["env"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    click(driver, MEETING + "//button[normalize-space()='Stop']", "the view offers no Stop")


def run_checks(driver, context):
    wait_for_app_page(driver)
    close_tour(driver)
    driver.execute_script(RECORD_MEDIA)
    switch_on_screen_recording(driver)
    record(driver, context)

    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "jobs", ["id"], {"origin": "meeting"}),
        "Stop never put a meeting job in the library")
    job_id, path = job_rows(context, "jobs", ["id", "original_path"], {"origin": "meeting"})[0]
    check(path.endswith("/recording.mp4"), f"the meeting job holds the screen recording: {path}")
    WebDriverWait(driver, WAIT).until(lambda _: not ours(context),
                                      "a converter outlived the recording")
    check(True, "no converter is left once the recording stopped")
    WebDriverWait(driver, 4 * WAIT).until(
        lambda _: job_rows(context, "jobs", ["status"], {"id": job_id})[0][0]
        in ("done", "error", "cancelled"), "the meeting job never ended")
    status = job_rows(context, "jobs", ["status", "error_message"], {"id": job_id})[0]
    check(status[0] == "done", f"the meeting job ends done: {status!r}")

    click(driver, "//button[normalize-space()='Open transcript']",
          "the Meeting view never offered the finished transcript")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[data-segment-id]"),
        "the transcript view never showed the recording's segments")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//*[@aria-label='Resize video pane']"),
        "the transcript view shows no video pane")
    click(driver, "//button[@aria-label='Play']", "the player offered no Play button")
    try:
        WebDriverWait(driver, WAIT).until(
            lambda d: (d.execute_script(VIDEO_STATE) or {}).get("time", 0) > 0.5)
    except TimeoutException:
        raise AssertionError("the video never played: " + repr(driver.execute_script(VIDEO_STATE))
                             + " " + repr(driver.execute_script(MEDIA_STATE))) from None
    shown = driver.execute_script(VIDEO_STATE)
    check(shown["width"] > 0 and shown["height"] > 0 and shown["src"],
          f"the transcript view plays the screen recording: {shown!r}")
    save_screenshot(driver, context["screenshot"])
    click(driver, "//button[@aria-label='Pause']", "the player offered no Pause button")


def main():
    options = parse_options(__doc__)

    def prepare_video(env):
        # Below 10 GiB free the program records meetings as audio; the machine that runs the
        # suite may be fuller than that, and the format rule has tests of its own.
        env["TOLVANMERE_VIDEO_MIN_FREE_BYTES"] = "0"
        context = prepare(env, options.binary)
        context["binary"] = options.binary
        return context

    return run("e2e meeting screen recording", options.binary, options.screenshot, run_checks,
               prepare=prepare_video, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
