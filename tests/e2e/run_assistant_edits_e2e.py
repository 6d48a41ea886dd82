#!/usr/bin/python3
"""Assistant edits in the real window: a real `tolvanmere --mcp` process proposes corrections to
a seeded transcript through the running window's bridge; the transcript view marks the applied
and the waiting ones, and the user accepts one and rejects one from their popovers, undoes an
applied one and accepts the rest from the banner, each reaching the library file.

    /usr/bin/python3 run_assistant_edits_e2e.py --binary build/bin/tolvanmere \
        --seed build/bin/assistant_seed_library --screenshot out.png
"""
import json
import os
import re
import subprocess
import sys

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

# The page redraws while a wait looks at it: a node gone meanwhile is looked for again.
STALE = (StaleElementReferenceException,)

from harness import WAIT, check, parse_options, run, save_screenshot
import library_tables as tables
from run_app_e2e import click, job_rows, open_done_job
from run_assistants_e2e import mcp_calls
from run_editing_e2e import wait_for_page

JOB = "job-done"
DATA = "com.tolvanmere.offline"


def edit_rows(context):
    return job_rows(context, "assistant_edits", ["segment_id", "old_text", "new_text", "status"],
                    {"job_id": JOB}, "id")


def text_of(context, segment):
    return job_rows(context, "segments", ["text"], {"id": segment})[0][0]


def wait_rows(driver, context, expected, message):
    try:
        WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(lambda _: [r[3] for r in edit_rows(context)] == expected)
    except Exception:
        raise AssertionError(f"{message}; stored: {edit_rows(context)!r}") from None


def marks(driver, kind):
    return driver.find_elements(By.CSS_SELECTOR, f".transcript-ai-{kind}")


def mark_in(driver, segment, kind):
    return driver.find_element(By.CSS_SELECTOR, f"[data-segment-id='{segment}'] .transcript-ai-{kind}")


def resolve_in_popover(driver, segment, kind, button):
    click(driver, f"[data-segment-id='{segment}'] .transcript-ai-{kind}",
          f"the {kind} edit in segment {segment} could not be clicked", By.CSS_SELECTOR)
    click(driver, f"//*[@role='dialog']//button[normalize-space()='{button}']",
          f"the popover of the {kind} edit in segment {segment} offered no {button}")


def run_checks(driver, context):
    wait_for_page(driver)
    review = mcp_calls(context, [("review_transcript", {"job_id": JOB})])[1]
    check(not review[1], f"review_transcript answers: {review}")
    base = re.search(r"base_version: ([0-9a-f]{16})\.", review[0]).group(1)
    ids = [int(i) for i in re.findall(r"^\[(\d+)\] ", review[0], re.M)]
    first, second, third = ids[:3]
    edits = [
        {"segment_id": first, "w": 7, "old": "budgets", "new": "budget"},
        {"segment_id": first, "w": 9, "old": "plans.", "new": "Plans."},
        {"segment_id": second, "w": 7, "old": "budgets", "new": "budget"},
        {"segment_id": second, "w": 6, "old": "about", "new": "about all"},
        {"segment_id": third, "w": 9, "old": "plans.", "new": "Plans."},
    ]
    proposed = mcp_calls(context, [("propose_edits", {"job_id": JOB, "base_version": base,
                                                      "edits": edits})])[1]
    check(not proposed[1] and ": 2 applied, 3 waiting" in proposed[0],
          f"propose_edits applies two and holds three: {proposed}")

    open_done_job(driver, JOB, "the library never listed the job")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
        lambda d: len(marks(d, "applied")) == 2 and len(marks(d, "pending")) == 3,
        "the transcript never marked the two applied and three waiting edits")
    check(mark_in(driver, first, "pending").get_attribute("data-ai-new") == "Plans.",
          "a waiting edit shows the words it would write")
    banner = driver.find_element(By.XPATH, "//*[@role='region'][@aria-label='Assistant changes']")
    check("2 changes applied" in banner.text and "3 changes to review" in banner.text,
          f"the banner counts the open edits: {banner.text!r}")

    resolve_in_popover(driver, first, "pending", "Accept")
    wait_rows(driver, context, ["applied", "accepted", "applied", "pending", "pending"],
              "accepting from the popover")
    resolve_in_popover(driver, second, "pending", "Reject")
    wait_rows(driver, context, ["applied", "accepted", "applied", "rejected", "pending"],
              "rejecting from the popover")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(lambda d: len(marks(d, "pending")) == 1,
                                      "the settled edits kept their marks")
    resolve_in_popover(driver, second, "applied", "Undo")
    wait_rows(driver, context, ["applied", "accepted", "undone", "rejected", "pending"],
              "undoing from the popover")
    click(driver, "//*[@role='region'][@aria-label='Assistant changes']//button[normalize-space()="
                  "'Accept all']", "the banner offered no Accept all")
    wait_rows(driver, context, ["applied", "accepted", "undone", "rejected", "accepted"],
              "accepting all from the banner")
    check(text_of(context, first).endswith("about budget and Plans."),
          f"the accepted and applied edits are in the text: {text_of(context, first)!r}")
    check("about budgets and plans." in text_of(context, second),
          f"the undone edit and the rejected one left the words: {text_of(context, second)!r}")
    check(text_of(context, third).endswith("Plans."), "the edit accepted from the banner is in the text")
    WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(lambda d: len(marks(d, "pending")) == 0
                                      and len(marks(d, "applied")) == 1,
                                      "the marks never followed the resolutions")
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__, "--seed")

    def prepare(env):
        seeded = subprocess.run([options.seed, "12"], env=env, capture_output=True, text=True)
        check(seeded.returncode == 0, f"library seeded: {seeded.stderr}")
        data = os.path.join(env["XDG_DATA_HOME"], DATA)
        library = tables.connect(os.path.join(data, "library.sqlite3"))
        with library:
            tables.update(library, "jobs", {"model_id": "parakeet-tdt-0.6b-v2"}, {"id": JOB})
        library.close()
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"assistant_access": {"enabled": True, "folder_ids": ["f-shared"],
                                            "edit_profile": "clean"}}, f)
        return {}

    return run("e2e assistant edits", options.binary, options.screenshot, run_checks,
               prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
