#!/usr/bin/python3
"""Redacted copies of documents in the real application window: a Markdown file and a Word file
(written by LibreOffice), each with a name, an e-mail address, a phone number and a card number
planted, are handed to the running program and become document projects; in each one's
Redactions panel, detection lists the planted texts (the name found by a stand-in of the local
model's server), every span is confirmed, and a redacted copy in the project's own format is
exported through the Export menu and the real save dialog. The copies are read back, the Markdown
one by Python and the Word one by LibreOffice, and searched in every decoded form: none of the
planted texts survives. Then both projects are deleted, the program exits, and the library's
database file and its journal hold none of them either. Driven like run_redaction_e2e.py (see
harness.py).

    /usr/bin/python3 run_redacted_documents_e2e.py --binary build/bin/tolvanmere \
        --answer-dialog build/bin/answer_save_dialog --screenshot out.png
"""
import json
import os
import subprocess
import sys

from selenium.common.exceptions import StaleElementReferenceException, TimeoutException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from harness import WAIT, check, invoke, parse_options, review_rows, run, save_screenshot
from leak_search import leaks
from run_app_e2e import DATA, USER_JOBS, check_exit, click, data_dir, job_rows, open_done_job, \
    second_launch
from run_editing_e2e import wait_for_page

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MODEL_SERVER = os.path.join(SOURCE, "tests", "scripts", "held_model_server.py")
STALE = (StaleElementReferenceException,)

# Words the generated named-entity model labels as a person's name.
NAME = "Anna Berg"
EMAIL = "a.berg@example.com"
PHONE = "555-123-4567"
CARD = "4111 1111 1111 1111"
PLANTED = (NAME, EMAIL, PHONE, CARD)
KEPT = "The harbour survey went well"

PARAGRAPHS = (
    KEPT + ".",
    f"{NAME} led the survey of the eastern quay.",
    f"Write to {EMAIL} or call {PHONE} about the invoice.",
    f"The deposit was paid with the card {CARD} last week.",
)
MARKDOWN = "# Survey notes\n\n" + "\n\n".join(PARAGRAPHS) + "\n"
# Both formats and the entry of the Export menu that writes each one's redacted copy.
FORMATS = {"md": "Redacted Markdown (.md)", "docx": "Redacted Word (.docx)"}


def soffice(env, root, *args):
    """LibreOffice without a display, in a profile of its own."""
    profile = os.path.join(root, "libreoffice-profile")
    quiet = {k: v for k, v in env.items() if k != "DISPLAY"}
    subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless",
                    "--norestore", *args], env=quiet, check=True, capture_output=True,
                   timeout=4 * WAIT)


def make_documents(env, root):
    """The Markdown file, and the Word file LibreOffice writes from the same paragraphs."""
    folder = os.path.join(root, "documents")
    os.makedirs(folder)
    md = os.path.join(folder, "Survey notes.md")
    with open(md, "w", encoding="utf-8") as f:
        f.write(MARKDOWN)
    page = os.path.join(root, "Survey report.html")
    with open(page, "w", encoding="utf-8") as f:
        f.write("<html><body><h1>Survey report</h1>"
                + "".join(f"<p>{p}</p>" for p in PARAGRAPHS) + "</body></html>")
    soffice(env, root, "--infilter=HTML (StarWriter)", "--convert-to", "docx:MS Word 2007 XML",
            "--outdir", folder, page)
    docx = os.path.join(folder, "Survey report.docx")
    if not os.path.exists(docx):
        raise AssertionError("LibreOffice wrote no Word file")
    return folder, {"md": md, "docx": docx}


def import_documents(driver, context):
    folder, paths = context["documents"]
    check(second_launch(context, *[os.path.basename(p) for p in paths.values()], cwd=folder) == 0,
          "a second launch hands both documents over and ends")
    try:
        WebDriverWait(driver, 2 * WAIT).until(
            lambda _: job_rows(context, "jobs", ["COUNT(*)"], {"status": "done", **USER_JOBS})
            == [(2,)])
    except TimeoutException:
        raise AssertionError("the documents never both ended done: " + repr(job_rows(
            context, "jobs", ["original_path", "status", "error_message"], USER_JOBS))) from None
    return {os.path.splitext(path)[1][1:]: job_id for job_id, path in
            job_rows(context, "jobs", ["id", "original_path"], USER_JOBS)}


def row_texts(driver):
    return [r.find_element(By.CSS_SELECTOR, "[class^=transcript-redacted]").text
            for r in review_rows(driver)]


def detect_and_confirm(driver, ext):
    """Detection from the Redactions panel lists every planted text; each span is confirmed."""
    click(driver, "//header//button[normalize-space()='Redactions']",
          f"the {ext} project has no Redactions button")
    click(driver, "//*[@data-testid='redaction-review']//button[normalize-space()='Find personal "
          "data']", "no detection button")

    def listed(d):
        texts = " | ".join(row_texts(d))
        return texts if all(word in texts for p in PLANTED for word in p.split()) else None
    try:
        texts = WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(listed)
    except TimeoutException:
        raise AssertionError(f"the {ext} project's panel never listed every planted text: "
                             f"{row_texts(driver)!r}") from None
    print(f"ok: the {ext} project's panel lists the planted texts: {texts}")
    missed = driver.find_elements(By.CSS_SELECTOR, "[data-testid=redaction-names-missed]")
    check(not missed, f"the {ext} project's names were searched")
    while True:
        pending = [r for r in review_rows(driver) if r.get_attribute("data-state") == "suggested"]
        if not pending:
            break
        left = len(pending)
        pending[0].find_element(By.XPATH, ".//button[@aria-label='Confirm redaction']").click()
        WebDriverWait(driver, WAIT, ignored_exceptions=STALE).until(
            lambda d: sum(r.get_attribute("data-state") == "suggested"
                          for r in review_rows(d)) < left,
            f"a confirmed span of the {ext} project never showed as confirmed")
    check(all(r.get_attribute("data-state") == "confirmed" for r in review_rows(driver)),
          f"every span of the {ext} project is confirmed")


def export_copy(driver, context, ext):
    click(driver, "//header//button[normalize-space()='Export']", "no Export button")
    click(driver, f"//*[@role='menuitem'][normalize-space()='{FORMATS[ext]}']",
          f"the Export menu offers no {FORMATS[ext]}")
    target = os.path.join(context["root"], "copies", f"survey_redacted.{ext}")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    answered = subprocess.run([context["answer_dialog"], "^Export redacted copy", target],
                              env=context["env"], timeout=WAIT, check=False)
    check(answered.returncode == 0, "the save dialog opened and took the typed path")
    WebDriverWait(driver, WAIT).until(lambda _: os.path.exists(target) and os.path.getsize(target),
                                      f"the redacted {ext} copy was never written")
    return target


def read_back(context, ext, copy):
    """The copy's text as its reader shows it, and every leak of a planted text in its bytes and
    in that text."""
    with open(copy, "rb") as f:
        data = f.read()
    if ext == "md":
        text = data.decode("utf-8")
    else:
        out = os.path.join(context["root"], "read-back")
        soffice(context["env"], context["root"], "--convert-to", "txt:Text", "--outdir", out, copy)
        with open(os.path.join(out, os.path.splitext(os.path.basename(copy))[0] + ".txt"),
                  encoding="utf-8-sig") as f:
            text = f.read()
    found = leaks(data, [NAME], words=True) + leaks(data, PLANTED[1:])
    found += leaks(text.encode("utf-8"), [NAME], words=True) + leaks(text.encode("utf-8"),
                                                                      PLANTED[1:])
    return text, found


def library_files(context):
    base = os.path.join(data_dir(context), "library.sqlite3")
    return [base + suffix for suffix in ("", "-wal", "-shm") if os.path.exists(base + suffix)]


def check_deleted(driver, context, jobs):
    """Both projects deleted through the program's own command; once it has exited, neither the
    database file nor its journal holds a planted text."""
    for ext, job_id in jobs.items():
        deleted = invoke(driver, "delete_job", {"jobId": job_id})
        check(deleted == {"ok": True, "value": None}, f"the {ext} project is deleted: {deleted}")
    check_exit(driver, context)
    for path in library_files(context):
        with open(path, "rb") as f:
            data = f.read()
        found = leaks(data, [NAME], words=True) + leaks(data, PLANTED[1:])
        check(not found, f"{os.path.basename(path)} holds no planted text after the exit: {found}")


def run_documents(driver, context):
    wait_for_page(driver)
    jobs = import_documents(driver, context)
    check(sorted(jobs) == ["docx", "md"], f"each document is one project: {jobs}")
    for ext in ("md", "docx"):
        open_done_job(driver, jobs[ext], f"the library never listed the {ext} project as done")
        detect_and_confirm(driver, ext)
        copy = export_copy(driver, context, ext)
        text, found = read_back(context, ext, copy)
        check(KEPT in text, f"the redacted {ext} copy keeps the rest of the text: {text!r}")
        check(not found, f"the redacted {ext} copy holds no planted text in any form: {found}")
        click(driver, "//header//button[normalize-space()='Library']",
              "the project had no way back to the library")
    save_screenshot(driver, context["screenshot"])
    check_deleted(driver, context, jobs)


def main():
    options = parse_options(__doc__, "--answer-dialog")

    def prepare(env):
        root = os.path.dirname(env["HOME"])
        data = os.path.join(env["XDG_DATA_HOME"], DATA)
        os.makedirs(data, exist_ok=True)
        # The local model that looks for names: the program starts the stand-in server for it,
        # which names the planted person in every passage it is shown.
        gguf = os.path.join(data, "names.gguf")
        with open(gguf, "wb") as f:
            f.write(b"GGUF")
        with open(os.path.join(data, "settings.json"), "w") as f:
            json.dump({"llm": {"kind": "local_gguf", "path": gguf, "template": "qwen3"}}, f)
        rows = [{"i": i, "spans": [{"text": NAME, "type": "person"}]} for i in range(1, 65)]
        env.update(TOLVANMERE_LLAMA_SERVER=MODEL_SERVER, HELD_SERVER_REPLY=json.dumps(rows))
        return {"answer_dialog": os.path.abspath(options.answer_dialog),
                "documents": make_documents(env, root)}
    return run("e2e redacted documents", options.binary, options.screenshot, run_documents,
               prepare=prepare, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
