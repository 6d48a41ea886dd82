#!/usr/bin/python3
"""Exports a finished transcript from the real application window: the Export menu offers the
formats of a recording, the Export options dialog exports a PDF to the place typed into the real
save dialog, and the file reads back. Driven like run_editing_e2e.py (see harness.py).

    /usr/bin/python3 run_export_e2e.py --binary build/bin/tolvanmere \
        --answer-dialog build/bin/answer_save_dialog --screenshot out.png
"""
import os
import subprocess
import sys
import tempfile

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from harness import WAIT, check, parse_options, read_clipboard, run, save_screenshot
from run_app_e2e import click
from run_editing_e2e import SEGMENTS, JOB_NAME, make_recording, open_job, same_profile, \
    seed_library, wait_for_page

RECORDING_FORMATS = ["Word (.docx)", "Plain text (.txt)", "PDF (.pdf)",
                     "Qualitative analysis (MaxQDA / NVivo / ATLAS.ti)…", "CSV (.csv)",
                     "JSON (.json)", "SubRip (.srt)", "WebVTT (.vtt)",
                     "Vornik bundle (.tolvanmere)…", "Export options…"]
OPTIONS_DIALOG = "//*[@role='dialog'][.//h2[normalize-space()='Export options']]"


def menu_items(driver):
    return [e.text.strip() for e in driver.find_elements(By.CSS_SELECTOR, "[role=menuitem]")]


def save_through_dialog(context, title, target):
    """Answers the save dialog whose title matches `title` with the path `target`."""
    os.makedirs(os.path.dirname(target))
    answered = subprocess.run([context["answer_dialog"], title, target],
                              env=context["env"], timeout=WAIT, check=False)
    check(answered.returncode == 0, "the save dialog opened and took the typed path")


def export_pdf(driver, context):
    click(driver, "//header//button[normalize-space()='Export']", "the project page has no Export")
    WebDriverWait(driver, WAIT).until(lambda d: len(menu_items(d)) > 3, "the menu never opened")
    items = menu_items(driver)
    check(items == ["Copy to clipboard"] + RECORDING_FORMATS,
          f"the Export menu offers a recording's formats: {items!r}")
    click(driver, "//*[@role='menuitem'][normalize-space()='Export options…']",
          "no Export options entry")
    format_list = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, f"{OPTIONS_DIALOG}//select"), "no options dialog")
    Select(format_list).select_by_visible_text("PDF (.pdf)")
    click(driver, f"{OPTIONS_DIALOG}//button[normalize-space()='Export']", "no Export button")
    target = os.path.join(context["root"], "exports here", "review.pdf")
    save_through_dialog(context, "^Export PDF", target)
    WebDriverWait(driver, WAIT).until(lambda d: os.path.exists(target),
                                      "the export never wrote the chosen file")
    text = subprocess.run(["pdftotext", "-enc", "UTF-8", target, "-"], capture_output=True,
                          text=True, check=True).stdout
    flat = " ".join(text.split())
    check(JOB_NAME in flat and all(s[3] in flat for s in SEGMENTS),
          f"the PDF reads back with the title and every paragraph: {flat[:300]!r}")
    check(all(not name.startswith(".tmp") for name in os.listdir(os.path.dirname(target))),
          "no temporary file is left beside the export")


def copy_to_clipboard(driver, context):
    """Export › Copy to clipboard puts the transcript's text on the display's clipboard."""
    click(driver, "//header//button[normalize-space()='Export']", "the project page has no Export")
    click(driver, "//*[@role='menuitem'][normalize-space()='Copy to clipboard']",
          "the Export menu offers no copy")
    label = WebDriverWait(driver, WAIT).until(
        lambda d: next((t for t in (e.text.strip() for e in d.find_elements(
            By.CSS_SELECTOR, "[role=menuitem]")) if t in ("Copied to clipboard", "Copy failed")),
            None), "the copy entry never said how it went")
    check(label == "Copied to clipboard", f"copying the transcript succeeds in the web view: {label}")
    copied = read_clipboard(context["env"])
    check(all(s[3] in copied for s in SEGMENTS),
          f"the clipboard holds every paragraph of the transcript: {copied[:300]!r}")
    driver.find_element(By.TAG_NAME, "body").send_keys(Keys.ESCAPE)


def run_export(driver, context):
    wait_for_page(driver)
    seed_library(context)
    driver.refresh()
    wait_for_page(driver)
    open_job(driver, context)
    export_pdf(driver, context)
    copy_to_clipboard(driver, context)
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__, "--answer-dialog")
    with tempfile.TemporaryDirectory(prefix="tolvanmere-export-") as profile:
        recording = make_recording(profile)
        base = same_profile(profile, recording, {})

        def prepare(env):
            context = base(env)
            context["answer_dialog"] = os.path.abspath(options.answer_dialog)
            return context
        return run("e2e export", options.binary, options.screenshot, run_export, prepare=prepare,
                   deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
