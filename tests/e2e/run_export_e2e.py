#!/usr/bin/python3
"""Exports a finished transcript from the real application window: the Export menu offers the
formats of a recording; a Word export keeps the save dialog's suggestion, which starts in the
user's Documents folder and drops the media extension of the project's name; the Export options
dialog exports a PDF to the place typed into the real save dialog, and the file reads back; each
export is confirmed with "Show in folder", which hands the folder to the desktop, as "View
original in folder" does for the recording. Driven like run_editing_e2e.py (see harness.py).

    /usr/bin/python3 run_export_e2e.py --binary build/bin/tolvanmere \
        --answer-dialog build/bin/answer_save_dialog --screenshot out.png
"""
import os
import subprocess
import urllib.parse
import sys
import tempfile

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from harness import WAIT, check, parse_options, read_clipboard, run, same_profile, save_screenshot
import library_tables as tables
from run_app_e2e import click
from run_editing_e2e import (SEGMENTS, JOB_ID, JOB_NAME, data_dir, make_recording, open_job,
                             seed_library, wait_for_page)

DONE_TOAST = "//*[@data-export-done]"

RECORDING_FORMATS = ["Word (.docx)", "Plain text (.txt)", "PDF (.pdf)",
                     "Qualitative analysis (MaxQDA / NVivo / ATLAS.ti)…", "CSV (.csv)",
                     "JSON (.json)", "SubRip (.srt)", "WebVTT (.vtt)",
                     "Tolvanmere bundle (.tolvanmere)…", "Export options…",
                     "View original in folder"]
OPTIONS_DIALOG = "//*[@role='dialog'][.//h2[normalize-space()='Export options']]"


def menu_items(driver):
    return [e.text.strip() for e in driver.find_elements(By.CSS_SELECTOR, "[role=menuitem]")]


def save_through_dialog(context, title, target):
    """Answers the save dialog whose title matches `title` with the path `target`."""
    os.makedirs(os.path.dirname(target))
    answered = subprocess.run([context["answer_dialog"], title, target],
                              env=context["env"], timeout=WAIT, check=False)
    check(answered.returncode == 0, "the save dialog opened and took the typed path")


def folder_handler(env, root):
    """The desktop's program for folders in this session: it notes each folder it is asked to
    show, so the test sees what the window hands to the file manager."""
    opened = os.path.join(root, "folders-opened.txt")
    program = os.path.join(root, "note_folder.py")
    with open(program, "w") as f:
        f.write("import sys\nwith open(sys.argv[1], 'a') as f:\n    f.write(sys.argv[2] + '\\n')\n")
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "note-folder.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Note folder\n"
                f"Exec=/usr/bin/python3 {program} {opened} %u\nMimeType=inode/directory;\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\ninode/directory=note-folder.desktop\n")
    return opened


def folders_opened(context):
    """The folders handed to the desktop, as paths (the desktop may pass a path or a file URI)."""
    try:
        with open(context["opened"]) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return []
    return [urllib.parse.unquote(line[len("file://"):]) if line.startswith("file://") else line
            for line in lines if line]


def open_export_menu(driver):
    click(driver, "//header//button[normalize-space()='Export']", "the project page has no Export")
    WebDriverWait(driver, WAIT).until(lambda d: len(menu_items(d)) > 3, "the menu never opened")


def confirm_and_show(driver, context, target):
    """The finished export says so; "Show in folder" hands the file's folder to the desktop."""
    line = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, f"{DONE_TOAST}/div[1]"),
        "no confirmation of the finished export")
    check(line.text == f"Exported {os.path.basename(target)}",
          f"the confirmation names the written file: {line.text!r}")
    seen = len(folders_opened(context))
    click(driver, f"{DONE_TOAST}//button[normalize-space()='Show in folder']", "no Show in folder")
    WebDriverWait(driver, WAIT).until(
        lambda _: folders_opened(context)[seen:] == [os.path.dirname(target)],
        "Show in folder never handed the export's folder to the desktop")
    WebDriverWait(driver, WAIT).until(lambda d: not d.find_elements(By.XPATH, DONE_TOAST),
                                      "the confirmation stayed after Show in folder")


def export_word_to_documents(driver, context):
    """A Word export that keeps what the save dialog suggests: the name without ".wav", in the
    user's Documents folder (not the folder the program was started from)."""
    open_export_menu(driver)
    click(driver, "//*[@role='menuitem'][normalize-space()='Word (.docx)']", "no Word entry")
    answered = subprocess.run([context["answer_dialog"], "^Export Word", ""],
                              env=context["env"], timeout=WAIT, check=False)
    check(answered.returncode == 0, "the save dialog took its own suggestion")
    target = os.path.join(context["documents"], f"{JOB_NAME}.docx")
    WebDriverWait(driver, WAIT).until(lambda _: os.path.exists(target),
                                      f"the Word file never reached {target}: "
                                      f"{os.listdir(context['documents'])}")
    check(True, "the save dialog starts in Documents and suggests the name without .wav")
    confirm_and_show(driver, context, target)


def view_original(driver, context):
    open_export_menu(driver)
    click(driver, "//*[@role='menuitem'][normalize-space()='View original in folder']",
          "no View original in folder")
    WebDriverWait(driver, WAIT).until(
        lambda _: folders_opened(context)[-1:] == [os.path.dirname(context["recording"])],
        "View original in folder never showed the recording's folder")
    check(True, "View original in folder shows the recording's folder")


def export_pdf(driver, context):
    open_export_menu(driver)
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
    confirm_and_show(driver, context, target)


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
    # Named as an imported file is: after the recording, extension and all.
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    with library:
        tables.update(library, "jobs", {"name": f"{JOB_NAME}.wav"}, {"id": JOB_ID})
    library.close()
    driver.refresh()
    wait_for_page(driver)
    open_job(driver, context)
    export_word_to_documents(driver, context)
    export_pdf(driver, context)
    view_original(driver, context)
    copy_to_clipboard(driver, context)
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__, "--answer-dialog")
    with tempfile.TemporaryDirectory(prefix="tolvanmere-export-") as profile:
        recording = make_recording(profile)
        base = same_profile(profile, {"recording": recording, "kept": {}}, sound=True)

        def prepare(env):
            context = base(env)
            context["answer_dialog"] = os.path.abspath(options.answer_dialog)
            context["documents"] = os.path.join(env["HOME"], "Documents")
            os.makedirs(context["documents"])
            with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
                f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
            context["opened"] = folder_handler(env, profile)
            return context
        return run("e2e export", options.binary, options.screenshot, run_export, prepare=prepare,
                   deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
