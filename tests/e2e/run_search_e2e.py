#!/usr/bin/python3
"""Library search in the real Tolvanmere window: a transcribed recording and a document project in
a folder and the generated embedding model. The search box finds words in both projects, the
folder narrows it, and a hit opens the transcript at its time. (Ask anything, the library chat,
has its own real-window test.)

    /usr/bin/python3 run_search_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import shutil
import subprocess
import sys
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import (WAIT, check, check_private_files, invoke, parse_options, run,
                     save_screenshot, wait_for_app_page)
import library_tables as tables
from run_app_e2e import (DATA, MEDIA_STATE, RECORD_MEDIA, SOURCE, click, close_tour, job_rows,
                         library)

JOB_ID = "9b2e4d61-7c3a-4f0e-8d15-3a6c2e9f1b70"
# The recording's paragraphs as a finished transcription leaves them: start, end, speaker, text.
SEGMENTS = (
    (0.0, 6.0, "SPEAKER_00", "Good morning, let us review the quarterly report together."),
    (12.0, 18.0, "SPEAKER_01", "Sales growth in the northern region reached twelve percent this quarter."),
    (21.0, 27.0, "SPEAKER_00", "Then we should plan the marketing campaign for spring."),
)
SPEAKERS = (("SPEAKER_00", "Anna"), ("SPEAKER_01", "Bram"))
DOCUMENT = """# Launch plan

The product launch in the northern region is planned for April, after the sales growth of this quarter.

The budget for the launch stays below forty thousand euros.
"""
CITED = "twelve percent"
# Words of both projects, in this order in one passage of each; and the same words in an order no
# passage has.
PHRASE = "sales growth"
UNORDERED = "growth sales"


def install_embedding_model(env, root):
    folder = os.path.join(root, "embedding")
    subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "scripts", "make_embedding_model.py"),
                    folder], check=True, stdout=subprocess.DEVNULL)
    models = os.path.join(env["XDG_DATA_HOME"], DATA, "models")
    os.makedirs(models, exist_ok=True)
    for name in ("bge-m3-int8.onnx", "bge-m3-tokenizer.json"):
        shutil.copyfile(os.path.join(folder, name), os.path.join(models, name))


def prepare(env):
    root = os.path.dirname(env["HOME"])
    install_embedding_model(env, root)
    media = os.path.join(root, "media")
    os.makedirs(media)
    recording = os.path.join(media, "quarterly.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", recording,
                    "synth", "30", "sine", "440", "vol", "0.05"], check=True)
    document = os.path.join(media, "Launch plan.md")
    with open(document, "w") as f:
        f.write(DOCUMENT)
    return {"recording": recording, "document": document}


def ok(driver, name, args=None):
    reply = invoke(driver, name, args)
    if not reply["ok"]:
        raise AssertionError(f"{name}: {reply['error']}")
    return reply["value"]


def add_transcribed_job(context):
    """The recording's job as the pipeline leaves it when it ends: done, with its speakers and
    paragraphs (the full-text index fills itself from the segments)."""
    db = library(context)
    now = int(time.time() * 1000)
    with db:
        tables.insert(db, "jobs", id=JOB_ID, name="Quarterly review",
                      original_path=context["recording"], language="en", diarization_enabled=1,
                      max_speakers=2, status="done", created_at=now, updated_at=now,
                      duration_seconds=30.0)
        tables.insert_rows(db, "speakers", ["job_id", "speaker_key", "display_name"],
                           [(JOB_ID, key, name) for key, name in SPEAKERS])
        tables.insert_rows(
            db, "segments",
            ["job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text"],
            [(JOB_ID, i, *segment) for i, segment in enumerate(SEGMENTS)])
    db.close()


def prepare_library(driver, context):
    add_transcribed_job(context)
    folder = ok(driver, "create_folder", {"request": {"name": "Plans"}})["id"]
    document = ok(driver, "enqueue_document_job",
                  {"request": {"path": context["document"], "folder_id": folder}})["job_id"]
    WebDriverWait(driver, WAIT).until(
        lambda _: job_rows(context, "jobs", ["status"], {"id": document})
        in ([("done",)], [("error",)]), "the document project never ended")
    check(job_rows(context, "jobs", ["status"], {"id": document}) == [("done",)],
          "the document becomes a project")
    # The index catches up with both projects, and the help pages are synced at start.
    ok(driver, "retro_index_all")
    WebDriverWait(driver, 2 * WAIT).until(
        lambda d: ok(d, "embedding_status", {"request": {"job_id": None}})["dirty_segments_total"] == 0
        and job_rows(context, "jobs", ["COUNT(*)"], {"id": "app-doc-meeting-recording"})
        == [(1,)], "the library and the help pages were never indexed")
    return folder, document


def shown_hits(driver):
    return driver.execute_script(
        "return [...document.querySelectorAll('[aria-label=\"Content search results\"] "
        "[data-search-hit]')].map((e) => e.innerText);")


def search(driver, query):
    box = driver.find_element(By.XPATH, "//input[@aria-label='Library search']")
    box.clear()
    box.send_keys(query, Keys.ENTER)


def wait_for_hits(driver, condition, what):
    try:
        hits = WebDriverWait(driver, WAIT).until(
            lambda d: (lambda hits: hits if hits and condition(hits) else False)(shown_hits(d)))
    except Exception:
        raise AssertionError(f"{what}: shown {shown_hits(driver)!r}") from None
    check(True, what)
    return hits


def media_time_near(driver, seconds, what):
    try:
        WebDriverWait(driver, WAIT).until(
            lambda d: abs((d.execute_script(MEDIA_STATE) or {}).get("time", -99) - seconds) < 0.5)
    except Exception:
        raise AssertionError(f"{what}: {driver.execute_script(MEDIA_STATE)!r}") from None
    check(True, what)


def open_library(driver):
    click(driver, "//button[span[normalize-space()='All projects']]", "the sidebar has no All projects")


def check_search_box(driver, context, folder):
    open_library(driver)
    click(driver, "//label[normalize-space()='Search transcript content']/input",
          "the library offers no content search")
    # The queries use words the generated embedding model knows (its other words are bags of
    # letters), so that the search by meaning ranks the passages as a real model would.
    search(driver, "sales growth this quarter")
    hits = wait_for_hits(driver, lambda h: any(CITED in t for t in h),
                         "words of the transcribed recording are found")
    check("Quarterly review" in hits[0] and "Bram" in hits[0] and "0:12" in hits[0],
          f"the hit names its project, speaker and time: {hits[0]!r}")
    search(driver, "launch sales growth quarter")
    wait_for_hits(driver, lambda h: any("Quarterly review" in t for t in h)
                  and any("Launch plan" in t for t in h),
                  "a search over all projects finds the recording and the document")
    click(driver, f"//*[@data-folder-id='{folder}']//button[normalize-space()='Plans']",
          "the sidebar lists no Plans folder")
    wait_for_hits(driver, lambda h: all("Launch plan" in t for t in h),
                  "inside the Plans folder only the document's passages are found")
    click(driver, "//button[span[normalize-space()='All projects']]", "the sidebar has no All projects")
    search(driver, "sales growth this quarter")
    wait_for_hits(driver, lambda h: any(CITED in t for t in h), "all projects are searched again")
    check_quoted_phrase(driver)
    search(driver, "sales growth this quarter")
    wait_for_hits(driver, lambda h: any(CITED in t for t in h), "the search is back to words")
    driver.execute_script(RECORD_MEDIA)
    click(driver, "//*[@data-search-hit][contains(., 'twelve percent')]", "the hit is not shown")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//*[@data-segment-id][contains(., 'twelve percent')]"),
        "the hit never opened its transcript")
    media_time_near(driver, 12.0, "a hit opens the transcript with the player at the hit's time")


def check_quoted_phrase(driver):
    """With the search model installed the meaning half adds passages that do not hold the words
    in the order asked for; a phrase in quotes brings back only the passages that hold it, in the
    reply and in the window."""
    def hits(query):
        return ok(driver, "library_search", {"request": {
            "query": query, "speaker_filter": None, "job_filter": None, "folder_scope": None,
            "k": 20}})
    loose = hits(UNORDERED)
    check(loose and any(hit["semantic_rank"] is not None for hit in loose),
          f"unquoted, both halves find the words: {[h['text'] for h in loose]!r}")
    check(hits(f'"{UNORDERED}"') == [],
          "quoted, the words in another order bring back nothing, whatever their meaning")
    quoted = [hit["text"] for hit in hits(f'"{PHRASE}"')]
    check(quoted and all(PHRASE in t.lower() for t in quoted),
          f"quoted, every passage holds the phrase: {quoted!r}")
    search(driver, f'"{UNORDERED}"')
    WebDriverWait(driver, WAIT).until(
        lambda d: not shown_hits(d) and not d.find_elements(By.XPATH, "//*[@role='status']"),
        "the window still shows passages for a phrase no passage holds")
    time.sleep(1)
    check(not shown_hits(driver), f"the window shows none: {shown_hits(driver)!r}")
    search(driver, f'"{PHRASE}"')
    shown = wait_for_hits(driver, lambda h: len(h) == len(quoted)
                          and all(PHRASE in t.lower() for t in h),
                          "the window shows only the passages that hold the quoted phrase")
    check(any("Quarterly review" in t for t in shown) and any("Launch plan" in t for t in shown),
          f"in the recording and in the document: {shown!r}")


def run_checks(driver, context):
    wait_for_app_page(driver)
    folder, _document = prepare_library(driver, context)
    driver.refresh()
    close_tour(driver)
    check_search_box(driver, context, folder)
    save_screenshot(driver, context["screenshot"])
    check_private_files(context)


def main():
    options = parse_options(__doc__)
    return run("e2e library search", options.binary, options.screenshot, run_checks,
               prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
