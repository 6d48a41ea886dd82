#!/usr/bin/python3
"""A meeting prep in the real window keeps what was typed and asked for: agenda text with
asterisks and brackets comes back as typed after a reload; a link in the agenda opens only on a
Ctrl-click with the real X pointer, once; an agenda an assistant stored while the user's title
edit waited for its save survives that save; two documents dropped together on the term input
are both attached; a recording dropped on the files box is refused with one line and opens no
Transcribe dialog; a PDF dropped on the agenda is attached to the prep, not imported. Drops come
from another program (drag_source.cpp). Driven like run_meeting_prep_e2e.py (see harness.py).

    /usr/bin/python3 run_prep_edits_e2e.py --binary build/bin/tolvanmere \
        --drag-source build/tests/e2e/shell_drag_source --screenshot out.png
"""
import ctypes
import os
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import WAIT, check, invoke, parse_options, run, save_screenshot, screen_point
import library_tables as tables
from run_app_e2e import click, data_dir, job_rows
from run_documents_e2e import write_pdf
from run_editing_e2e import make_recording, wait_for_page
from run_transcript_drawing_e2e import fake_browser, opened_urls

TITLE = "Harbour board"
SECTION = "//section[@aria-label='Meeting prep']"
EDITOR = f"{SECTION}//*[@aria-label='Agenda and notes']"
TYPED = ["rate 2*3*4 per hour", "see [draft](v2) later"]
LINK = "https://harbour.example/plan"
ASSISTANT_AGENDA = "# Agenda\n- repairs on the eastern quay\n- berths for the ferries"


def prep_row(context, prep_id):
    return job_rows(context, "meeting_preps", ["title", "notes_md"], {"id": prep_id})[0]


def open_prep(driver):
    click(driver, f"//ul[@aria-label='Upcoming meetings']//button[contains(., '{TITLE}')]",
          "the upcoming list has no prep")
    return WebDriverWait(driver, WAIT).until(
        lambda d: next(iter(d.find_elements(By.XPATH, EDITOR)), None),
        "the prep offered no notes editor")


# --- the real X pointer and keyboard (XTest through libxdo) ----------------------------------

class Pointer:
    def __init__(self, display):
        self.xdo_lib = ctypes.CDLL("libxdo.so.3")
        lib = self.xdo_lib
        lib.xdo_new.restype = ctypes.c_void_p
        lib.xdo_new.argtypes = [ctypes.c_char_p]
        lib.xdo_move_mouse.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int]
        lib.xdo_click_window.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        for name in ("xdo_send_keysequence_window_down", "xdo_send_keysequence_window_up"):
            getattr(lib, name).argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p,
                                           ctypes.c_uint]
        lib.xdo_free.argtypes = [ctypes.c_void_p]
        self.xdo = lib.xdo_new(display.encode())
        if not self.xdo:
            raise AssertionError(f"no XTest connection to {display}")

    def click(self, x, y, ctrl=False):
        lib = self.xdo_lib
        lib.xdo_move_mouse(self.xdo, x, y, 0)
        time.sleep(0.2)
        if ctrl:
            lib.xdo_send_keysequence_window_down(self.xdo, 0, b"Control_L", 0)
            time.sleep(0.1)
        lib.xdo_click_window(self.xdo, 0, 1)
        if ctrl:
            time.sleep(0.1)
            lib.xdo_send_keysequence_window_up(self.xdo, 0, b"Control_L", 0)

    def close(self):
        self.xdo_lib.xdo_free(self.xdo)


def check_notes_round_trip(driver, context):
    box = open_prep(driver)
    box.click()
    for line in TYPED:
        box.send_keys(line + Keys.ENTER)
    box.send_keys(LINK + " ")
    WebDriverWait(driver, WAIT).until(
        lambda _: "later" in prep_row(context, context["prep_id"])[1]
        and LINK in prep_row(context, context["prep_id"])[1], "the typed agenda was never saved")
    driver.refresh()
    wait_for_page(driver)
    open_prep(driver)
    shown = driver.execute_script(
        "return [...document.querySelectorAll(arguments[0])].map((p) => ({ text: p.textContent,"
        " marked: p.querySelectorAll('em, strong, a').length }));",
        "[aria-label='Agenda and notes'] p")
    check(shown[:2] == [{"text": line, "marked": 0} for line in TYPED],
          f"the agenda comes back after a reload as it was typed: {shown!r} "
          f"(stored {prep_row(context, context['prep_id'])[1]!r})")


def check_link_clicks(driver, context):
    link = WebDriverWait(driver, WAIT).until(
        lambda d: next(iter(d.find_elements(By.XPATH, f"{EDITOR}//a[normalize-space()='{LINK}']")),
                       None), "the typed address never became a link")
    x, y = screen_point(driver, link)
    check(opened_urls(context) == [], f"nothing was opened before the clicks: {opened_urls(context)!r}")
    driver.execute_script("window.__ups = []; document.addEventListener('mouseup', (e) => "
                          "window.__ups.push([e.ctrlKey, e.metaKey, e.button]), true);")
    pointer = Pointer(context["env"]["DISPLAY"])
    try:
        pointer.click(x, y)
        time.sleep(3)
        check(opened_urls(context) == [], f"a plain click opens nothing: {opened_urls(context)!r} "
              f"(the page saw {driver.execute_script('return window.__ups')!r})")
        pointer.click(x, y, ctrl=True)
        WebDriverWait(driver, WAIT).until(lambda _: opened_urls(context),
                                          "a Ctrl-click never opened the link")
        time.sleep(3)
        check(opened_urls(context) == [LINK],
              f"a Ctrl-click opens the link once: {opened_urls(context)!r}")
    finally:
        pointer.close()


def check_assistant_agenda(driver, context):
    """An assistant stores a new agenda while the prep is open; the user then edits the title."""
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    with library:
        tables.update(library, "meeting_preps", {"notes_md": ASSISTANT_AGENDA},
                      {"id": context["prep_id"]})
    library.close()
    title = click(driver, f"{SECTION}//input[@aria-label='Meeting title']", "the prep has no title")
    title.send_keys(" review")
    WebDriverWait(driver, WAIT).until(
        lambda _: prep_row(context, context["prep_id"])[0] == TITLE + " review",
        "the edited title was never saved")
    time.sleep(1)
    stored = prep_row(context, context["prep_id"])[1]
    check(stored == ASSISTANT_AGENDA,
          f"the assistant's agenda survives the save of the user's title: {stored!r}")


def drop(driver, context, element, *paths):
    x, y = screen_point(driver, element)
    uris = " ".join("file://" + urllib.parse.quote(path) for path in paths)
    subprocess.run([context["drag_source"], uris, str(x), str(y), "drop"], env=context["env"],
                   check=True, timeout=WAIT, stdout=subprocess.DEVNULL)


def files_listed(driver):
    return [e.get_attribute("data-prep-file")
            for e in driver.find_elements(By.XPATH, f"{SECTION}//li[@data-prep-file]")]


def jobs_of(context, name):
    return job_rows(context, "jobs", ["id"], {"original_path LIKE": f"%/{name}"})


def check_term_input_drop(driver, context):
    terms = driver.find_element(By.XPATH, f"{SECTION}//section[@aria-label='Vocabulary']"
                                          "//input[@aria-label='Add terms']")
    drop(driver, context, terms, *context["agendas"])
    WebDriverWait(driver, WAIT).until(
        lambda d: sorted(files_listed(d)) == ["agenda-a.txt", "agenda-b.txt"],
        f"two documents dropped on the term input were not both attached: {files_listed(driver)!r}")
    check(True, "two documents dropped on the term input are both attached")


def check_media_drop(driver, context):
    box = driver.find_element(By.XPATH, f"{SECTION}//section[@aria-label='Files']"
                                        "//*[@title='PDF, Word, text, Markdown or subtitles']")
    drop(driver, context, box, context["recording"])
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, f"{SECTION}//*[contains(normalize-space(), "
                                            "'The prep takes documents only')]"),
        "a recording dropped on the files box was never refused with a line")
    time.sleep(2)
    dialogs = [e.text for e in driver.find_elements(By.XPATH, "//*[@role='dialog']")
               if e.is_displayed()]
    check(not dialogs and not jobs_of(context, "talk.wav"),
          f"the refused recording opens no dialog and adds no project: {dialogs!r}")


def check_pdf_drop(driver, context):
    drop(driver, context, driver.find_element(By.XPATH, EDITOR), context["pdf"])
    WebDriverWait(driver, WAIT).until(
        lambda d: "minutes.pdf" in files_listed(d),
        f"a PDF dropped on the agenda was never attached: {files_listed(driver)!r}")
    time.sleep(2)
    check(not jobs_of(context, "minutes.pdf"),
          "the PDF dropped on the agenda is the prep's, not a new library project")
    check(files_listed(driver).count("minutes.pdf") == 1, "the PDF is attached once")


def run_checks(driver, context):
    wait_for_page(driver)
    reply = invoke(driver, "save_meeting_prep", {"prep": {
        "title": TITLE, "planned_at": None, "notes_md": "", "language": None, "folder_id": None,
        "people": [], "vocabulary": []}})
    check(reply["ok"], f"a prep is made: {reply!r}")
    context["prep_id"] = reply["value"]["id"]
    driver.refresh()
    wait_for_page(driver)
    # Each check leaves the prep usable for the next, so one run reports every fault it finds.
    faults = []
    for step in (check_notes_round_trip, check_link_clicks, check_assistant_agenda,
                 check_term_input_drop, check_media_drop, check_pdf_drop):
        try:
            step(driver, context)
        except Exception as fault:  # noqa: BLE001 - reported together below
            print(f"FAILED: {step.__name__}: {fault}")
            faults.append(step.__name__)
    save_screenshot(driver, context["screenshot"])
    check(not faults, f"every check of the prep holds (failed: {faults})")


def main():
    options = parse_options(__doc__, "--drag-source")
    drag_source = os.path.abspath(options.drag_source)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-prep-edits-") as files:
        agendas = []
        for name, text in (("agenda-a.txt", "The Marrowick harbour survey and the quay repairs.\n"),
                           ("agenda-b.txt", "Vantongeren reports on the ferry berths.\n")):
            agendas.append(os.path.join(files, name))
            with open(agendas[-1], "w") as f:
                f.write(text)
        pdf = os.path.join(files, "minutes.pdf")
        write_pdf(pdf, [["Minutes of the Marrowick harbour board."]])
        recording = make_recording(files, "talk.wav", seconds=3)

        def prepare(env):
            root = os.path.dirname(env["XDG_DATA_HOME"])
            return {"drag_source": drag_source, "agendas": agendas, "pdf": pdf,
                    "recording": recording, "opened": fake_browser(env, root)}
        return run("e2e prep edits", options.binary, options.screenshot, run_checks,
                   prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
