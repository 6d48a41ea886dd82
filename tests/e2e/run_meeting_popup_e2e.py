#!/usr/bin/python3
"""Meeting detection in the real window: a stand-in meeting application ("zoom", a titled window
that holds a record stream on the test's own sound server) is noticed by the running program,
the meeting pop-up page names it, its Record button starts a recording that Stop ends, and
closing the application withdraws the offer.

    /usr/bin/python3 run_meeting_popup_e2e.py --binary build/bin/tolvanmere \
        --fake-app build/bin/fake_meeting_app --screenshot out.png
"""
import os
import shutil
import subprocess
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import (APP_ORIGIN, WAIT, check, invoke, parse_options, run, save_screenshot,
                     start_sound_server, wait_for_app_page)
from run_app_e2e import click
from run_meeting_e2e import SOUND_SCRIPT

def prepare(env):
    start_sound_server(env, os.path.dirname(env["HOME"]), SOUND_SCRIPT)
    return {}


def start_fake_meeting(context, fake_app):
    folder = os.path.join(context["root"], "apps")
    os.makedirs(folder, exist_ok=True)
    zoom = os.path.join(folder, "zoom")
    shutil.copyfile(fake_app, zoom)
    os.chmod(zoom, 0o755)
    return subprocess.Popen([zoom, "--title", "Zoom", "--record"], env=context["env"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def popup_shows(driver, text):
    return driver.find_elements(By.XPATH, f"//div[normalize-space()='{text}']")


def run_checks(driver, context, fake_app):
    wait_for_app_page(driver)
    driver.get(f"{APP_ORIGIN}/index.html?view=meeting-popup")
    wait_for_app_page(driver)
    meeting = start_fake_meeting(context, fake_app)
    try:
        WebDriverWait(driver, WAIT).until(lambda d: popup_shows(d, "Zoom"),
                                          "the pop-up never named the running Zoom meeting")
        check(True, "the pop-up names the detected meeting")
        save_screenshot(driver, context["screenshot"])
        click(driver, "//button[normalize-space()='Record']", "the pop-up offers no Record")
        WebDriverWait(driver, WAIT).until(
            lambda d: (invoke(d, "get_active_recording").get("value") or None) is not None,
            "Record never started a recording")
        check(True, "the pop-up's Record starts a recording")
        click(driver, "//button[normalize-space()='Stop']", "the pop-up offers no Stop")
        WebDriverWait(driver, WAIT).until(
            lambda d: invoke(d, "get_active_recording").get("value") is None,
            "Stop never ended the recording")
        check(True, "the pop-up's Stop ends the recording")
    finally:
        meeting.kill()
        meeting.wait()
    WebDriverWait(driver, WAIT).until(lambda d: not popup_shows(d, "Zoom"),
                                      "closing the meeting never withdrew the offer")
    check(True, "closing the meeting withdraws the offer")


def main():
    options = parse_options(__doc__, "--fake-app")
    fake_app = os.path.abspath(options.fake_app)
    return run("e2e meeting pop-up", options.binary, options.screenshot,
               lambda driver, context: run_checks(driver, context, fake_app),
               prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
