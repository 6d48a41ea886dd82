#!/usr/bin/python3
"""Edits saved in the real window, read by every feature that reads them: a Markdown document
(where a paste makes a paragraph of 60,000 characters, drawn in parts), a plain text, a Word
document, a subtitle file and a recording's transcript with timed words are each edited in
the window with typing, a paste of several lines, a split, a join and a Replace All. Once the library holds the edits, each project
goes through a table of features: detection finds the personal data typed or pasted in and the
data already there; every span is confirmed; every redacted copy the project offers, single and
bulk, is read back by its own reader and holds none of it, and says it is whole; every export
format holds the new words and not the replaced one; library search finds the new words and not
the old; the plain text the assistants read; a package exported and imported back holds equal
rows; the preview shows the edits. After a restart the program shows and holds the same.

    /usr/bin/python3 run_saved_edits_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile
import time

from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import (WAIT, check, ctrl, find_counter, invoke, keys, parse_options, review_rows,
                     run_starts, same_profile, save_screenshot)
import library_tables as tables
from leak_search import leaks
from run_app_e2e import USER_JOBS, click, data_dir, job_rows, open_done_job, second_launch
from run_editing_e2e import make_recording, wait_for_page
from run_long_notes_e2e import own_clipboard

STALE = (StaleElementReferenceException,)

EMAIL = "a.berg@example.com"
PHONE = "555-123-4567"
CARD = "4111 1111 1111 1111"
LONG_PHONE = "555-700-1234"
# Personal data the edits bring in: typed, pasted, and typed inside the long paragraph.
NEW_EMAIL = "nora.vik@example.net"
NEW_PHONE = "555-246-8100"
LONG_NEW_PHONE = "555-987-6543"
PLANTED = (EMAIL, PHONE, CARD, NEW_EMAIL, NEW_PHONE)

OLD_WORD, NEW_WORD = "survey", "inspection"
TYPED = f"Quillberry per {NEW_EMAIL} "
PASTED = ("Pasted line one", f"Pasted line two at {NEW_PHONE} ")
LONG_TYPED = f"Brambleton phone {LONG_NEW_PHONE} "
# Every saved copy must say these, and never the replaced word.
NEW_WORDS = ("Quillberry", NEW_WORD, "Pasted line two")

# Each paragraph is long enough that the document import keeps it a paragraph of its own. The
# edits land before the data already there (typing, a split) and after it (a paste, a join).
PAD = ("The tide tables for the week were pinned by the door of the office, and the crews read "
       "them before they went out. Nobody asked for more than the tables gave them, and the "
       "harbour master kept them up to date through the whole season.")
PARAGRAPHS = (
    f"The harbour {OLD_WORD} went well on Monday. {PAD}",
    f"Ashgrove asked us to write to {EMAIL} or call {PHONE} about the {OLD_WORD} at Birchmoor. "
    f"{PAD}",
    f"The deposit was settled. Copperfield paid with the card {CARD} last week for the "
    f"{OLD_WORD} receipt. {PAD}",
    f"Dunmore closed the {OLD_WORD} meeting. {PAD}",
)


def long_lines():
    """Over 60,000 characters in a few lines, with a marker in the middle and a phone number
    near the end: pasted into a paragraph, they make it one drawn in parts."""
    sentence = f"The {OLD_WORD} crew measured berth {{}} of the quay and logged what they found. "
    lines = ["".join(sentence.format(i) for i in range(j, j + 200)) for j in range(0, 800, 200)]
    lines[2] = "Kestrelmark noted the tide. " + lines[2]
    lines[-1] += f"Call {LONG_PHONE} for the log. "
    return lines


KINDS = ("md", "txt", "docx", "srt", "audio")
# The kinds with a preview of their own.
DOCUMENTS = ("md", "txt", "docx")
TRANSCRIPT_ID = "6f1c2a9e-3b4d-4e8a-9c7f-2d5e8b1a0c33"
SECONDS_PER = 4.0


def soffice(context, *args):
    profile = os.path.join(context["root"], "libreoffice-profile")
    quiet = {k: v for k, v in context["env"].items() if k != "DISPLAY"}
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                    "--norestore", *args], env=quiet, check=True, capture_output=True,
                   timeout=4 * WAIT)


def srt_time(seconds):
    ms = round(seconds * 1000)
    return f"{ms // 3600000:02}:{ms // 60000 % 60:02}:{ms // 1000 % 60:02},{ms % 1000:03}"


def make_sources(context):
    folder = os.path.join(context["root"], "sources")
    os.makedirs(folder)
    paths = {"md": os.path.join(folder, "Harbour notes.md"),
             "txt": os.path.join(folder, "Harbour letter.txt"),
             "srt": os.path.join(folder, "Harbour talk.srt")}
    for kind in ("md", "txt"):
        with open(paths[kind], "w", encoding="utf-8") as f:
            f.write("\n\n".join(PARAGRAPHS) + "\n")

    with open(paths["srt"], "w", encoding="utf-8") as f:
        for i, text in enumerate(PARAGRAPHS):
            f.write(f"{i + 1}\n{srt_time(i * SECONDS_PER)} --> {srt_time((i + 1) * SECONDS_PER - 0.5)}"
                    f"\n{text}\n\n")
    page = os.path.join(context["root"], "Harbour report.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write("<html><body>" + "".join(f"<p>{p}</p>" for p in PARAGRAPHS) + "</body></html>")
    soffice(context, "--infilter=HTML (StarWriter)", "--convert-to", "docx:MS Word 2007 XML",
            "--outdir", folder, page)
    paths["docx"] = os.path.join(folder, "Harbour report.docx")
    check(os.path.exists(paths["docx"]), "LibreOffice wrote the Word source")
    return folder, paths


def words_of(start, end, text):
    tokens = text.split()
    step = (end - start) / len(tokens)
    return [{"word": f" {t}", "start": round(start + i * step, 2),
             "end": round(start + (i + 1) * step - 0.05, 2), "confidence": 0.95}
            for i, t in enumerate(tokens)]


def seed_transcript(context):
    """A finished recording's transcript with timed words, as the pipeline leaves one."""
    seconds = len(PARAGRAPHS) * SECONDS_PER
    recording = make_recording(context["root"], "harbour-talk.wav", seconds=int(seconds) + 1)
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    with library:
        tables.insert(library, "jobs", id=TRANSCRIPT_ID, name="Harbour talk recording",
                      original_path=recording, duration_seconds=seconds, language="en",
                      diarization_enabled=0, max_speakers=0, model_id="small", status="done",
                      created_at=now, updated_at=now, finished_at=now)
        tables.insert_rows(library, "speakers", ["job_id", "speaker_key", "display_name"],
                           [(TRANSCRIPT_ID, "SPEAKER_00", "Speaker 1")])
        rows = []
        for i, text in enumerate(PARAGRAPHS):
            start, end = i * SECONDS_PER, (i + 1) * SECONDS_PER - 0.5
            rows.append((TRANSCRIPT_ID, i, start, end, "SPEAKER_00", text,
                         json.dumps(words_of(start, end, text))))
        tables.insert_rows(library, "segments", ["job_id", "position", "start_seconds",
                                                 "end_seconds", "speaker_key", "text",
                                                 "words_json"], rows)
    library.close()


def import_projects(driver, context):
    folder, paths = context["sources"]
    check(second_launch(context, *[os.path.basename(p) for p in paths.values()], cwd=folder) == 0,
          "a second launch hands the documents over")
    try:
        WebDriverWait(driver, 2 * WAIT).until(
            lambda _: job_rows(context, "jobs", ["COUNT(*)"], {"status": "done", **USER_JOBS})
            == [(len(paths),)])
    except TimeoutException:
        raise AssertionError("the documents never all ended done: " + repr(job_rows(
            context, "jobs", ["original_path", "status", "error_message"], USER_JOBS))) from None
    jobs = {os.path.splitext(path)[1][1:]: job_id for job_id, path in
            job_rows(context, "jobs", ["id", "original_path"], USER_JOBS)}
    seed_transcript(context)
    jobs["audio"] = TRANSCRIPT_ID
    driver.refresh()
    wait_for_page(driver)
    return jobs


def texts(context, job_id):
    return [row[0] for row in job_rows(context, "segments", ["text"], {"job_id": job_id},
                                       "position")]


def stored_rows(context, job_id):
    """What a save wrote, as every reader finds it."""
    return {"segments": [list(r) for r in job_rows(
                context, "segments", ["position", "start_seconds", "end_seconds", "speaker_key",
                                      "text", "words_json"], {"job_id": job_id}, "position")],
            "redactions": sorted([list(r) for r in job_rows(
                context, "redactions", ["start_char", "end_char", "start_ms", "end_ms",
                                        "entity_type", "user_confirmed"], {"job_id": job_id})])}


def wait_stored(driver, context, job_id, condition, message):
    try:
        WebDriverWait(driver, WAIT).until(lambda _: condition(texts(context, job_id)))
    except TimeoutException:
        # The start of each paragraph, and the stretch around each marker the edits aim at.
        shown = [t[:120] for t in texts(context, job_id)] + [
            t[max(0, t.index(m) - 80):t.index(m) + 40] for t in texts(context, job_id)
            for m in ("Kestrelmark", "Birchmoor") if m in t]
        raise AssertionError(f"{message}; stored: {shown!r}") from None


def find(driver, query):
    ctrl(driver, "f")
    field = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, "//input[@aria-label='Search query']"),
        "Ctrl+F opened no find bar")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(query)
    return field


# The text just after a collapsed caret in the transcript, or null.
AFTER_CARET = """
const s = window.getSelection();
if (!s.rangeCount || !s.isCollapsed) return null;
const r = s.getRangeAt(0);
const node = r.startContainer;
const text = (node instanceof Element ? node : node.parentElement)?.closest("[data-text]");
if (!text) return null;
const after = document.createRange();
after.setStart(node, r.startOffset);
after.setEnd(text, text.childNodes.length);
return after.toString().slice(0, 40);
"""


ACTIVE_HIT = ("return document.querySelector('[data-text] .transcript-search-hit-active')"
              "?.textContent ?? null;")


def caret_at(driver, word):
    """The caret before the one match of a word, where the find bar leaves it when closed."""
    find(driver, word)
    WebDriverWait(driver, WAIT).until(lambda d: find_counter(d) == "1 of 1",
                                      f"the find bar never found {word!r} once: "
                                      f"{find_counter(driver)!r}")
    # Escape once the match is in view, as a reader closes the bar on what they see.
    WebDriverWait(driver, WAIT).until(
        lambda d: d.execute_script(ACTIVE_HIT) == word, f"the match of {word!r} was never shown")
    keys(driver, Keys.ESCAPE)
    try:
        WebDriverWait(driver, WAIT).until(
            lambda d: (d.execute_script(AFTER_CARET) or "").startswith(word[:4]))
    except TimeoutException:
        raise AssertionError(f"closing the find bar left the caret before "
                             f"{driver.execute_script(AFTER_CARET)!r}, not {word!r}") from None


def open_editor(driver, job_id, kind):
    open_done_job(driver, job_id, f"the library never listed the {kind} project as done")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[data-segment-id], [data-testid=document-preview]"),
        f"the {kind} project never showed its text")
    if driver.find_elements(By.XPATH, "//button[normalize-space()='Edit source']"):
        click(driver, "//button[normalize-space()='Edit source']", "no Edit source button")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[data-segment-id] [data-text]"),
        f"the {kind} project's editor never showed its paragraphs")


def edit(driver, context, job_id, kind):
    """Typing, a paste of two lines, a split, a join, typing inside the long paragraph and a
    Replace All, each waited for in the library."""
    count = len(texts(context, job_id))
    open_editor(driver, job_id, kind)
    caret_at(driver, "Ashgrove")
    keys(driver, TYPED)
    wait_stored(driver, context, job_id, lambda t: t[1].startswith(TYPED + "Ashgrove"),
                f"typing in the {kind} project was never stored")
    pasted = PASTED + (tuple(long_lines()) if kind == "md" else ())
    owner = own_clipboard(context, pasted)
    try:
        caret_at(driver, "Birchmoor")
        ctrl(driver, "v")
        wait_stored(driver, context, job_id,
                    lambda t: "Pasted line one Pasted line two" in t[1] and NEW_PHONE in t[1]
                    and t[1].endswith("Birchmoor. " + PAD),
                    f"the paste of two lines in the {kind} project was never stored")
    finally:
        owner.terminate()
        owner.wait()
    caret_at(driver, "Copperfield")
    keys(driver, Keys.ENTER)
    wait_stored(driver, context, job_id,
                lambda t: len(t) == count + 1 and t[3].startswith("Copperfield"),
                f"the split in the {kind} project was never stored")
    caret_at(driver, "Dunmore")
    keys(driver, Keys.BACKSPACE)
    wait_stored(driver, context, job_id,
                lambda t: len(t) == count and t[3].startswith("Copperfield") and "Dunmore" in t[3],
                f"the join in the {kind} project was never stored")
    if kind == "md":
        caret_at(driver, "Kestrelmark")
        keys(driver, LONG_TYPED)
        check(len(texts(context, job_id)[1]) > 60000, "the paste made a paragraph of over "
              "60,000 characters")
        check(driver.find_elements(By.CSS_SELECTOR, "[data-segment-id] [data-part]"),
              "the long paragraph is drawn in parts")
        wait_stored(driver, context, job_id, lambda t: LONG_TYPED + "Kestrelmark" in t[1],
                    "typing inside the long paragraph was never stored")
    matches = sum(t.count(OLD_WORD) for t in texts(context, job_id))
    find(driver, OLD_WORD)
    WebDriverWait(driver, WAIT).until(lambda d: find_counter(d) == f"1 of {matches}",
                                      f"the find bar never counted {matches}: "
                                      f"{find_counter(driver)!r}")
    driver.find_element(By.XPATH, "//input[@aria-label='Replacement text']").send_keys(NEW_WORD)
    click(driver, "//button[normalize-space()='Replace All']", "no Replace All")
    wait_stored(driver, context, job_id,
                lambda t: not any(OLD_WORD in x for x in t)
                and sum(x.count(NEW_WORD) for x in t) == matches,
                f"Replace All in the {kind} project was never stored")
    keys(driver, Keys.ESCAPE)
    check(True, f"the {kind} project's edits are stored ({matches} replaced)")


# --- the features ------------------------------------------------------------------------

def ok(driver, name, args):
    reply = invoke(driver, name, args)
    if not reply.get("ok"):
        raise AssertionError(f"{name} failed: {reply!r}")
    return reply["value"]


def spans(context, job_id):
    """Each stored span's text and whether it is confirmed."""
    db = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    try:
        found = tables.rows(db, "redactions",
                            ["id", "segment_id", "start_char", "end_char", "user_confirmed"],
                            {"job_id": job_id}, order_by="id")
        texts = dict(tables.rows(db, "segments", ["id", "text"], {"job_id": job_id}))
    finally:
        db.close()
    # The texts are ASCII here: UTF-16 offsets are character offsets.
    return [(rid, texts[segment][start:end], confirmed)
            for rid, segment, start, end, confirmed in found]


def detect_and_confirm(driver, context, job_id, kind):
    """Detection from the project's Redactions panel lists the typed, pasted and old data; every
    span is confirmed there, and the library holds them so."""
    wanted = PLANTED + ((LONG_PHONE, LONG_NEW_PHONE) if kind == "md" else ())
    open_done_job(driver, job_id, f"the library never listed the {kind} project")
    click(driver, "//header//button[normalize-space()='Redactions']",
          f"the {kind} project has no Redactions button")
    click(driver, "//*[@data-testid='redaction-review']//button[normalize-space()='Find personal "
          "data']", "no detection button")

    def listed(d):
        rows = " | ".join(r.text for r in review_rows(d))
        return rows if all(p in rows for p in wanted) else None
    try:
        WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(listed)
    except TimeoutException:
        raise AssertionError(f"the {kind} panel never listed every typed, pasted and old text: "
                             f"{[r.text for r in review_rows(driver)]!r}") from None
    found = [text for _, text, _ in spans(context, job_id)]
    missed = [p for p in wanted if not any(p in text for text in found)]
    check(not missed, f"detection in the edited {kind} project finds the typed, pasted and old "
                      f"data (missed {missed!r}; found {found!r})")
    while True:
        pending = [r for r in review_rows(driver) if r.get_attribute("data-state") == "suggested"]
        if not pending:
            break
        left = len(pending)
        pending[0].find_element(By.XPATH, ".//button[@aria-label='Confirm redaction']").click()
        WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
            lambda d: sum(r.get_attribute("data-state") == "suggested"
                          for r in review_rows(d)) < left,
            f"a confirmed span of the {kind} project never showed as confirmed")
    try:
        WebDriverWait(driver, WAIT).until(
            lambda _: all(c for _, _, c in spans(context, job_id)))
    except TimeoutException:
        raise AssertionError(f"the {kind} spans confirmed in the panel were never all stored: "
                             f"{spans(context, job_id)!r}") from None
    check(True, f"every {kind} span is confirmed")
    leave(driver)
    return wanted, len(spans(context, job_id))


def docx_texts(context, paths):
    """Each Word file's text as LibreOffice reads it."""
    out = os.path.join(context["root"], "read-back", str(time.monotonic_ns()))
    soffice(context, "--convert-to", "txt:Text", "--outdir", out, *paths)
    read = {}
    for path in paths:
        name = os.path.splitext(os.path.basename(path))[0] + ".txt"
        with open(os.path.join(out, name), encoding="utf-8-sig") as f:
            read[path] = f.read()
    return read


def read_text(path):
    """A text format's words as its own reader finds them."""
    with open(path, encoding="utf-8-sig") as f:
        raw = f.read()
    ext = os.path.splitext(path)[1]
    if ext == ".json":
        found = []

        def walk(value):
            if isinstance(value, str):
                found.append(value)
            elif isinstance(value, dict):
                for v in value.values():
                    walk(v)
            elif isinstance(value, list):
                for v in value:
                    walk(v)
        walk(json.loads(raw))
        return "\n".join(found)
    if ext == ".csv":
        return "\n".join(" ".join(row) for row in csv.reader(io.StringIO(raw)))
    return raw


def read_all(context, paths):
    read = docx_texts(context, [p for p in paths if p.endswith(".docx")])
    for path in paths:
        if path.endswith(".pdf"):
            read[path] = subprocess.run(["pdftotext", path, "-"], capture_output=True, text=True,
                                        check=True).stdout
        elif not path.endswith(".docx"):
            read[path] = read_text(path)
    return read


def holds_edits(text, kind):
    flat = " ".join(text.split())
    words = NEW_WORDS + (("Brambleton",) if kind == "md" else ())
    return [w for w in words if w not in flat] + ([OLD_WORD] if OLD_WORD in flat else [])


def whole_only_if_so(reply, confirmed, what):
    """A copy is of the original file: a span typed in later is not there to replace, and the
    copy must say so rather than call itself whole."""
    missed = [w for w in reply["warnings"] if w["kind"] == "not_found"]
    partial = reply.get("partial", reply.get("status") == "partial")
    check(reply["applied_count"] + len(missed) <= confirmed and bool(partial) == bool(missed),
          f"{what} says it is whole only when it is: {reply!r}")


def redacted_copies(driver, context, jobs, planted):
    """Every redacted copy the window offers each project, and the bulk copies of all four, read
    back: none holds a confirmed span and each says it is whole only when it is."""
    folder = os.path.join(context["root"], "redacted")
    os.makedirs(folder)
    written = {}
    for kind, job_id in jobs.items():
        offered = {"md": ("txt", "md"), "txt": ("txt",), "docx": ("txt", "docx"),
                   "srt": ("txt", "srt"), "audio": ()}[kind]
        for ext in offered:
            target = os.path.join(folder, f"{kind}_single.{ext}")
            reply = ok(driver, "export_redacted_job", {"request": {
                "job_id": job_id, "output_path": target, "marker_style": "black_box",
                "include_suggested": False}})
            whole_only_if_so(reply, planted[kind][1], f"the {kind} project's redacted .{ext}")
            written[target] = kind
    bulk = os.path.join(folder, "bulk")
    os.makedirs(bulk)
    reply = ok(driver, "bulk_export_redacted_jobs", {"request": {
        "job_ids": list(jobs.values()), "output_folder": bulk, "suffix": "_redacted",
        "marker_style": "black_box", "include_suggested": False, "skip_clean": True}})
    by_job = {r["job_id"]: r for r in reply["results"]}
    for kind, job_id in jobs.items():
        result = by_job.get(job_id, {})
        if kind == "audio":
            check(result.get("status") == "skipped_audio",
                  f"the bulk copy leaves the recording out: {result!r}")
            continue
        whole_only_if_so(result, planted[kind][1], f"the bulk copy of the {kind} project")
        written[result["output_path"]] = kind
    read = read_all(context, list(written))
    for path, kind in written.items():
        with open(path, "rb") as f:
            data = f.read()
        wanted = planted[kind][0]
        found = leaks(data, wanted) + leaks(read[path].encode("utf-8"), wanted)
        check(not found, f"{os.path.relpath(path, folder)} holds no confirmed span: {found}")
        check("harbour" in read[path], f"{os.path.relpath(path, folder)} keeps the text "
                                       "around the spans")


FORMATS = ("txt", "srt", "vtt", "csv", "json", "docx", "maxqda_docx", "nvivo_csv", "pdf")


def exports(driver, context, jobs):
    """Every export format of every project holds the saved edits and not the replaced word."""
    written = {}
    for kind, job_id in jobs.items():
        folder = os.path.join(context["root"], "exports", kind)
        os.makedirs(folder)
        for fmt in FORMATS:
            reply = invoke(driver, "export_job", {"request": {
                "job_id": job_id, "format": fmt, "dest_dir": folder}})
            if reply.get("ok"):
                written[reply["value"]["path"]] = (kind, fmt)
            else:
                # A document has no times: a timed format may be refused, in plain words.
                check(kind in DOCUMENTS and fmt in ("srt", "vtt")
                      and " " in reply.get("error", ""),
                      f"the {kind} project exports as {fmt}: {reply!r}")
    read = read_all(context, list(written))
    for path, (kind, fmt) in written.items():
        missing = holds_edits(read[path], kind)
        check(not missing, f"the {kind} project's {fmt} export holds the saved edits "
                           f"(wrong: {missing!r})")
    for kind, job_id in jobs.items():
        text = ok(driver, "export_job_text", {"request": {"job_id": job_id}})
        check(not holds_edits(text, kind),
              f"the {kind} project's text for the assistants holds the saved edits")


def search(driver, jobs):
    for word, present in (("Quillberry", True), (NEW_WORD, True), (OLD_WORD, False)):
        hits = ok(driver, "library_search", {"request": {"query": word, "k": 50}})
        found = {h["job_id"] for h in hits}
        for kind, job_id in jobs.items():
            check((job_id in found) == present,
                  f"library search for {word!r} {'finds' if present else 'no longer finds'} "
                  f"the {kind} project")


def package(driver, context, jobs):
    """One package of the four projects, imported back as copies, holds equal rows."""
    folder = os.path.join(context["root"], "package")
    os.makedirs(folder)
    written = ok(driver, "export_vnk_bundle", {"request": {
        "job_ids": list(jobs.values()), "destination": os.path.join(folder, "projects.vnk"),
        "include_media": False, "separate_files": False}})
    check(len(written["bundles"]) == 1, f"one package is written: {written!r}")
    before = set(r[0] for r in job_rows(context, "jobs", ["id"], USER_JOBS))
    results = ok(driver, "import_vnk_bundle", {"request": {
        "path": written["bundles"][0]["path"], "job_ids": None, "conflict_policy": "copy",
        "target_folder_id": None, "keep_folder_structure": False, "include_media": False}})
    check(all(r["status"] != "error" for r in results["results"]),
          f"the package imports: {results!r}")
    copies = {}
    for job_id, name in job_rows(context, "jobs", ["id", "name"], USER_JOBS):
        if job_id not in before:
            copies[job_id] = name
    check(len(copies) == len(jobs), f"each project comes back as a copy: {copies!r}")
    originals = {job_id: stored_rows(context, job_id) for job_id in jobs.values()}
    for copy_id in copies:
        rows = stored_rows(context, copy_id)
        same = [k for k, job_id in jobs.items() if originals[job_id] == rows]
        check(len(same) == 1, f"the copy {copies[copy_id]!r} holds one project's rows equal")
    for copy_id in copies:
        ok(driver, "delete_job", {"jobId": copy_id})


PREVIEW_TEXT = ("return document.querySelector('[data-testid=document-preview]')?.innerText "
                "?? null;")


# The preview's text outside its confirmed spans, and the text of each span.
PREVIEW_MARKS = """
const preview = document.querySelector("[data-testid=document-preview]").cloneNode(true);
const marked = [...preview.querySelectorAll(".transcript-redacted-confirmed")].map((m) => {
  const text = m.textContent;
  m.remove();
  return text;
});
return { marked, clear: preview.textContent };
"""


def preview(driver, job_id, kind, planted):
    """A document's preview shows the saved edits, its confirmed spans marked."""
    open_done_job(driver, job_id, f"the library never listed the {kind} project")
    if driver.find_elements(By.XPATH, "//button[normalize-space()='Preview']"):
        click(driver, "//button[normalize-space()='Preview']", "no Preview button")
    try:
        WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
            lambda d: (d.execute_script(PREVIEW_TEXT) or "") and "Quillberry"
            in d.execute_script(PREVIEW_TEXT))
    except TimeoutException:
        raise AssertionError(f"the {kind} preview never showed the typed word: "
                             f"{(driver.execute_script(PREVIEW_TEXT) or '')[:400]!r}") from None
    shown = driver.execute_script(PREVIEW_TEXT)
    check(OLD_WORD not in shown and NEW_WORD in shown,
          f"the {kind} preview shows the replaced word as replaced")
    marks = driver.execute_script(PREVIEW_MARKS)
    clear = [p for p in planted if p in marks["clear"]]
    check(not clear, f"the {kind} preview shows no confirmed span in the clear: {clear!r}")
    check(set(planted) & set(marks["marked"]), f"the {kind} preview marks its confirmed spans: "
                                               f"{marks['marked']!r}")


def leave(driver):
    click(driver, "//header//button[normalize-space()='Library']",
          "the project had no way back to the library")


def first_run(driver, context):
    wait_for_page(driver)
    jobs = import_projects(driver, context)
    for kind in KINDS:
        edit(driver, context, jobs[kind], kind)
        leave(driver)
    planted = {kind: detect_and_confirm(driver, context, jobs[kind], kind) for kind in KINDS}
    redacted_copies(driver, context, jobs, planted)
    exports(driver, context, jobs)
    search(driver, jobs)
    package(driver, context, jobs)
    for kind in DOCUMENTS:
        preview(driver, jobs[kind], kind, planted[kind][0])
        leave(driver)
    context["kept"].update({"jobs": jobs,
                            "rows": {kind: stored_rows(context, jobs[kind]) for kind in KINDS}})
    save_screenshot(driver, context["screenshot"])


def after_restart(driver, context):
    wait_for_page(driver)
    jobs, kept = context["kept"]["jobs"], context["kept"]["rows"]
    for kind in KINDS:
        check(stored_rows(context, jobs[kind]) == kept[kind],
              f"the {kind} project's rows outlive the restart unchanged")
        open_editor(driver, jobs[kind], kind)
        shown = driver.execute_script(
            "return [...document.querySelectorAll('[data-segment-id] [data-text]')]"
            ".map((e) => e.textContent).join('\\n');")
        check("Quillberry" in shown and OLD_WORD not in shown,
              f"the reopened {kind} project shows its saved edits")
        leave(driver)
    search(driver, jobs)
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-saved-edits-") as profile:
        kept = {}
        base = same_profile(profile, {"kept": kept}, sound=True)

        def prepare(env):
            extra = base(env)
            context = {"root": profile, "env": env}
            extra["sources"] = make_sources(context)
            return extra
        return run_starts(options.binary, [
            ("e2e saved edits", os.path.join(out, "saved_edits_before_restart.png"), first_run,
             prepare),
            ("e2e saved edits after a restart", options.screenshot, after_restart, base),
        ], options.deadline)


if __name__ == "__main__":
    sys.exit(main())
