#!/usr/bin/python3
"""Prepares a meeting in the real application window and checks that it outlives a restart:
a prep with a title, three people pasted from the X clipboard as one list (one then removed by
its chip), a term typed into its term input, the language its notes look like, a folder, a
context note edited in its own editor, an attached document (picked in the real file chooser)
whose candidate terms are offered, a second document dropped onto its files box by another
program, and agenda notes typed in the block editor with a heading (made through the editor's
slash menu), a list and a link. After the restart the prep shows all of it
again, its Markdown is unchanged by the round trip through the editor, a finished meeting shows
its enhanced notes and their suggested title in its notes panel, offers back the notes of the user's
own that an assistant replaced and restores them, and a meeting handed over to it takes its
hotwords and notes.
Driven like run_app_e2e.py (see harness.py).

    /usr/bin/python3 run_meeting_prep_e2e.py --binary build/bin/tolvanmere \
        --answer-dialog build/bin/answer_save_dialog \
        --drag-source build/tests/e2e/shell_drag_source --screenshot out.png
"""
import os
import json
import subprocess
import sys
import tempfile
import time
import urllib.parse

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from harness import WAIT, check, invoke, parse_options, run_starts, same_profile, save_screenshot
import library_tables as tables
from run_app_e2e import check_exit, click, data_dir, job_rows, open_done_job
from run_editing_e2e import wait_for_page

TITLE = "Roadmap review"
PERSON = "Ingrid Halvorsen"
SECOND = "Bo Lindqvist"
PASTED = f"{PERSON}; {SECOND}\nCy Park"
TYPED_TERM = "Lakehouse"
CONTEXT = "Renewal talks with the board"
CONTEXT_ADDED = " in March"
FOLDER = "Board meetings"
MINUTES = "Minutes: Marrowick harbour survey. Marrowick and Vantongeren met on the harbour.\n"
JOB_ID = "7c1e2d3f-4a5b-4c6d-8e9f-0a1b2c3d4e5f"
NOTES = "# Agenda\n- keys rotation\n- budget\nSee [https://example.com/plan](https://example.com/plan)"
ENHANCED = "# Roadmap decisions\n- rotate the ZRTP keys"
DOCUMENT = ("The ZRTP audit: Wojciech Kowalczyk reviews the ZRTP keys. "
            "Kowalczyk shares the ZRTP findings with the board.\n")


def prep_rows(context):
    return job_rows(context, "meeting_preps",
                    ["id", "title", "people_json", "notes_md", "vocabulary_json", "updated_at",
                     "language", "folder_id", "context_md"])


# Owns the X clipboard with the given text, as another program the user copied from, until ended.
OWN_CLIPBOARD = """
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk
Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(sys.argv[1], -1)
print("owned", flush=True)
GLib.timeout_add_seconds(60, Gtk.main_quit)
Gtk.main()
"""


def paste_into(element, text, context):
    owner = subprocess.Popen(["/usr/bin/python3", "-c", OWN_CLIPBOARD, text], env=context["env"],
                             stdout=subprocess.PIPE, text=True)
    try:
        check(owner.stdout.readline().strip() == "owned", "the test's program owns the clipboard")
        element.send_keys(Keys.CONTROL, "v")
        time.sleep(0.5)
    finally:
        owner.terminate()
        owner.wait(timeout=WAIT)


def screen_point(driver, element):
    window = driver.get_window_rect()
    box = driver.execute_script(
        "const r = arguments[0].getBoundingClientRect();"
        "return { x: r.left + r.width / 2, y: r.top + r.height / 2 };", element)
    return int(window["x"] + box["x"]), int(window["y"] + box["y"])


SECTION = "//section[@aria-label='Meeting prep']"


def chips(driver, attribute):
    return [e.get_attribute(attribute) for e in
            driver.find_elements(By.XPATH, f"{SECTION}//*[@{attribute}]")]


def wait_for_row(context, test, message):
    WebDriverWait(None, WAIT).until(lambda _: test(prep_rows(context)[0]),
                                    f"{message}: {prep_rows(context)[0]!r}")


def fill_side_column(driver, context):
    """People pasted as a list, a typed term, the detected language, a folder, a context note and
    a dropped document."""
    people = click(driver, f"{SECTION}//input[@aria-label='Add people']", "the prep takes no people")
    check(people.get_attribute("placeholder") == "Add names", "the empty people input asks for names")
    paste_into(people, PASTED, context)
    WebDriverWait(driver, WAIT).until(
        lambda d: chips(d, "data-person") == [PERSON, SECOND, "Cy Park"],
        f"the pasted list became three people at once: {chips(driver, 'data-person')!r}")
    click(driver, f"{SECTION}//button[@aria-label='Remove Cy Park']", "a person has no remove button")
    terms = click(driver, f"{SECTION}//section[@aria-label='Vocabulary']//input[@aria-label='Add terms']",
                  "the prep has no term input")
    terms.send_keys(TYPED_TERM + Keys.ENTER)
    hint = "//section[@aria-label='Language']//button[normalize-space()='Use English']"
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//section[@aria-label='Language']"
                                  "//*[contains(normalize-space(), 'Looks like English.')]"),
        "the prep never said what language its notes look like")
    click(driver, hint, "the language hint has no Use button")
    folder = driver.find_element(By.XPATH, f"{SECTION}//select[@aria-label='Folder']")
    Select(folder).select_by_visible_text(FOLDER)
    wait_for_row(context, lambda row: json.loads(row[2]) == [PERSON, SECOND],
                 "the prep never stored its two people")
    wait_for_row(context, lambda row: row[6] == "en" and row[7] == context["folder_id"]
                 and TYPED_TERM in row[4], "the prep never stored its language, folder and term")

    # An assistant wrote the context; the prep shows it when it is opened again.
    invoke(driver, "save_meeting_context", {"prepId": prep_rows(context)[0][0], "contentMd": CONTEXT})
    click(driver, "//button[span[normalize-space()='All projects']]", "the sidebar has no All projects")
    click(driver, f"//ul[@aria-label='Upcoming meetings']//button[contains(., '{TITLE}')]",
          "the upcoming list has no prep")
    box = click(driver, f"{SECTION}//section[@aria-label='Context']//*[@role='textbox']",
                "the prep shows no context")
    box.send_keys(Keys.END + CONTEXT_ADDED)
    wait_for_row(context, lambda row: row[8].strip() == CONTEXT + CONTEXT_ADDED,
                 "the edited context never reached the library")

    files = driver.find_element(By.XPATH, f"{SECTION}//section[@aria-label='Files']//*[@title="
                                "'PDF, Word, text, Markdown or subtitles']")
    x, y = screen_point(driver, files)
    subprocess.run([context["drag_source"], "file://" + urllib.parse.quote(context["minutes"]),
                    str(x), str(y), "drop"], env=context["env"], check=True, timeout=WAIT,
                   stdout=subprocess.DEVNULL)
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, f"{SECTION}//li[@data-prep-file='minutes.txt']"
                                  "[contains(., ' terms')]"),
        "the dropped document was never listed with its terms")
    check(True, "the dropped document is listed with its term count")


def editor(driver):
    return click(driver, "//section[@aria-label='Meeting prep']//*[@aria-label='Agenda and notes']",
                 "the prep offered no notes editor")


def prepare_meeting(driver, context):
    wait_for_page(driver)
    invoke(driver, "create_folder", {"request": {"name": FOLDER, "parent_id": None}})
    context["folder_id"] = job_rows(context, "folders", ["id"], {"name": FOLDER})[0][0]
    # A folder made behind the page's back: the page reads the folders again.
    driver.execute_script("location.reload()")
    time.sleep(1)
    wait_for_page(driver)
    click(driver, "//button[normalize-space()='Prepare a meeting']", "the sidebar offered no prep")
    title = click(driver, "//input[@aria-label='Meeting title']", "the prep opened without a title")
    title.send_keys(TITLE)

    click(driver, f"{SECTION}//button[normalize-space()='Add file…']", "the prep attaches nothing")
    # The answering tool types the path again while the chooser stays open, so it may take a
    # few of its rounds on a busy machine.
    answered = subprocess.run([context["answer_dialog"], "^Add file", context["document"]],
                              env=context["env"], timeout=3 * WAIT, check=False)
    check(answered.returncode == 0, "the file chooser opened, took the typed path and closed")
    try:
        WebDriverWait(driver, WAIT).until(
            lambda d: d.find_elements(By.XPATH, "//*[@aria-label='Files']//li[contains(., 'brief.md')]"))
    except TimeoutException:
        shown = driver.execute_script(
            "const box = document.querySelector(\"[aria-label='Files']\");"
            "return box ? box.innerText : 'no files box';")
        check(False, f"the attached document was never listed; the box shows {shown!r}")
    WebDriverWait(driver, WAIT).until(
        lambda d: "ZRTP" in chips(d, "data-term"), "the document's terms were never offered")
    check(True, "the attached document is listed and its candidate terms are offered")
    fill_side_column(driver, context)

    # Typed as a user types: "/h1" and Enter in the slash menu make a heading, "- " starts a list,
    # and an address followed by a blank becomes a link.
    box = editor(driver)
    box.send_keys("/h1")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//*[@role='listbox'][@aria-label='Insert block']"
                                            "//*[@role='option'][@aria-selected='true'][normalize-space()='Heading 1']"),
        "typing a slash offered no Insert block list")
    box.send_keys(Keys.ENTER + "Agenda" + Keys.ENTER + "- keys rotation" + Keys.ENTER + "budget"
                  + Keys.ENTER + Keys.ENTER + "See https://example.com/plan ")
    WebDriverWait(driver, WAIT).until(
        lambda _: any(row[3].rstrip() == NOTES for row in prep_rows(context)),
        f"the notes never reached the library as Markdown: {prep_rows(context)!r}")
    rows = prep_rows(context)
    check(rows[0][1] == TITLE and PERSON in rows[0][2] and "ZRTP" in rows[0][4],
          f"the prep is stored with its title, person and terms: {rows[0][:3]!r}")
    context["prep_id"] = rows[0][0]
    save_screenshot(driver, os.path.join(os.path.dirname(context["screenshot"]),
                                         "meeting_prep_before_restart.png"))
    check_exit(driver, context)


def seed_meeting(context):
    """A finished meeting in the library, as the recording road leaves one, with the enhanced
    notes a language model wrote for it, and the user's own notes that an assistant replaced five
    minutes ago, kept on the job as the assistant host keeps them."""
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    replaced = {"replaced_user_notes": {"content_md": "Ingrid agreed.", "replaced_at": now - 300_000,
                                        "replaced_by": "claude-code"}}
    with library:
        tables.insert(library, "jobs", id=JOB_ID, name="Meeting",
                      original_path="/nowhere/recording.wav", duration_seconds=60, language="en",
                      diarization_enabled=0, max_speakers=0, status="done", created_at=now,
                      updated_at=now, origin="meeting", enhanced_notes_md=ENHANCED,
                      enhanced_notes_generated_at=now - 120_000,
                      metadata_json=json.dumps(replaced))
        tables.insert(library, "segments", job_id=JOB_ID, position=0, start_seconds=0,
                      end_seconds=4, speaker_key="S1", text="We rotate the keys.")
        tables.insert(library, "meeting_notes", job_id=JOB_ID, content_md="# Assistant summary",
                      created_at=now, updated_at=now)
    library.close()


def check_enhanced_notes(driver, context):
    """The meeting's notes panel shows the enhanced notes and the title they suggest."""
    open_meeting(driver)
    panel = "//aside[@aria-label='Notes']"
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, f"{panel}//*[@role='tab'][@aria-selected='true']"
                                            "[normalize-space()='Enhanced notes']"),
        "the notes panel did not open on the enhanced notes")
    shown = driver.execute_script(
        "const e = document.querySelector(\"[aria-label='Enhanced notes'][role='textbox']\");"
        "return e && {h1: [...e.querySelectorAll('h1')].map((x) => x.textContent),"
        " items: [...e.querySelectorAll('li')].map((x) => x.textContent)};")
    check(shown == {"h1": ["Roadmap decisions"], "items": ["rotate the ZRTP keys"]},
          f"the enhanced notes are shown in the editor: {shown!r}")
    check(driver.find_elements(By.XPATH, f"{panel}//*[normalize-space()='Suggested title: “Roadmap decisions”']"),
          "the enhanced notes' heading is offered as the title")
    click(driver, f"{panel}//button[normalize-space()='Use']", "the suggested title has no Use button")
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "jobs", ["name"], {"id": JOB_ID})[0][0] == "Roadmap decisions",
        "Use never renamed the meeting")
    restore_replaced_notes(driver, context, panel)
    click(driver, "//header//button[normalize-space()='Library']", "the meeting had no way back")


def raw_notes_shown(driver):
    return driver.execute_script(
        "const e = document.querySelector(\"[aria-label='Raw notes'][role='textbox']\");"
        "return e && {h1: [...e.querySelectorAll('h1')].map((x) => x.textContent),"
        " text: e.textContent};")


def restore_replaced_notes(driver, context, panel):
    """The raw notes tab offers the user's own notes back; restoring them puts them in the editor
    and the library and withdraws the offer."""
    click(driver, f"{panel}//*[@role='tab'][normalize-space()='Raw notes']", "the panel has no raw notes")
    offer = f"{panel}//*[@role='note'][@aria-label='Replaced notes']"
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, f"{offer}[contains(., 'Claude replaced your notes 5 min ago.')]"),
        "the panel never offered the replaced notes back")
    WebDriverWait(driver, WAIT).until(
        lambda d: (raw_notes_shown(d) or {}).get("h1") == ["Assistant summary"],
        "the raw notes editor never showed the assistant's notes")
    save_screenshot(driver, os.path.join(os.path.dirname(context["screenshot"]), "meeting_notes_replaced.png"))
    click(driver, f"{offer}//button[normalize-space()='Restore my notes']", "the offer has no Restore button")
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "meeting_notes", ["content_md"], {"job_id": JOB_ID})[0][0]
        == "Ingrid agreed.", "Restore never put the user's notes back")
    WebDriverWait(driver, WAIT).until(
        lambda d: raw_notes_shown(d) == {"h1": [], "text": "Ingrid agreed."} and not d.find_elements(By.XPATH, offer),
        f"the editor shows the restored notes and the offer is gone: {raw_notes_shown(driver)!r}")
    metadata = json.loads(job_rows(context, "jobs", ["metadata_json"], {"id": JOB_ID})[0][0])
    check("replaced_user_notes" not in metadata, f"the kept copy is forgotten: {metadata!r}")
    save_screenshot(driver, os.path.join(os.path.dirname(context["screenshot"]), "meeting_notes_restored.png"))


def check_restarted(driver, context):
    wait_for_page(driver)
    check_enhanced_notes(driver, context)
    before = prep_rows(context)[0]
    click(driver, f"//ul[@aria-label='Upcoming meetings']//button[contains(., '{TITLE}')]",
          "the upcoming list lost the prep")
    title = WebDriverWait(driver, WAIT).until(
        lambda d: next(iter(d.find_elements(By.XPATH, "//input[@aria-label='Meeting title']")), None),
        "the prep never opened")
    check(title.get_attribute("value") == TITLE, "the prep opens with its title")
    section = "//section[@aria-label='Meeting prep']"
    WebDriverWait(driver, WAIT).until(lambda d: chips(d, "data-person") == [PERSON, SECOND],
                                      f"the prep shows its two people: {chips(driver, 'data-person')!r}")
    files = [e.get_attribute("data-prep-file") for e in
             driver.find_elements(By.XPATH, f"{section}//li[@data-prep-file]")]
    check(files == ["brief.md", "minutes.txt"], f"the prep lists both documents: {files!r}")
    terms = chips(driver, "data-term")
    check("ZRTP" in terms and TYPED_TERM in terms, f"the prep offers its terms and the typed one: {terms!r}")
    language = driver.find_element(By.XPATH, f"{section}//select[@aria-label='Meeting language']")
    folder = driver.find_element(By.XPATH, f"{section}//select[@aria-label='Folder']")
    check(Select(language).first_selected_option.text == "English"
          and Select(folder).first_selected_option.text.strip() == FOLDER,
          "the prep keeps its language and folder")
    context_text = driver.execute_script(
        "const e = document.querySelector(\"section[aria-label='Context'] [role='textbox']\");"
        "return e && e.textContent;")
    check(context_text == CONTEXT + CONTEXT_ADDED, f"the prep shows its context: {context_text!r}")
    shown = driver.execute_script(
        "const e = document.querySelector(\"[aria-label='Agenda and notes']\");"
        "return {h1: [...e.querySelectorAll('h1')].map((x) => x.textContent),"
        " items: [...e.querySelectorAll('ul li')].map((x) => x.textContent),"
        " links: [...e.querySelectorAll('a')].map((x) => x.getAttribute('data-href'))};")
    check(shown == {"h1": ["Agenda"], "items": ["keys rotation", "budget"],
                    "links": ["https://example.com/plan"]},
          f"the editor shows the heading, the list and the link again: {shown!r}")
    time.sleep(2.5)  # longer than the save and re-rank delays
    after = prep_rows(context)[0]
    check(after[3] == before[3], f"opening the notes again leaves their Markdown as it was: {after[3]!r}")

    link_in_notes_panel(driver, context, after[3])
    check_notes_editor(driver, context)


def open_meeting(driver):
    open_done_job(driver, JOB_ID, "the library never listed the meeting")
    click(driver, "//header//button[normalize-space()='Notes']", "the meeting offers no notes panel")


def link_in_notes_panel(driver, context, agenda):
    """The meeting is linked to the prep through the prep card of its raw notes; the card then
    shows the prep, and the prep of the next meeting opens with the series slot."""
    click(driver, "//button[span[normalize-space()='All projects']]", "the sidebar has no All projects")
    open_meeting(driver)
    card = "//aside[@aria-label='Notes']//section[@aria-label='Prep of this meeting']"
    click(driver, "//aside[@aria-label='Notes']//*[@role='tab'][normalize-space()='Raw notes']",
          "the notes panel has no raw notes")
    click(driver, f"{card}//button[normalize-space()='Link to prep…']", "the card offers no link")
    click(driver, f"{card}//li/button[span[normalize-space()='{TITLE}']]",
          "the card's picker never listed the prep")
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "jobs", ["prep_id"], {"id": JOB_ID})[0][0]
        == context["prep_id"], "the card never linked the meeting to the prep")
    job = job_rows(context, "jobs", ["prep_id", "hotwords_json"], {"id": JOB_ID})[0]
    check(job[1].startswith(PERSON + ", ") and "ZRTP" in job[1],
          f"the meeting takes the prep and its hotwords: {job!r}")
    notes = job_rows(context, "meeting_notes", ["content_md"], {"job_id": JOB_ID})[0][0]
    check(notes == agenda.strip() + "\n\n---\n\nIngrid agreed.",
          f"the prep's agenda stands above the meeting's own notes: {notes!r}")
    shown = WebDriverWait(driver, WAIT).until(lambda d: d.execute_script(
        "const e = document.querySelector(\"[aria-label='Raw notes'][role='textbox']\");"
        "const h = e && [...e.querySelectorAll('h1')].map((x) => x.textContent);"
        "return h && h.length ? {h1: h, last: e.lastElementChild.textContent} : null;"),
        "the raw notes editor never showed the prep's agenda")
    check(shown == {"h1": ["Agenda"], "last": "Ingrid agreed."},
          f"the raw notes editor starts again from the linked notes: {shown!r}")
    for text in (f"Prep: {TITLE}", f"People: {PERSON}, {SECOND}", "Made without the prep's terms."):
        check(driver.find_elements(By.XPATH, f"{card}//*[normalize-space()=\"{text}\"]"),
              f"the card shows {text!r}")
    check(driver.find_elements(By.XPATH, f"{card}//li[contains(., 'brief.md')]"),
          "the card lists the prep's document")
    save_screenshot(driver, context["screenshot"])

    click(driver, f"{card}//button[normalize-space()='Prepare the next one']",
          "the card offers no next meeting")
    title = WebDriverWait(driver, WAIT).until(
        lambda d: next(iter(d.find_elements(By.XPATH, "//section[@aria-label='Meeting prep']"
                                            "//input[@aria-label='Meeting title']")), None),
        "the next meeting's prep never opened")
    check(title.get_attribute("value") == TITLE, "the next prep takes the title")
    slot = "//button[@title='Same time as the last meeting in this series']"
    offered = WebDriverWait(driver, WAIT).until(
        lambda d: next((e.text for e in d.find_elements(By.XPATH, slot)), None),
        "the next prep offers no series slot")
    check(offered.startswith("+1 week · "), f"the slot is a week after the meeting: {offered!r}")
    click(driver, slot, "the series slot went away")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//input[@aria-label='Planned date and time']"),
        "the series slot never became the prep's date")
    check(True, "the series slot becomes the next prep's date")


RAW_NOTES = "[aria-label='Raw notes'][role='textbox']"


def raw_notes_blocks(driver):
    return driver.execute_script(
        f"const e = document.querySelector(\"{RAW_NOTES}\");"
        "return e && [...e.children].map((b) => ({tag: b.tagName, text: b.textContent}));")


def fits(driver, selector, within):
    """The elements of `selector` whose box is not wholly inside `within` (a selector, or None for
    the window)."""
    return driver.execute_script(
        "const [selector, within] = arguments;"
        "const outer = within ? document.querySelector(within).getBoundingClientRect()"
        "  : {left: 0, top: 0, right: innerWidth, bottom: innerHeight};"
        "return [...document.querySelectorAll(selector)].filter((e) => {"
        "  const r = e.getBoundingClientRect();"
        "  return r.width === 0 || r.left < outer.left || r.right > outer.right"
        "    || r.top < outer.top || r.bottom > outer.bottom;"
        "}).map((e) => e.textContent);", selector, within)


def check_notes_editor(driver, context):
    """In the meeting's 384 px notes panel: an address typed with a full stop after it becomes a
    link titled with how to open it, a paragraph typed as "- after" stays text through a reopen,
    and every toolbar button and slash entry is on screen."""
    click(driver, "//button[span[normalize-space()='All projects']]", "the sidebar has no All projects")
    open_meeting(driver)
    panel = "//aside[@aria-label='Notes']"
    click(driver, f"{panel}//*[@role='tab'][normalize-space()='Raw notes']", "the panel has no raw notes")
    box = click(driver, f"{panel}//*[@aria-label='Raw notes'][@role='textbox']", "no raw notes editor")
    box.send_keys(Keys.CONTROL + Keys.END)
    box.send_keys(Keys.ENTER + "see www.example.com. now")
    link = WebDriverWait(driver, WAIT).until(
        lambda d: next(iter(d.find_elements(By.CSS_SELECTOR, f"{RAW_NOTES} a[data-href='https://www.example.com']")), None),
        f"the typed address never became a link: {raw_notes_blocks(driver)!r}")
    check(link.text == "www.example.com" and link.get_attribute("title") ==
          "https://www.example.com (Ctrl-click to open)",
          f"the link leaves the full stop out and says how to open it: {link.text!r} {link.get_attribute('title')!r}")
    box.send_keys(Keys.ENTER + "- " + Keys.BACKSPACE + "after")
    WebDriverWait(driver, WAIT).until(
        lambda d: (raw_notes_blocks(d) or [{}])[-1] == {"tag": "P", "text": "- after"},
        f"'- after' was not left a paragraph: {raw_notes_blocks(driver)!r}")
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "meeting_notes", ["content_md"], {"job_id": JOB_ID})[0][0]
        .endswith("see [www.example.com](https://www.example.com). now\n\\- after"),
        "the notes never reached the library with the link and the escaped paragraph: "
        + repr(job_rows(context, "meeting_notes", ["content_md"], {"job_id": JOB_ID})))

    toolbar = "aside[aria-label='Notes'] [role='toolbar'][aria-label='Formatting']"
    check(not fits(driver, f"{toolbar} button", "aside[aria-label='Notes']"),
          f"every toolbar button is inside the notes panel: {fits(driver, toolbar + ' button', 'aside[aria-label=Notes]')!r}")
    box.send_keys(Keys.ENTER + "/")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[role='listbox'][aria-label='Insert block'] [role='option']"),
        "a slash offered no Insert block list")
    options = "[role='listbox'][aria-label='Insert block'] [role='option']"
    outside = fits(driver, options, None)
    check(len(driver.find_elements(By.CSS_SELECTOR, options)) == 8 and not outside,
          f"every slash entry is inside the window: {outside!r}")
    save_screenshot(driver, os.path.join(os.path.dirname(context["screenshot"]), "meeting_notes_slash.png"))
    box.send_keys(Keys.ESCAPE + Keys.BACKSPACE + Keys.BACKSPACE)
    time.sleep(1.5)  # past the notes' save delay

    click(driver, "//header//button[normalize-space()='Library']", "the meeting had no way back")
    open_meeting(driver)
    click(driver, f"{panel}//*[@role='tab'][normalize-space()='Raw notes']", "the panel has no raw notes")
    WebDriverWait(driver, WAIT).until(
        lambda d: (raw_notes_blocks(d) or [{}])[-1] == {"tag": "P", "text": "- after"},
        f"'- after' did not come back as text: {raw_notes_blocks(driver)!r}")
    check(driver.find_elements(By.CSS_SELECTOR, f"{RAW_NOTES} a[data-href='https://www.example.com']"),
          "the link comes back")


def main():
    options = parse_options(__doc__, "--answer-dialog", "--drag-source")
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-prep-") as profile:
        document = os.path.join(profile, "brief.md")
        with open(document, "w") as f:
            f.write(DOCUMENT)
        minutes = os.path.join(profile, "minutes.txt")
        with open(minutes, "w") as f:
            f.write(MINUTES)
        kept = {}
        prepare = same_profile(profile, {"document": document, "minutes": minutes,
                                         "answer_dialog": os.path.abspath(options.answer_dialog),
                                         "drag_source": os.path.abspath(options.drag_source),
                                         "kept": kept})

        def first(driver, context):
            prepare_meeting(driver, context)
            kept["prep_id"] = context["prep_id"]

        def second(driver, context):
            context["prep_id"] = kept["prep_id"]
            check_restarted(driver, context)

        def second_profile(env):
            found = prepare(env)
            seed_meeting({"env": env})
            return found

        return run_starts(options.binary, [
            ("e2e meeting prep", os.path.join(out, "meeting_prep_first.png"), first, prepare),
            ("e2e meeting prep after a restart", options.screenshot, second, second_profile),
        ], options.deadline)


if __name__ == "__main__":
    sys.exit(main())
