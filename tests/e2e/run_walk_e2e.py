#!/usr/bin/python3
"""A new user's first session in the real Tolvanmere window, on a fresh home: the tour is walked
to its end; a recording dropped onto the library is transcribed by the real pipeline (the
synthetic speech model), opened, played and edited; a speaker is renamed; the transcript is
exported to Word (the save dialog's own suggestion, in Documents) and to PDF, each confirmed with
"Show in folder"; a Word document becomes a document project, and the library's content search
finds the words of both; the chat answers from a loopback stand-in server, and once that server is
stopped the chat says so in one plain sentence, the raw text behind "Details"; every category of
Settings is opened. Every step leaves a screenshot in the light and in the dark scheme, and at
every step (and while the recording is transcribed) the window's whole text holds no developer's
text: no module prefix, path, digest, loopback address or internal label.

    /usr/bin/python3 run_walk_e2e.py --binary build/bin/tolvanmere \
        --answer-dialog build/bin/answer_save_dialog \
        --drag-source build/tests/e2e/shell_drag_source --screenshot out.png
"""
import http.server
import os
import re
import shutil
import subprocess
import sys
import threading
import urllib.parse

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from harness import WAIT, check, invoke, keys, parse_options, run, save_screenshot, screen_point
from plain_texts import check_activity, check_page
from run_app_e2e import (DATA, FONTS_AND_FRAMES, MEDIA_STATE, MODEL_FILE, RECORD_MEDIA, USER_JOBS,
                         click, close_tour, deps_dir, install_speech_models, job_rows,
                         make_dialogue, open_done_job, second_launch)
from run_chat_e2e import StandIn, ask, watch_growth
from run_documents_e2e import write_docx
from run_editing_e2e import press_at, wait_for_page
from run_export_e2e import (DONE_TOAST, OPTIONS_DIALOG, folder_handler, folders_opened,
                            open_export_menu)
from run_search_e2e import install_embedding_model

# The stand-in server's answer, as run_chat_e2e.py scripts it.
ANSWER_START = "Sales grew"
NOT_ANSWERING = ("The AI server at localhost:{port} is not answering — is it running? "
                 "Settings › Built-in AI")

DARK_ON = "document.documentElement.classList.add('dark');"
DARK_OFF = "document.documentElement.classList.remove('dark');"


def shot(driver, context, name):
    """The step as it looks, in the light scheme and then in the dark one."""
    context["step"] += 1
    base = os.path.join(context["out"], f"walk_{context['step']:02d}_{name}")
    was_dark = driver.execute_script("return document.documentElement.classList.contains('dark');")
    for scheme, script in (("light", DARK_OFF), ("dark", DARK_ON)):
        driver.execute_script(script)
        driver.execute_async_script(FONTS_AND_FRAMES)
        save_screenshot(driver, f"{base}_{scheme}.png")
    # Native controls (check boxes, scroll bars) follow the page's dark scheme too.
    check(driver.execute_script("return getComputedStyle(document.documentElement).colorScheme")
          == "dark", f"{name}: the dark page draws its native controls dark")
    driver.execute_script(DARK_ON if was_dark else DARK_OFF)
    check_page(driver, name, context["own"])


def drop_recording(driver, context):
    view = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, "//section[@aria-label='Library']"), "no library")
    x, y = screen_point(driver, view)
    subprocess.run([context["drag_source"], "file://" + urllib.parse.quote(context["dialogue"]),
                    str(x), str(y), "drop"], env=context["env"], check=True, timeout=WAIT,
                   stdout=subprocess.DEVNULL)
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//*[@role='dialog']//button[starts-with("
                                  "normalize-space(), 'Add 1 ')]"),
        "dropping the recording never opened the Transcribe dialog")
    shot(driver, context, "dropped")
    click(driver, "//*[@role='dialog']//button[starts-with(normalize-space(), 'Add 1 ')]",
          "the Transcribe dialog never offered to add the recording")


def transcribe(driver, context):
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "jobs", ["id"], {"original_path": context["dialogue"]}),
        "the dropped recording never became a job")
    job_id = job_rows(context, "jobs", ["id"], {"original_path": context["dialogue"]})[0][0]
    seen = set()

    def ended(d):
        # The running row's progress and stage, and the Activity panel, read as plain words too.
        check_page(d, "transcribing", context["own"])
        seen.update(check_activity(d, "transcribing", context["own"]))
        return job_rows(context, "jobs", ["status"], {"id": job_id})[0][0] in (
            "done", "error", "cancelled")
    WebDriverWait(driver, 4 * WAIT, poll_frequency=0.2).until(
        ended, "the recording's job never ended")
    status = job_rows(context, "jobs", ["status", "error_message"], {"id": job_id})[0]
    check(status[0] == "done", f"the dropped recording is transcribed: {status!r}")
    context["job_id"] = job_id
    name = os.path.basename(context["dialogue"])
    # Later lines (the search index, suggestions) may push it out of the list: any poll counts.
    try:
        WebDriverWait(driver, WAIT, poll_frequency=0.2).until(
            lambda d: seen.update(check_activity(d, "transcribed", context["own"]))
            or [line for line in seen if line.startswith(f"Transcribed {name} (")])
    except TimeoutException:
        raise AssertionError(f"the Activity list never said {name} was transcribed: "
                             f"{sorted(seen)!r}") from None
    shot(driver, context, "transcribed")


def open_and_play(driver, context):
    driver.execute_script(RECORD_MEDIA)
    open_done_job(driver, context["job_id"], "the library never showed the job as done")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[data-segment-id]"),
        "the transcript never showed its paragraphs")
    focused = driver.execute_script("return document.activeElement?.id ?? null;")
    check(focused == "transcript-text", f"the project opens with the focus in its transcript: "
                                        f"{focused!r}")
    shot(driver, context, "opened")
    click(driver, "//button[@aria-label='Play']", "the player offered no Play button")
    WebDriverWait(driver, WAIT).until(
        lambda d: (d.execute_script(MEDIA_STATE) or {}).get("time", 0) > 0.5,
        "pressing Play never advanced the recording")
    click(driver, "//button[@aria-label='Pause']", "the player offered no Pause button")
    shot(driver, context, "played")


def edit_and_rename(driver, context):
    first = job_rows(context, "segments", ["id", "text"], {"job_id": context["job_id"]},
                     "position")[0]
    press_at(driver, first[0], len(first[1]) - 1)
    # Words the test's embedding model knows, so that a search by meaning finds this paragraph
    # first, as a real model would.
    keys(driver, Keys.END, " Welcome to the budget review")
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "segments", ["text"], {"id": first[0]})[0][0]
        .endswith(" Welcome to the budget review"), "the typed words never reached the library")
    shot(driver, context, "edited")
    label = driver.find_element(By.XPATH, "//button[starts-with(@aria-label, 'Speaker: ')]")
    label.click()
    field = WebDriverWait(driver, WAIT).until(
        lambda d: next((e for e in d.find_elements(By.XPATH, "//input[@aria-label='Rename speaker 1']")
                        if e.is_displayed()), None), "the speaker picker offered no rename")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys("Alice", Keys.ENTER)
    WebDriverWait(driver, WAIT).until(
        lambda _: ("Alice",) in job_rows(context, "speakers", ["display_name"],
                                         {"job_id": context["job_id"]}),
        "the new speaker name was never stored")
    keys(driver, Keys.ESCAPE)
    shot(driver, context, "speaker_renamed")


def confirmed(driver, context, target):
    line = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, f"{DONE_TOAST}/div[1]"), "no export confirmation")
    check(line.text == f"Exported {os.path.basename(target)}",
          f"the confirmation names the file: {line.text!r}")
    shot(driver, context, f"exported_{os.path.splitext(target)[1][1:]}")
    seen = len(folders_opened(context))
    click(driver, f"{DONE_TOAST}//button[normalize-space()='Show in folder']", "no Show in folder")
    WebDriverWait(driver, WAIT).until(
        lambda _: folders_opened(context)[seen:] == [os.path.dirname(target)],
        "Show in folder never handed the export's folder to the desktop")


def export_word_and_pdf(driver, context):
    name = job_rows(context, "jobs", ["name"], {"id": context["job_id"]})[0][0]
    stem = os.path.splitext(name)[0] if name.endswith(".wav") else name
    open_export_menu(driver)
    click(driver, "//*[@role='menuitem'][normalize-space()='Word (.docx)']", "no Word entry")
    answered = subprocess.run([context["answer_dialog"], "^Export Word", ""], env=context["env"],
                              timeout=WAIT, check=False)
    check(answered.returncode == 0, "the Word save dialog took its own suggestion")
    word = os.path.join(context["documents"], f"{stem}.docx")
    WebDriverWait(driver, WAIT).until(lambda _: os.path.exists(word),
                                      f"the Word export never reached {word}")
    confirmed(driver, context, word)

    open_export_menu(driver)
    click(driver, "//*[@role='menuitem'][normalize-space()='Export options…']", "no options")
    Select(WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, f"{OPTIONS_DIALOG}//select"), "no options dialog")
    ).select_by_visible_text("PDF (.pdf)")
    click(driver, f"{OPTIONS_DIALOG}//button[normalize-space()='Export']", "no Export button")
    pdf = os.path.join(context["documents"], "walk", "first session.pdf")
    os.makedirs(os.path.dirname(pdf))
    answered = subprocess.run([context["answer_dialog"], "^Export PDF", pdf], env=context["env"],
                              timeout=WAIT, check=False)
    check(answered.returncode == 0, "the PDF save dialog took the typed path")
    WebDriverWait(driver, WAIT).until(lambda _: os.path.exists(pdf), "the PDF was never written")
    text = subprocess.run(["pdftotext", "-enc", "UTF-8", pdf, "-"], capture_output=True, text=True,
                          check=True).stdout
    check("Welcome" in text and "Alice" in text,
          f"the PDF holds the edit and the renamed speaker: {' '.join(text.split())[:200]!r}")
    confirmed(driver, context, pdf)


def search(driver, context):
    click(driver, "//header//button[normalize-space()='Library']", "no way back to the library")
    box = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, "//input[@aria-label='Library search']"), "no search box")
    click(driver, "//input[@type='checkbox'][@aria-label='Search transcript content']",
          "the content search switch has no name")
    box.send_keys("budget review", Keys.ENTER)
    hit = WebDriverWait(driver, WAIT).until(
        lambda d: next(iter(d.find_elements(By.CSS_SELECTOR, "[data-search-hit]")), None),
        "the content search never found the typed words")
    shown = hit.get_attribute("textContent")
    check("Welcome" in shown and "RRF" not in shown and "hybrid" not in shown
          and "lexical" not in shown and "RRF score" in (hit.get_attribute("title") or ""),
          f"the hit shows the words, its ranking only in the tooltip: {shown!r}")
    shot(driver, context, "searched")
    hit.click()
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[data-segment-id]"),
        "the hit never opened the project")


def chat_then_stopped_server(driver, context):
    click(driver, "//header//button[normalize-space()='Chat']", "the transcript had no Chat button")
    ask(driver, "Ask about this transcript…", "How did sales do?")
    watch_growth(driver, ANSWER_START)
    shot(driver, context, "chat")
    server = context["server"]
    port = server.server_port
    server.shutdown()
    server.server_close()
    ask(driver, "Ask about this transcript…", "And the costs?")
    alert = WebDriverWait(driver, WAIT).until(
        lambda d: next(iter(d.find_elements(By.XPATH, "//*[@role='alert'][.//*[@data-plain-error]]")),
                       None), "the stopped server's failure never showed")
    sentence = alert.find_element(By.XPATH, ".//*[@data-plain-error]/span[1]").text
    check(sentence == NOT_ANSWERING.format(port=port),
          f"the chat says in plain words that the AI server is not answering: {sentence!r}")
    raw = alert.find_element(By.XPATH, ".//details/pre").get_attribute("textContent")
    check(str(port) in raw and "127.0.0.1" in raw, f"the raw text stays behind Details: {raw!r}")
    shot(driver, context, "server_stopped")


TOUR = "//*[@role='dialog'][@data-onboarding-step]"
# The tour's buttons that move on, in the order a newcomer who skips the optional AI would take.
TOUR_ONWARDS = ("Continue", "Skip for now", "Start transcribing")


def tour_step(driver):
    steps = driver.find_elements(By.XPATH, TOUR)
    return steps[0].get_attribute("data-onboarding-step") if steps else None


def walk_tour(driver, context):
    """Every step of the first-run tour, its texts read; the tour covers a fresh home's page."""
    try:
        WebDriverWait(driver, 5).until(tour_step)
    except TimeoutException:
        return
    for _ in range(12):
        step = tour_step(driver)
        if step is None:
            return
        shot(driver, context, f"tour_{step}")
        onwards = None
        try:
            onwards = WebDriverWait(driver, WAIT).until(lambda d: next(
                (b for label in TOUR_ONWARDS for b in d.find_elements(
                    By.XPATH, f"{TOUR}//button[normalize-space()='{label}']") if b.is_enabled()),
                None))
        except TimeoutException:
            close_tour(driver)
            return
        onwards.click()
        WebDriverWait(driver, WAIT).until(lambda d, was=step: tour_step(d) != was,
                                          f"the tour's {step} step never moved on")
    close_tour(driver)


def document_project(driver, context):
    """A Word document handed over by a second launch becomes a document project that opens, and
    the content search finds its words with no label of the library beside them."""
    folder = os.path.dirname(context["docx"])
    check(second_launch(context, os.path.basename(context["docx"]), cwd=folder) == 0,
          "a second launch hands the Word document over and ends")
    WebDriverWait(driver, 2 * WAIT).until(
        lambda _: job_rows(context, "jobs", ["status"], {"original_path": context["docx"]})
        in ([("done",)], [("error",)]), "the Word document never became a finished project")
    job_id, status = job_rows(context, "jobs", ["id", "status"],
                              {"original_path": context["docx"]})[0]
    check(status == "done", "the Word document is a finished project")
    click(driver, "//header//button[normalize-space()='Library']", "no way back to the library")
    # The earlier search still filters the list.
    box = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, "//input[@aria-label='Library search']"), "no search box")
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(Keys.BACKSPACE, Keys.ENTER)
    row = WebDriverWait(driver, WAIT).until(
        lambda d: next(iter(d.find_elements(By.CSS_SELECTOR, f"tr[data-job-id='{job_id}']")), None),
        "the library never listed the document")
    cells = [c.text.strip() for c in row.find_elements(By.TAG_NAME, "td")]
    check(not any(c.lower() == "na" for c in cells),
          f"the document's row shows no language mark: {cells}")
    shot(driver, context, "document_listed")
    open_done_job(driver, job_id, "the library never showed the document as done")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[data-testid=document-preview]"),
        "the document project never showed its preview")
    shot(driver, context, "document_opened")
    click(driver, "//header//button[normalize-space()='Edit source']",
          "the document's preview offered no way to its source")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[data-segment-id]"),
        "the document's source never showed its paragraphs")
    shot(driver, context, "document_source")
    click(driver, "//header//button[normalize-space()='Library']", "no way back to the library")
    box = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, "//input[@aria-label='Library search']"), "no search box")
    content = driver.find_element(
        By.XPATH, "//input[@type='checkbox'][@aria-label='Search transcript content']")
    if not content.is_selected():
        content.click()
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys("cracked bollards", Keys.ENTER)
    hit = WebDriverWait(driver, WAIT).until(
        lambda d: next((h for h in d.find_elements(By.CSS_SELECTOR, "[data-search-hit]")
                        if "bollards" in h.get_attribute("textContent")), None),
        "the content search never found the document's words")
    place = hit.find_element(By.XPATH, "./span[1]").text
    check("Author" not in place and not re.search(r"\d:\d\d", place),
          f"the document's hit names the project, no author label nor time: {place!r}")
    shot(driver, context, "document_searched")


SETTINGS = ("Transcription", "Built-in AI", "Dictation", "AI assistants", "Recording", "Editor",
            "Performance", "Updates", "Help & About")


def settings_pages(driver, context):
    click(driver, "//button[normalize-space()='Settings']", "no Settings button")
    for label in SETTINGS:
        click(driver, "//nav[@aria-label='Settings categories']//button[normalize-space()="
                      f"'{label}']", f"no {label} category")
        WebDriverWait(driver, WAIT).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "main[data-category]")
            and not d.find_elements(By.XPATH, "//main//*[normalize-space()='Loading…']"),
            f"{label} never finished loading")
        for summary in driver.find_elements(By.XPATH, "//main//details/summary"):
            # Opened parts count as shown: only a failure's raw text may stay folded.
            if summary.text.strip() != "Details":
                summary.click()
        # The model list names each model's file and the folder to place files in by hand, as
        # someone who places them needs: those words are the user's to read there.
        placing = [e.text for e in driver.find_elements(
            By.CSS_SELECTOR, "main tr[data-model-id] td, main .font-mono") if e.text.strip()]
        saved = context["own"]
        context["own"] = (*saved, *placing)
        shot(driver, context, f"settings_{label.split()[0].lower()}")
        context["own"] = saved


def walk(driver, context):
    wait_for_page(driver)
    walk_tour(driver, context)
    config = {"kind": "openai_compatible", "base_url": context["base_url"], "model": "e2e",
              "api_key_ref": None}
    reply = invoke(driver, "set_llm_settings", {"request": {"config": config}})
    check(reply["ok"], f"the stand-in server is the AI provider: {reply}")
    # The user let transcripts go to this server once, with "Don't ask again".
    reply = invoke(driver, "set_remote_consent",
                   {"request": {"provider_id": "openai_compatible", "granted": True}})
    check(reply["ok"], f"transcripts may go to the stand-in server: {reply}")
    # The server address the user set is theirs to read where the AI provider is shown.
    context["own"] = (*context["own"], context["base_url"])
    shot(driver, context, "fresh_library")
    drop_recording(driver, context)
    transcribe(driver, context)
    open_and_play(driver, context)
    edit_and_rename(driver, context)
    export_word_and_pdf(driver, context)
    search(driver, context)
    chat_then_stopped_server(driver, context)
    document_project(driver, context)
    settings_pages(driver, context)
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__, "--answer-dialog", "--drag-source")
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StandIn)
    threading.Thread(target=server.serve_forever, daemon=True).start()

    def prepare(env):
        root = os.path.dirname(env["XDG_DATA_HOME"])
        install_speech_models(env, root)
        install_embedding_model(env, root)
        # The voice-detection model from the prebuilt dependencies, as a finished download leaves it.
        shutil.copyfile(os.path.join(deps_dir(options.binary), "models", "silero_vad_v5.onnx"),
                        os.path.join(env["XDG_DATA_HOME"], DATA, "models", MODEL_FILE))
        documents = os.path.join(env["HOME"], "Documents")
        os.makedirs(documents, exist_ok=True)
        with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
        dialogue = make_dialogue(root)
        papers = os.path.join(root, "papers")
        os.makedirs(papers)
        docx = os.path.join(papers, "Harbour survey.docx")
        write_docx(docx)
        # The user's own files and folders are theirs to see wherever they show.
        own = (dialogue, os.path.dirname(dialogue), docx, papers, documents)
        return {"dialogue": dialogue, "docx": docx, "own": own, "documents": documents,
                "out": out, "step": 0,
                "answer_dialog": os.path.abspath(options.answer_dialog),
                "drag_source": os.path.abspath(options.drag_source),
                "opened": folder_handler(env, root), "server": server,
                "base_url": f"http://127.0.0.1:{server.server_port}/v1"}
    try:
        return run("e2e first session walk", options.binary, options.screenshot, walk,
                   prepare=prepare, deadline=options.deadline)
    finally:
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
