#!/usr/bin/python3
"""Imports that do not finish, in the real window: the program
killed (kill -9) part-way through a large text handed to it, started again on the same library,
shows the import as failed and holds none of its rows; Retry imports it whole, each paragraph once
(130,000 of them), and the project opens: its preview shows the first paragraph, its source
reaches the last with Ctrl+End, and a key typed there is stored.

With --full-disk (the run under tests/support/with_full_disk.sh) the library lies on a small disk
instead, and an import that fills it fails in plain words and gives its rows and their room back:
a smaller text then imports.

    /usr/bin/python3 run_import_faults_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import re
import signal
import sys
import tempfile
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import (app_process, check, ctrl, keys, parse_options, run, run_starts,
                     same_profile, save_screenshot, wait_until)
import library_tables as tables
from run_app_e2e import click, library, open_done_job, second_launch
from run_editing_e2e import wait_for_page
from run_long_editing_e2e import CARET_ROW

MARK = "zanzibarite"


def write_text(path, paragraphs):
    """Paragraphs of about 300 bytes, each with its own number and the word MARK once."""
    with open(path, "w", encoding="utf-8") as out:
        for i in range(paragraphs):
            text = f"Paragraph {i} names the {MARK} once"
            while len(text) < 300:
                text += " and goes on about the harbour"
            out.write(text + ".\n\n")


def document_job(context):
    db = library(context)
    try:
        found = tables.rows(db, "jobs", ["id", "status", "error_code"],
                            {"source_kind": "document"}, "created_at")
    finally:
        db.close()
    return found


def stored(context, job_id):
    db = library(context)
    try:
        return tables.count(db, "segments", {"job_id": job_id})
    finally:
        db.close()


def whole_once(context, job_id, paragraphs):
    """Whether the job's segments hold each paragraph exactly once, in order."""
    db = library(context)
    try:
        texts = [t for (t,) in tables.rows(db, "segments", ["text"], {"job_id": job_id},
                                           "position")]
    finally:
        db.close()
    numbers = [int(n) for t in texts for n in re.findall(r"Paragraph (\d+) names", t)]
    return numbers == list(range(paragraphs)) and sum(t.count(MARK) for t in texts) == paragraphs


def hand_over(context, path):
    """Hands the text to the running program as a second start does; the new job's id."""
    before = {row[0] for row in document_job(context)}
    check(second_launch(context, path, cwd=os.path.dirname(path)) == 0,
          "the second start handed the text over")
    wait_until(context["driver_session"],
               lambda _: [r for r in document_job(context) if r[0] not in before],
               "the handed-over text never became a job")
    return [r for r in document_job(context) if r[0] not in before][0][0]


def kill_part_way(driver, context):
    wait_for_page(driver)
    path = context["kept"]["text"]
    job_id = hand_over(context, path)
    wait_until(driver, lambda _: stored(context, job_id) >= 3000,
               "the import never stored its first batches")
    os.kill(app_process(context), signal.SIGKILL)
    left = stored(context, job_id)
    print(f"  at the kill: {left} rows of {context['kept']['paragraphs']} stored", flush=True)
    check(0 < left, "the kill fell part-way through the import")
    context["kept"]["job"] = job_id


def after_restart(driver, context):
    wait_for_page(driver)
    job_id = context["kept"]["job"]
    paragraphs = context["kept"]["paragraphs"]
    wait_until(driver, lambda _: stored(context, job_id) == 0,
               "the rows of the killed import stayed after the restart")
    (_, status, code), = [row for row in document_job(context) if row[0] == job_id]
    check(status == "error" and code == "interrupted",
          f"the killed import reads as failed ({status}, {code})")
    row = f"tr[data-job-id='{job_id}'][data-status=error]"
    wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, row),
               "the library never showed the killed import as failed")
    check(True, "after the restart the killed import is a failed project with no rows")

    click(driver, f"//tr[@data-job-id='{job_id}']//button[normalize-space()='Retry']",
          "the failed import offered no Retry")
    done = f"tr[data-job-id='{job_id}'][data-status=done]"
    deadline = time.monotonic() + 240
    while not driver.find_elements(By.CSS_SELECTOR, done) and time.monotonic() < deadline:
        time.sleep(0.5)
    check(driver.find_elements(By.CSS_SELECTOR, done), "Retry imported the text to its end")
    check(whole_once(context, job_id, paragraphs),
          "Retry started clean: every paragraph is stored once, in order")
    open_whole(driver, context, job_id, paragraphs)
    save_screenshot(driver, context["screenshot"])


def last_text(context, job_id):
    db = library(context)
    try:
        found = tables.rows(db, "segments", ["text"], {"job_id": job_id},
                            order_by="position DESC LIMIT 1")
    finally:
        db.close()
    return found[0][0] if found else None


def row_text(driver, index, inner=""):
    """The text of the drawn row at an index (of its part `inner`, a selector), or None."""
    return driver.execute_script(
        "return document.querySelector(`[data-index=\"${arguments[0]}\"] ${arguments[1]}`)"
        "?.textContent ?? null;", index, inner)


def open_whole(driver, context, job_id, paragraphs):
    """The imported project opens at its full length: the preview shows the first paragraph, the
    source editor the first and, after Ctrl+End, the last, where a typed key is stored."""
    open_done_job(driver, job_id, "the imported project was not listed as done")
    wait_until(driver, lambda d: (row_text(d, 0) or "").startswith("Paragraph 0 names"),
               "the preview of the imported project never showed its first paragraph")
    click(driver, "//button[normalize-space()='Edit source']", "the preview offered no Edit source")
    wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-index='0'] [data-text]"),
               "the source of the imported project never showed its first paragraph")
    drawn = len(driver.find_elements(By.CSS_SELECTOR, "[data-segment-id]"))
    check(0 < drawn < 1000, f"only the rows near the view are drawn ({drawn})")
    click(driver, "[data-index='0'] [data-text]", "the first paragraph took no click",
          By.CSS_SELECTOR)
    wait_until(driver, lambda d: d.execute_script(CARET_ROW) == 0,
               "a click on the first paragraph put no caret there")
    ctrl(driver, Keys.END)
    last = paragraphs - 1
    wait_until(driver, lambda d: d.execute_script(CARET_ROW) == last,
               f"Ctrl+End left the caret in row {driver.execute_script(CARET_ROW)}")
    check((row_text(driver, last, "[data-text]") or "").startswith(f"Paragraph {last} names"),
          "the last paragraph of the imported project is shown")
    before = last_text(context, job_id)
    keys(driver, "Q")
    wait_until(driver, lambda _: last_text(context, job_id) == before + "Q",
               f"a key typed at the end was never stored: {last_text(context, job_id)[-40:]!r}")
    check(True, f"the {paragraphs}-paragraph project opens, reaches its end and takes a key")


def full_disk(disk):
    def prepare(env):
        env["XDG_DATA_HOME"] = os.path.join(disk, "data")
        os.makedirs(env["XDG_DATA_HOME"], mode=0o700, exist_ok=True)
        return {}
    return prepare


def disk_fills(driver, context):
    wait_for_page(driver)
    big = os.path.join(context["root"], "board-minutes.txt")
    write_text(big, 130_000)
    job_id = hand_over(context, big)
    row = f"tr[data-job-id='{job_id}'][data-status=error]"
    deadline = time.monotonic() + 240
    while not driver.find_elements(By.CSS_SELECTOR, row) and time.monotonic() < deadline:
        time.sleep(0.5)
    check(driver.find_elements(By.CSS_SELECTOR, row), "the import that filled the disk failed")
    wait_until(driver, lambda _: stored(context, job_id) == 0,
               "the failed import kept its rows")
    shown = driver.find_element(By.CSS_SELECTOR, row).text
    check("full" in shown.lower() or "space" in shown.lower(),
          f"the failed row says the disk is full: {shown!r}")
    small = os.path.join(context["root"], "short-note.txt")
    write_text(small, 8_000)
    small_id = hand_over(context, small)
    done = f"tr[data-job-id='{small_id}'][data-status=done]"
    deadline = time.monotonic() + 120
    while not driver.find_elements(By.CSS_SELECTOR, done) and time.monotonic() < deadline:
        time.sleep(0.5)
    check(driver.find_elements(By.CSS_SELECTOR, done),
          "the room of the failed import's rows took the next import")
    save_screenshot(driver, context["screenshot"])


def main():
    on_full_disk = "--full-disk" in sys.argv
    if on_full_disk:
        sys.argv.remove("--full-disk")
    options = parse_options(__doc__)
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    stem = os.path.splitext(os.path.abspath(options.screenshot))[0]
    if on_full_disk:
        disk = os.environ.get("TOLVANMERE_FULL_DISK")
        if not disk:
            print("e2e full disk: skipped, run without a full disk")
            return 0
        return run("e2e import on a full disk", options.binary, options.screenshot, disk_fills,
                   prepare=full_disk(disk), deadline=options.deadline)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-import-kill-") as profile:
        paragraphs = 130_000
        text = os.path.join(profile, "harbour-archive.txt")
        write_text(text, paragraphs)
        kept = {"text": text, "paragraphs": paragraphs}
        prepare = same_profile(profile, {"kept": kept})
        return run_starts(options.binary, [
            ("e2e import killed", f"{stem}_killed.png", kill_part_way, prepare),
            ("e2e killed import after the restart", options.screenshot, after_restart, prepare),
        ], options.deadline)


if __name__ == "__main__":
    sys.exit(main())
