#!/usr/bin/python3
"""A Replace All of 15,000 matches and a kill -9 of the program 300 ms after the frame that shows
it, in the real window: what the window showed as done is stored after the restart, the change is
stored whole or not at all, and the window then shows what the library holds. The window says it
is saving while the change is not yet stored, and stops saying so only once it is. Driven like
run_long_editing_e2e.py.

    /usr/bin/python3 run_replace_crash_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import signal
import sys
import tempfile
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import (FRAME_AFTER_CLICK, SAVING, WAIT, app_process, check, ctrl, find_counter,
                     open_by_enter, parse_options, run_starts, same_profile, save_screenshot,
                     wait_until)
import long_job
from run_app_e2e import click, data_dir, job_rows
from run_editing_e2e import wait_for_page
from run_long_editing_e2e import find

JOB_ID = "3c9e1f27-5d4a-4b6e-8f10-2a3b4c5d6e7f"
COUNT = 15000
REPLACEMENT = "forecast"
# Every paragraph speaks of the word once: Replace All changes all of them.
TEXTS = {i: f"Item p{i:05d}: the {long_job.WORD} for the harbour was agreed." for i in range(COUNT)}

def counts(context):
    texts = [t for (t,) in job_rows(context, "segments", ["text"], {"job_id": JOB_ID})]
    return (sum(t.count(long_job.WORD) for t in texts), sum(t.count(REPLACEMENT) for t in texts),
            len(texts))


def open_project(driver):
    open_by_enter(driver, JOB_ID, "the library never listed the job")
    wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-segment-id] [data-text]"),
               "the transcript never opened")


def replace_all(driver, query, replacement, matches):
    ctrl(driver, "f")
    find(driver, query)
    wait_until(driver, lambda d: find_counter(d) == f"1 of {matches}",
               f"the find bar never counted {matches} matches: {find_counter(driver)!r}")
    field = driver.find_element(By.XPATH, "//input[@aria-label='Replacement text']")
    field.clear()
    field.send_keys(replacement)
    driver.execute_script(FRAME_AFTER_CLICK)
    click(driver, "//button[normalize-space()='Replace All']", "no Replace All")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.execute_script("return window.__replace.frame;"),
        "Replace All never changed the transcript")


def first_run(driver, context):
    wait_for_page(driver)
    long_job.seed_job(os.path.join(data_dir(context), "library.sqlite3"), JOB_ID,
                      "Harbour board, all year", count=COUNT, seconds=COUNT * 2.4, texts=TEXTS)
    driver.refresh()
    wait_for_page(driver)
    open_project(driver)
    replace_all(driver, long_job.WORD, REPLACEMENT, COUNT)
    saving_at_frame = driver.execute_script("return window.__replace.savingAtFrame;")
    time.sleep(0.3)
    # The window's word just before the kill: saving, or done.
    saving = driver.execute_script(SAVING)
    os.kill(app_process(context), signal.SIGKILL)
    old, new, rows = counts(context)
    print(f"  at the kill: saving shown at the frame {saving_at_frame}, 300 ms later {saving}; "
          f"stored {new} of {COUNT}", flush=True)
    check(rows == COUNT and (old, new) in ((COUNT, 0), (0, COUNT)),
          f"the killed Replace All is stored whole or not at all ({old} old, {new} new)")
    check(saving or new == COUNT,
          "what the window showed as done when the program died is stored "
          f"({new} of {COUNT} stored, the window said saving: {saving})")
    check(saving_at_frame or new == COUNT,
          "the frame that shows the replacements says they are saving until they are stored")
    context["kept"]["stored"] = new == COUNT


def second_run(driver, context):
    wait_for_page(driver)
    old, new, _ = counts(context)
    open_project(driver)
    ctrl(driver, "f")
    for word, stored in ((long_job.WORD, old), (REPLACEMENT, new)):
        find(driver, word)
        shown = f"1 of {stored}" if stored else "No results"
        wait_until(driver, lambda d: find_counter(d) == shown,
                   f"after the restart the window shows {find_counter(driver)!r} of {word!r}, the "
                   f"library holds {stored}")
    check(True, "after the restart the window shows what the library holds")

    # Replaced again, the notice goes only once every paragraph is stored.
    query, replacement = (REPLACEMENT, "outlook") if new else (long_job.WORD, "outlook")
    replace_all(driver, query, replacement, COUNT)
    WebDriverWait(driver, WAIT * 3).until(lambda d: not d.execute_script(SAVING),
                                          "the window never stopped saying it was saving")
    stored = sum(t.count(replacement) for (t,) in job_rows(context, "segments", ["text"],
                                                             {"job_id": JOB_ID}))
    check(stored == COUNT,
          f"the window stops saying it is saving once all is stored ({stored} of {COUNT})")
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-replace-crash-") as profile:
        prepare = same_profile(profile, {"kept": {}})
        return run_starts(options.binary, [
            ("e2e Replace All killed", os.path.join(out, "replace_crash_before_kill.png"),
             first_run, prepare),
            ("e2e Replace All after the restart", options.screenshot, second_run, prepare),
        ], options.deadline, screen="1366x768")


if __name__ == "__main__":
    sys.exit(main())
