#!/usr/bin/python3
"""Documents and vocabulary in the real Tolvanmere window: a Word document, a PDF, a subtitle file
and a Markdown text handed over to the running application become document projects that open in
the transcript view; the Vocabulary view adds, scopes, imports, edits, exports and deletes terms and
reads terms out of a document dropped onto it.

    /usr/bin/python3 run_documents_e2e.py --binary build/bin/tolvanmere \
        --drag-source build/tests/e2e/shell_drag_source --screenshot out.png
"""
import json
import os
import subprocess
import sys
import urllib.parse
import zipfile
from xml.sax.saxutils import escape

from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select, WebDriverWait

from harness import (APP_ORIGIN, WAIT, check, invoke, parse_options, run, save_screenshot,
                     screen_point)
from run_app_e2e import (RECORD_EVENTS, USER_JOBS, click, job_rows, open_done_job,
                         second_launch, wait_for_recorded, wait_for_rows)

# --- fixture documents ------------------------------------------------------------------

DOCX_PARAGRAPHS = (
    ("Heading1", "Harbour survey"),
    (None, "Captain Ilsabet Vantongeren inspected the eastern quay with the Marrowick crew."),
    ("Heading2", "Findings"),
    (None, "The Marrowick crew logged twelve cracked bollards along the quay."),
)
# Each page holds more than the chunker merges, so each page stays a paragraph of its own.
PDF_PAGES = (
    ("Quarterly report of the Dunhallow cooperative for its members.",
     "Revenue grew in every region this quarter, most of all in the north.",
     "The harbour office opened two new berths for the fishing fleet.",
     "Costs stayed within the plan that the members agreed in January."),
    ("Second page: the Dunhallow board approved the budget for next year.",
     "Members vote again in the spring on the plans for the new warehouse.",
     "The board thanks the volunteers who kept the shop open all winter.",
     "Questions about this report go to the secretary of the cooperative."),
)
SRT_CUES = (
    (1.0, 3.5, "Welcome back to the Fenwright podcast."),
    (4.0, 7.25, "Today we talk about tidal energy."),
)
MARKDOWN = """# Kickoff notes

The Brisquelle project starts with a workshop at Ostervane.

## Next steps

- Book the Ostervane venue.
- Send the agenda to Brisquelle partners.

| Task | Owner |
|------|-------|
| Venue | Ilse |

Read [the venue page](https://example.org/ostervane) first.

<script>window.__pwned = "script"</script>

<img src="missing.png" onerror="window.__pwned = 'img'"> [Open the agenda](javascript:window.__pwned='link')
"""
VENUE_URL = "https://example.org/ostervane"


def write_docx(path):
    """A Word package whose document part has headings in the built-in styles; the parser reads
    only word/document.xml."""
    body = []
    for style, text in DOCX_PARAGRAPHS:
        props = f'<w:pPr><w:pStyle w:val="{style}"/></w:pPr>' if style else ""
        body.append(f"<w:p>{props}<w:r><w:t>{escape(text)}</w:t></w:r></w:p>")
    document = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">'
                f'<w:body>{"".join(body)}</w:body></w:document>')
    types = ('<?xml version="1.0" encoding="UTF-8"?>'
             '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
             '<Default Extension="xml" ContentType="application/xml"/>'
             '<Override PartName="/word/document.xml" ContentType="application/'
             'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", types)
        z.writestr("word/document.xml", document)


def write_pdf(path, pages):
    """A PDF with one text line after another on each page, in the standard Helvetica font."""
    def text(line):
        return line.replace("\\", "\\\\").replace("(", "\\(").replace(")", "\\)")
    objects = {1: b"<< /Type /Catalog /Pages 2 0 R >>",
               3: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    kids = []
    for i, lines in enumerate(pages):
        page, content = 4 + 2 * i, 5 + 2 * i
        kids.append(f"{page} 0 R")
        shown = " 0 -18 Td ".join(f"({text(line)}) Tj" for line in lines)
        stream = f"BT /F1 12 Tf 72 720 Td {shown} ET".encode()
        objects[page] = (f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                         f"/Resources << /Font << /F1 3 0 R >> >> /Contents {content} 0 R >>").encode()
        objects[content] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(stream), stream)
    objects[2] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(pages)} >>".encode()
    out = bytearray(b"%PDF-1.4\n")
    offsets = {}
    for number in sorted(objects):
        offsets[number] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (number, objects[number])
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for number in sorted(objects):
        out += b"%010d 00000 n \n" % offsets[number]
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
    with open(path, "wb") as f:
        f.write(out)


def srt_time(seconds):
    ms = round(seconds * 1000)
    return f"{ms // 3600000:02}:{ms // 60000 % 60:02}:{ms // 1000 % 60:02},{ms % 1000:03}"


# A report longer than one read of segments: each paragraph is longer than the chunker merges, so
# each stays a paragraph of its own.
LONG_PARAGRAPHS = 2300


def long_paragraph(i):
    return (f"Paragraph {i:04} of the long Harrowgate report records the survey of berth {i} and "
            "what the inspectors found there, the repairs they asked for, and the dates they set "
            "for the next visit to the quay, with the names of the crews who will carry the work out "
            "before the winter storms.")


def write_long_report(root):
    path = os.path.join(root, "long", "Long report.txt")
    os.makedirs(os.path.dirname(path))
    with open(path, "w") as f:
        f.write("\n\n".join(long_paragraph(i) for i in range(LONG_PARAGRAPHS)) + "\n")
    return path


def make_documents(root):
    folder = os.path.join(root, "documents")
    os.makedirs(folder)
    paths = {kind: os.path.join(folder, name) for kind, name in (
        ("docx", "Harbour survey.docx"), ("pdf", "Dunhallow report.pdf"),
        ("srt", "Fenwright episode.srt"), ("md", "Kickoff notes.md"))}
    write_docx(paths["docx"])
    write_pdf(paths["pdf"], PDF_PAGES)
    with open(paths["srt"], "w") as f:
        for i, (start, end, text) in enumerate(SRT_CUES, 1):
            f.write(f"{i}\n{srt_time(start)} --> {srt_time(end)}\n{text}\n\n")
    with open(paths["md"], "w") as f:
        f.write(MARKDOWN)
    # The PDF is written by hand: poppler must read it as a user's PDF reader would.
    shown = subprocess.run(["pdftotext", paths["pdf"], "-"], capture_output=True, text=True,
                           check=True).stdout
    if "Dunhallow board" not in shown:
        raise AssertionError(f"the generated PDF does not read back: {shown!r}")
    return folder, paths


# --- the window ---------------------------------------------------------------------------

def start_page(driver):
    WebDriverWait(driver, WAIT).until(
        lambda d: d.current_url.startswith(APP_ORIGIN + "/")
        and d.execute_script("return document.querySelector('nav, aside') !== null"),
        "the application shell never rendered")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[role=dialog][data-onboarding-step]"),
        "the first-run tour never opened")
    click(driver, "//*[@role='dialog']//button[@aria-label='Close onboarding']",
          "the tour offered no way to close it")
    WebDriverWait(driver, WAIT).until(
        lambda d: not d.find_elements(By.CSS_SELECTOR, "[data-onboarding-step]"),
        "the tour never closed")
    driver.execute_script(RECORD_EVENTS)


def page_text(driver):
    return driver.execute_script("return document.body.innerText")


def wait(driver, condition, message, timeout=WAIT):
    """Waits through the stale handles the driver reports for nodes that leave meanwhile."""
    return WebDriverWait(driver, timeout, ignored_exceptions=(StaleElementReferenceException,)).until(
        condition, message)


def check_documents(driver, context):
    """Four documents handed over by a second launch become four document projects that end done
    and open with their text; every paragraph keeps where it came from in its source."""
    folder, paths = context["documents"]
    names = [os.path.basename(p) for p in paths.values()]
    check(second_launch(context, *names, cwd=folder) == 0,
          "a second launch hands four documents over and ends")
    wait_for_recorded(driver, "open-files")
    try:
        WebDriverWait(driver, 2 * WAIT).until(
            lambda _: job_rows(context, "jobs", ["COUNT(*)"], {"status": "done", **USER_JOBS})
            == [(4,)])
    except TimeoutException:
        raise AssertionError("the documents never all ended done: " + repr(job_rows(
            context, "jobs", ["original_path", "status", "error_message"], USER_JOBS))) from None
    jobs = {os.path.splitext(path)[1][1:]: (job_id, kind, fmt) for job_id, path, kind, fmt in
            job_rows(context, "jobs", ["id", "original_path", "source_kind", "source_format"],
                     USER_JOBS)}
    check(sorted(jobs) == ["docx", "md", "pdf", "srt"]
          and all(os.path.dirname(p) == folder for (p,) in
                  job_rows(context, "jobs", ["original_path"], USER_JOBS)),
          f"each handed-over file is one project, found where it was launched: {sorted(jobs)}")
    kinds = {ext: (kind, fmt) for ext, (_, kind, fmt) in jobs.items()}
    check(kinds["srt"][0] == "subtitle" and kinds["srt"][1] == "text/srt"
          and all(kinds[e][0] == "document" for e in ("docx", "pdf", "md"))
          and kinds["pdf"][1] == "application/pdf" and kinds["md"][1] == "text/markdown",
          f"each project has its source kind and format: {kinds}")

    expected = {
        "docx": ["Captain Ilsabet Vantongeren", "twelve cracked bollards"],
        "pdf": ["Dunhallow cooperative", "approved the budget"],
        "srt": ["Fenwright podcast", "tidal energy"],
        "md": ["Brisquelle project", "Ostervane venue"],
    }
    for ext, phrases in expected.items():
        job_id = jobs[ext][0]
        chunks = chunked_segments(context, job_id)
        segments = job_rows(context, "segments", ["COUNT(*)"], {"job_id": job_id})[0][0]
        check(segments > 0 and len(chunks) == segments,
              f"the {ext} project's {segments} paragraphs each have their source place")
        check_source_map(ext, chunks, paths[ext])
        open_project(driver, job_id, segments, phrases, ext, context)


def check_long_document(driver, context):
    """A text longer than one range of segments opens whole: the page reads the later ranges, and
    its preview, drawing the blocks near the view, shows the first paragraph and, scrolled to its
    end, the last one too."""
    path = context["long_report"]
    check(second_launch(context, os.path.basename(path), cwd=os.path.dirname(path)) == 0,
          "a second launch hands the long report over and ends")
    try:
        WebDriverWait(driver, 2 * WAIT).until(
            lambda _: job_rows(context, "jobs", ["status"], {"original_path": path}) == [("done",)])
    except TimeoutException:
        raise AssertionError("the long report never ended done: " + repr(job_rows(
            context, "jobs", ["status", "error_message"], {"original_path": path}))) from None
    job_id = job_rows(context, "jobs", ["id"], {"original_path": path})[0][0]
    stored = job_rows(context, "segments", ["COUNT(*)"], {"job_id": job_id})[0][0]
    check(stored == LONG_PARAGRAPHS, f"the long report is {stored} paragraphs")
    check(job_rows(context, "segments", ["COUNT(*)"], {"job_id": job_id, "words_json": "[]"})
          == [(LONG_PARAGRAPHS,)], "the long report's paragraphs store no word timings")
    open_done_job(driver, job_id, "the library never listed the long report as done")
    first, last = f"Paragraph {0:04} of", f"Paragraph {LONG_PARAGRAPHS - 1:04} of"
    try:
        wait(driver, lambda d: (lambda s: s and first in s["text"])(
            d.execute_script(PREVIEW_STATE)), "", timeout=2 * WAIT)
        # Scrolled to the end, as a reader does; the blocks' heights are measured on the way.
        wait(driver, lambda d: d.execute_script(SCROLL_PREVIEW_END, last), "", timeout=2 * WAIT)
    except TimeoutException:
        shown = (driver.execute_script(PREVIEW_STATE) or {}).get("text", "")
        raise AssertionError(f"the long report did not open whole: {len(shown)} characters shown, "
                             f"ending {shown[-200:]!r}") from None
    drawn = driver.execute_script(
        "return document.querySelectorAll('[data-testid=document-preview] [data-index]').length;")
    check(0 < drawn < LONG_PARAGRAPHS,
          f"the long report opens whole, its preview drawing the blocks near the view ({drawn})")
    click(driver, "//header//button[normalize-space()='Library']", "the project had no way back")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "tr[data-job-id]"), "the library never came back")


def check_source_map(ext, chunks, path):
    pages = {c[2] for c in chunks}
    if ext == "pdf":
        check(pages == {1, 2}, f"PDF paragraphs carry their pages: {sorted(pages)}")
    else:
        check(pages == {None}, f"{ext} paragraphs carry no page")
    if ext == "srt":
        times = [(round(c[0], 2), round(c[1], 2)) for c in chunks]
        check(times == [(s, e) for s, e, _ in SRT_CUES], f"subtitle paragraphs keep their cue times: {times}")
        return
    with open(path, "rb") as f:
        source = f.read()
    if ext == "md":
        # The byte range of a Markdown block is the block's own text in the file.
        check(all(c[3] is not None and c[4] > c[3] for c in chunks)
              and any(b"Ostervane venue" in source[c[3]:c[4]] for c in chunks),
              "Markdown paragraphs point at their bytes in the file")
    headings = {c[5] for c in chunks}
    wanted = {"docx": {"Harbour survey", "Findings"}, "md": {"Kickoff notes", "Next steps"}}.get(ext)
    if wanted:
        check(wanted <= headings, f"{ext} paragraphs name the heading they stand under: {headings}")


def open_project(driver, job_id, segments, phrases, ext, context):
    open_done_job(driver, job_id, f"the library never listed the {ext} project as done")
    if ext != "srt":
        check_preview(driver, phrases, ext, context)
        click(driver, "//header//button[normalize-space()='Edit source']",
              f"the {ext} preview offered no way to its source")
    check_editor(driver, segments, phrases, ext)
    if ext != "srt":
        click(driver, "//header//button[normalize-space()='Preview']",
              f"the {ext} source offered no way back to the preview")
        WebDriverWait(driver, WAIT).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "[data-testid=document-preview]"),
            f"the {ext} preview never came back")
    click(driver, "//header//button[normalize-space()='Library']", "the project had no way back")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "tr[data-job-id]"), "the library never came back")


def check_editor(driver, segments, phrases, ext):
    def shown_text(d):
        return " ".join(d.execute_script(
            "return [...document.querySelectorAll('[data-segment-id] [data-text]')]"
            ".map((e) => e.innerText);"))
    try:
        WebDriverWait(driver, WAIT).until(
            lambda d: len(d.find_elements(By.CSS_SELECTOR, "[data-segment-id]")) == segments
            and all(p in shown_text(d) for p in phrases))
    except TimeoutException:
        pass  # reported below with what the view shows
    shown = shown_text(driver)
    check(all(p in shown for p in phrases),
          f"the {ext} project's source opens with its text: {phrases} in {shown[:300]!r}")


SCROLL_PREVIEW_END = """
const box = document.querySelector('[data-testid=document-preview]');
if (!box) return false;
box.scrollTop = box.scrollHeight;
return box.innerText.includes(arguments[0]);
"""
PREVIEW_STATE = """
const root = document.querySelector('[data-testid=document-preview]');
if (!root) return null;
const count = (s) => root.querySelectorAll(s).length;
return {text: root.innerText, h1: count('h1'), h2: count('h2'), li: count('li'), td: count('td'),
        script: count('script'), img: count('img'), live: [...root.querySelectorAll('a[href]')]
          .map((a) => a.getAttribute('href')), pwned: window.__pwned ?? null};
"""


def check_preview(driver, phrases, ext, context):
    """A document opens as rendered Markdown; hostile markup in it stays inert."""
    try:
        state = WebDriverWait(driver, WAIT).until(
            lambda d: (lambda s: s if s and all(p in s["text"] for p in phrases) else None)(
                d.execute_script(PREVIEW_STATE)))
    except TimeoutException:
        raise AssertionError(f"the {ext} project never opened as a rendered preview: "
                             f"{driver.execute_script(PREVIEW_STATE)!r}") from None
    if ext in ("docx", "md"):
        check(state["h1"] == 1 and state["h2"] == 1,
              f"the {ext} preview renders its headings: {state['h1']} h1, {state['h2']} h2")
    if ext != "md":
        return
    check(state["li"] == 2 and state["td"] == 2, f"the Markdown lists and tables render: {state}")
    check(state["script"] == 0 and state["img"] == 0 and state["live"] == [VENUE_URL]
          and "Open the agenda" in state["text"],
          f"raw script, an image with a handler and a javascript: link render inert: {state}")
    click(driver, f"[data-testid=document-preview] a[href='{VENUE_URL}']",
          "the preview shows no web link", By.CSS_SELECTOR)
    WebDriverWait(driver, WAIT).until(
        lambda _: opened_urls(context) == [VENUE_URL],
        "the web link in the preview never went to the desktop's browser")
    check(driver.current_url.startswith(APP_ORIGIN + "/") and driver.execute_script(PREVIEW_STATE),
          "a clicked web link leaves the window where it was")
    click(driver, "//*[@data-testid='document-preview']//*[normalize-space()='Open the agenda']",
          "the preview shows no javascript: link")
    check(driver.execute_script("return window.__pwned ?? null") is None,
          "clicking the javascript: link runs nothing")


def chunked_segments(context, job_id):
    """Each paragraph of the job with its source place, in position order: start, end, page,
    first and last byte, heading, text."""
    out = []
    for segment, start, end, text in job_rows(context, "segments",
                                              ["id", "start_seconds", "end_seconds", "text"],
                                              {"job_id": job_id}, "position"):
        for page, first, last, heading in job_rows(
                context, "document_chunks", ["page", "byte_start", "byte_end", "heading"],
                {"segment_id": segment}):
            out.append((start, end, page, first, last, heading, text))
    return out


# --- vocabulary ---------------------------------------------------------------------------

def vocabulary(context):
    return job_rows(context, "vocabulary", ["term", "kind", "scope_kind", "scope_id", "variants"],
                    order_by="term")


def open_vocabulary(driver):
    click(driver, "//nav//button[normalize-space()='Vocabulary']", "no Vocabulary view in the sidebar")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//section[@aria-label='Vocabulary']//h1"),
        "the Vocabulary view never showed")


IMPORT_DIALOG = "//*[@role='dialog'][.//h2[normalize-space()='Import vocabulary']]"


def submit_import(driver, mode, text):
    """Opens the import dialog, types `text` in `mode` and submits it."""
    click(driver, "//section[@aria-label='Vocabulary']//header//button[normalize-space()='Import']",
          "the view offered no Import")
    dialog = IMPORT_DIALOG
    click(driver, f"{dialog}//label[normalize-space()='{mode}']", f"the dialog had no {mode} mode")
    area = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, f"{dialog}//textarea"), "the dialog had no text area")
    area.send_keys(text.replace("\n", Keys.ENTER))
    click(driver, f"{dialog}//button[normalize-space()='Import']", "the dialog had no Import button")


def check_import_refusals(driver, context):
    """What the backend refuses shows in the dialog, which stays open, and nothing is stored."""
    submit_import(driver, "CSV", "term,kind,scope_kind\nQuay,Jargon,global")
    status = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, f"{IMPORT_DIALOG}//*[@role='status']"),
        "the refused row never showed a result")
    lines = [line.text for line in status.find_elements(By.XPATH, "./*")]
    check(lines == ["Inserted 0, merged 0, skipped 1.", "row 0: unknown kind 'Jargon'"],
          f"a refused CSV row is reported in the dialog: {lines!r}")
    click(driver, f"{IMPORT_DIALOG}//button[normalize-space()='Close']", "no Close after a result")
    wait(driver, lambda d: not d.find_elements(By.XPATH, IMPORT_DIALOG), "the dialog never closed")
    submit_import(driver, "JSON", '{"version": 1}')
    alert = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, f"{IMPORT_DIALOG}//*[@role='alert']"),
        "a JSON object without rows was not refused")
    check(alert.text == "JSON must be an array or `{ rows: [...] }`",
          f"a JSON object without rows is refused in the dialog: {alert.text!r}")
    click(driver, f"{IMPORT_DIALOG}//button[normalize-space()='Cancel']", "no Cancel")
    wait(driver, lambda d: not d.find_elements(By.XPATH, IMPORT_DIALOG), "the dialog never closed")
    check(vocabulary(context) == [], "refused imports store nothing")


def import_dialog(driver, mode, text, expected_rows, context, message):
    submit_import(driver, mode, text)
    dialog = IMPORT_DIALOG
    wait(driver, lambda d: not d.find_elements(By.XPATH, dialog),
         f"the {mode} import never closed its dialog")
    wait_for_rows(driver, context, expected_rows,
                  f"the {mode} import never stored its rows: " + repr(vocabulary(context)),
                  "vocabulary", ["term", "kind", "scope_kind", "scope_id", "variants"],
                  order_by="term")
    check(True, message)


def group_rows(driver, group):
    return driver.execute_script(
        "const g = document.querySelector(`[role=group][aria-label='${arguments[0]}']`);"
        "return g ? [...g.querySelectorAll('tbody tr')].map((r) => [...r.cells].slice(0, 4)"
        ".map((c) => c.innerText.trim())) : null;", group)


def check_vocabulary(driver, context):
    folder = invoke(driver, "create_folder", {"request": {"name": "Harbour"}})
    check(folder["ok"], f"a folder is created: {folder}")
    folder_id = folder["value"]["id"]
    driver.refresh()
    driver.execute_script(RECORD_EVENTS)
    open_vocabulary(driver)
    WebDriverWait(driver, WAIT).until(lambda d: "No terms yet." in page_text(d),
                                      "an empty vocabulary never said so")
    check_import_refusals(driver, context)
    job_id = job_rows(context, "jobs", ["id"], {"original_path LIKE": "%.srt"})[0][0]

    import_dialog(driver, "Terms", "Marrowick, Dunhallow\nmarrowick", [
        ("Dunhallow", "proper_noun", "global", None, "[]"),
        ("Marrowick", "proper_noun", "global", None, "[]"),
    ], context, "typed terms are added to the global dictionary, each once")

    csv = ("term,kind,scope_kind,scope_id,variants\n"
           f"Vantongeren,proper_noun,folder,{folder_id},van tongeren;fan tongeren\n"
           f"bollard,jargon,job,{job_id},\n"
           "dunhallow,acronym,global,,Dun Hallow")
    import_dialog(driver, "CSV", csv, [
        ("Dunhallow", "proper_noun", "global", None, '["Dun Hallow"]'),
        ("Marrowick", "proper_noun", "global", None, "[]"),
        ("Vantongeren", "proper_noun", "folder", folder_id, '["van tongeren","fan tongeren"]'),
        ("bollard", "jargon", "job", job_id, "[]"),
    ], context, "a CSV import adds folder- and job-scoped terms and merges into an existing one")

    rows = json.dumps({"version": 1, "rows": [
        {"term": "Ostervane", "kind": "proper_noun", "scope_kind": "global", "variants": ["Oster vane"]},
        {"term": "tidal", "kind": "typo", "scope_kind": "job", "scope_id": job_id}]})
    import_dialog(driver, "JSON", rows, [
        ("Dunhallow", "proper_noun", "global", None, '["Dun Hallow"]'),
        ("Marrowick", "proper_noun", "global", None, "[]"),
        ("Ostervane", "proper_noun", "global", None, '["Oster vane"]'),
        ("Vantongeren", "proper_noun", "folder", folder_id, '["van tongeren","fan tongeren"]'),
        ("bollard", "jargon", "job", job_id, "[]"),
        ("tidal", "typo_correction", "job", job_id, "[]"),
    ], context, "a JSON import as { rows } adds its terms")

    # The rows come in as the imports' results and the folders' names arrive: wait for the
    # whole view, not its first row.
    scoped = [
        ["Vantongeren", "Proper noun", "Folder: Harbour", "van tongeren, fan tongeren"],
        ["bollard", "Jargon", "Job (one job)", "—"],
        ["tidal", "Typo correction", "Job (one job)", "—"]]
    try:
        WebDriverWait(driver, WAIT).until(
            lambda d: sorted(group_rows(d, "Ungrouped") or []) == scoped)
    except TimeoutException:
        pass
    check(sorted(group_rows(driver, "Ungrouped") or []) == scoped,
          "the view shows each term's kind, scope with the folder's name, and variants: "
          f"{group_rows(driver, 'Ungrouped')}")
    check(sorted(r[0] for r in group_rows(driver, "Global dictionary"))
          == ["Dunhallow", "Marrowick", "Ostervane"], "the global terms form the global dictionary")
    scope = driver.find_element(By.XPATH, "//select[@aria-label='Scope']")
    Select(scope).select_by_visible_text("Folder")
    WebDriverWait(driver, WAIT).until(
        lambda d: group_rows(d, "Ungrouped") == [
            ["Vantongeren", "Proper noun", "Folder: Harbour", "van tongeren, fan tongeren"]]
        and group_rows(d, "Global dictionary") is None,
        "the scope filter never narrowed the view to folder terms")
    check(driver.find_element(By.CSS_SELECTOR, "[data-testid=term-count]").text == "1 term",
          "the scope filter shows only the folder's term, counted")
    Select(scope).select_by_visible_text("All scopes")

    edit_and_delete(driver, context)
    check_export(driver, context)
    check_document_drop(driver, context)


def term_row(_driver, term):
    return f"//tr[@data-term='{term}']"


def edit_and_delete(driver, context):
    click(driver, f"{term_row(driver, 'Marrowick')}//button[normalize-space()='Edit']",
          "the term had no Edit")
    field = driver.find_element(By.XPATH, f"{term_row(driver, 'Marrowick')}//input[@aria-label='Variants']")
    field.send_keys("Marrow Wick, , marowick")
    click(driver, f"{term_row(driver, 'Marrowick')}//button[normalize-space()='Save']", "no Save")
    wait_for_rows(driver, context, [('["Marrow Wick","marowick"]',)],
                  "editing never stored the variants", "vocabulary", ["variants"],
                  {"term": "Marrowick"})
    check(True, "editing a term stores its variants, split at commas")

    click(driver, f"{term_row(driver, 'tidal')}//button[normalize-space()='Delete']", "no Delete")
    alert = WebDriverWait(driver, WAIT).until(lambda d: d.switch_to.alert, "no confirmation")
    check(alert.text == 'Delete term "tidal"?', f"deleting asks first: {alert.text!r}")
    alert.accept()
    wait_for_rows(driver, context, [(0,)], "deleting never removed the term", "vocabulary",
                  ["COUNT(*)"], {"term": "tidal"})
    wait(driver, lambda d: not d.find_elements(By.XPATH, term_row(d, "tidal")),
         "the deleted term stayed in the view")
    check(True, "a confirmed delete removes the term from the library and the view")


def check_export(driver, context):
    """Export asks where to save through the save dialog and writes every term there."""
    target = os.path.join(context["env"]["HOME"], "exports", "terms.json")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    click(driver, "//section[@aria-label='Vocabulary']//header//button[normalize-space()='Export']",
          "the view offered no Export")
    answered = subprocess.run([context["answer_dialog"], "^Export vocabulary", target],
                              env=context["env"], timeout=WAIT, check=False)
    check(answered.returncode == 0, "the vocabulary's save dialog opened and took the typed path")
    WebDriverWait(driver, WAIT).until(
        lambda _: os.path.exists(target) and os.path.getsize(target) > 0,
        "the vocabulary export never wrote the chosen file")
    with open(target) as f:
        text = f.read()
    exported = json.loads(text)
    check(exported["version"] == 1 and text.startswith('{\n  "version": 1,')
          and sorted(r["term"] for r in exported["rows"])
          == ["Dunhallow", "Marrowick", "Ostervane", "Vantongeren", "bollard"],
          "Export saves every term as indented JSON where the save dialog said")


def check_document_drop(driver, context):
    """A Word document dragged onto the view by another program opens the import dialog on it;
    its ticked candidates become a new local dictionary named after the file."""
    _, paths = context["documents"]
    view = driver.find_element(By.XPATH, "//section[@aria-label='Vocabulary']")
    x, y = screen_point(driver, view)
    subprocess.run([context["drag_source"], "file://" + urllib.parse.quote(paths["docx"]),
                    str(x), str(y), "drop"], env=context["env"], check=True, timeout=WAIT,
                   stdout=subprocess.DEVNULL)
    dialog = IMPORT_DIALOG
    try:
        WebDriverWait(driver, WAIT).until(
            lambda d: d.find_elements(By.XPATH, f"{dialog}//*[@data-candidate]"))
    except TimeoutException:
        raise AssertionError("the dropped document never showed its terms: "
                             + page_text(driver)[-600:]) from None
    name = driver.find_element(By.XPATH, f"{dialog}//input[@aria-label='New dictionary name']")
    check(name.get_attribute("value") == "Harbour survey",
          "the dropped document opens the dialog with a new dictionary named after it")
    terms = [e.get_attribute("data-candidate") for e in
             driver.find_elements(By.XPATH, f"{dialog}//*[@data-candidate][@aria-pressed='true']")]
    check("Marrowick" in terms and "Captain Ilsabet Vantongeren" in terms,
          f"the document's names are offered and ticked: {terms}")
    click(driver, f"{dialog}//button[starts-with(normalize-space(), 'Import {len(terms)} term')]",
          "the dialog offered no import of the ticked terms")
    wait(driver, lambda d: not d.find_elements(By.XPATH, dialog),
         "the document import never closed its dialog")
    words = WebDriverWait(driver, WAIT).until(
        lambda d: [e.get_attribute("data-word") for e in d.find_elements(
            By.XPATH, "//*[@role='group'][@aria-label='Harbour survey']//*[@data-word]")] or None,
        "the new dictionary never showed")
    check(sorted(words) == sorted(terms), f"the ticked terms form the new dictionary: {words}")
    stored = driver.execute_script(
        "return JSON.parse(localStorage.getItem('tolvanmere.hotwordDictionaries'));")
    check([(d["name"], sorted(d["words"])) for d in stored] == [("Harbour survey", sorted(terms))],
          "the dictionary is kept in the interface's preferences")


def run_checks(driver, context):
    start_page(driver)
    check_documents(driver, context)
    check_long_document(driver, context)
    check_vocabulary(driver, context)
    save_screenshot(driver, context["screenshot"])


def default_browser(env, root):
    """The desktop's default web browser of this session: a program that notes each address it is
    asked to open, so the test sees what the window hands to the browser."""
    opened = os.path.join(root, "opened.txt")
    program = os.path.join(root, "note_url.py")
    with open(program, "w") as f:
        f.write("import sys\nwith open(sys.argv[1], 'a') as f:\n    f.write(sys.argv[2] + '\\n')\n")
    apps = os.path.join(env["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    with open(os.path.join(apps, "note-url.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Note URL\n"
                f"Exec=/usr/bin/python3 {program} {opened} %u\n"
                "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    with open(os.path.join(env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=note-url.desktop\n"
                "x-scheme-handler/https=note-url.desktop\n")
    return opened


def opened_urls(context):
    try:
        with open(context["opened"]) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


def main():
    options = parse_options(__doc__, "--drag-source", "--answer-dialog")
    drag_source = os.path.abspath(options.drag_source)
    answer_dialog = os.path.abspath(options.answer_dialog)

    def prepare(env):
        root = os.path.dirname(env["XDG_DATA_HOME"])
        # The desktop's download folder, where the web view saves what the page downloads.
        os.makedirs(os.path.join(env["HOME"], "Downloads"))
        with open(os.path.join(env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
            f.write('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        return {"documents": make_documents(root), "long_report": write_long_report(root),
                "drag_source": drag_source,
                "answer_dialog": answer_dialog, "opened": default_browser(env, root)}
    return run("e2e documents and vocabulary", options.binary, options.screenshot, run_checks,
               prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
