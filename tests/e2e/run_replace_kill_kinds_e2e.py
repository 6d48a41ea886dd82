#!/usr/bin/python3
"""Replace All killed (kill -9) at 50 ms, 300 ms and 1 s after the frame that shows it, in the
real window, over each kind of project a user edits: a transcript with speakers and word times, a
subtitle file of 30,000 one-word cues and a plain-text document with no word times. The
replacements lengthen, shorten, empty whole paragraphs and match across case. After each kill the
library holds the change whole or not at all, what the window showed as done is stored (else it
said it was saving), and after the restart the window shows what the library holds. Last, cues
emptied by a Replace All that is left to be stored reopen as they are held. Driven like
run_replace_crash_e2e.py.

    /usr/bin/python3 run_replace_kill_kinds_e2e.py --binary build/bin/tolvanmere --screenshot x.png
"""
import os
import re
import signal
import sys
import tempfile
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import (FRAME_AFTER_CLICK, SAVING, app_process, check, ctrl, done_row, find_counter,
                     keys, open_by_enter, parse_options, run, same_profile, save_screenshot,
                     wait_until)
import library_tables as tables
import long_job
from run_app_e2e import click, data_dir, library, second_launch
from run_editing_e2e import wait_for_page
from run_long_editing_e2e import find

TRANSCRIPT_ID = "5b7d2e90-1c4f-4a3b-8e6d-0f9a8b7c6d51"
TRANSCRIPT_COUNT = 12000
CUES = 30000
DOCUMENT_PARAGRAPHS = 4000


def transcript_text(i):
    """Mixed case of one word, and every fifth paragraph that word alone."""
    if i % 5 == 0:
        return "Tariff"
    word = ("tariff", "Tariff", "TARIFF")[i % 3]
    return f"Speaker turn {i}: the {word} on the quay stays."


CUE_WORDS = ("ledger", "Ledger", "LEDGER", "harbour", "tide")


def write_subtitles(path):
    def stamp(ms):
        return f"{ms // 3600000:02d}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d},{ms % 1000:03d}"
    with open(path, "w", encoding="utf-8") as out:
        for i in range(CUES):
            start = i * 400
            out.write(f"{i + 1}\n{stamp(start)} --> {stamp(start + 350)}\n"
                      f"{CUE_WORDS[i % len(CUE_WORDS)]}\n\n")


def document_text(i):
    said = ("Quorum", "quorum", "QUORUM")[i % 3]
    return f"Clause {i} of the charter: the {said} of the guild is kept as written."


def write_document(path):
    with open(path, "w", encoding="utf-8") as out:
        out.write("\n\n".join(document_text(i) for i in range(DOCUMENT_PARAGRAPHS)) + "\n")


# Each case: the project, what is found (case-blind, as the find bar starts; of several, the first
# the library holds), what replaces it, how long after the frame the program is killed. Each kind
# meets every delay once, and each of its replacements a different change of length.
CASES = [
    ("transcript", "tariff", "customs duty levied", 0.05),
    ("subtitles", "ledger", "", 0.3),
    ("document", "quorum", "q", 1.0),
    ("subtitles", "harbour", "wharf and harbour basin", 0.05),
    ("document", "of the guild", "", 0.3),
    ("transcript", ("customs duty levied", "tariff"), "", 1.0),
    ("document", "CHARTER", "Charter Of Twelve", 0.05),
    ("transcript", "quay", "QUAYSIDE", 0.3),
    ("subtitles", "TIDE", "t", 1.0),
    # Left to be stored, the program then closed as usual: emptied cues reopen as they are held.
    ("subtitles", ("ledger", "harbour"), "", None),
]


def segments(context, job_id):
    db = library(context)
    try:
        return [t for (t,) in tables.rows(db, "segments", ["text"], {"job_id": job_id},
                                          "position")]
    finally:
        db.close()


def replaced(texts, query, replacement):
    pattern = re.compile(re.escape(query), re.IGNORECASE)
    return [pattern.sub(lambda _: replacement, t) for t in texts]


def job_of(context, path):
    db = library(context)
    try:
        found = tables.rows(db, "jobs", ["id", "status"], {"original_path": path})
    finally:
        db.close()
    return found[0] if found else None


def hand_over(driver, context, path):
    """Hands a file to the running program as a second start does; waits for the import."""
    check(second_launch(context, path, cwd=os.path.dirname(path)) == 0,
          f"the second start handed over {os.path.basename(path)}")
    deadline = time.monotonic() + 240
    while (job_of(context, path) or (None, None))[1] != "done" and time.monotonic() < deadline:
        time.sleep(0.5)
    found = job_of(context, path)
    check(found and found[1] == "done", f"{os.path.basename(path)} imported: {found!r}")
    return found[0]


def open_project(driver, job_id):
    if not driver.find_elements(By.CSS_SELECTOR, done_row(job_id)):
        keys(driver, Keys.ESCAPE)
        click(driver, "//header//button[normalize-space()='Library']", "no way back to the library")
    open_by_enter(driver, job_id, "the library never listed the project")
    wait_until(driver, lambda d: d.find_elements(
        By.XPATH, "//button[normalize-space()='Edit source']")
        or d.find_elements(By.CSS_SELECTOR, "#transcript-text [data-segment-id] [data-text]"),
        "the project never opened")
    source = driver.find_elements(By.XPATH, "//button[normalize-space()='Edit source']")
    if source:
        click(driver, "//button[normalize-space()='Edit source']", "no Edit source")
    wait_until(driver, lambda d: d.find_elements(
        By.CSS_SELECTOR, "#transcript-text [data-segment-id] [data-text]"),
        "the project's text never opened for editing")


def matches(texts, query):
    return sum(len(re.findall(re.escape(query), t, re.IGNORECASE)) for t in texts)


def wait_count(driver, query, count):
    find(driver, query)
    shown = f"1 of {count}" if count else "No results"
    wait_until(driver, lambda d: find_counter(d) == shown,
               f"the find bar shows {find_counter(driver)!r} for {query!r}, the library holds "
               f"{count}")


def shown_rows(driver):
    """The texts of the rows drawn, by paragraph number."""
    return driver.execute_script(
        "return Object.fromEntries([...document.querySelectorAll("
        "'#transcript-text [data-index]')].map((r) =>"
        " [r.dataset.index, r.querySelector('[data-text]')?.textContent ?? null]));")


def window_matches_library(driver, context, job_id, queries):
    """The drawn rows are the stored texts, and each query is counted as often as stored."""
    texts = segments(context, job_id)
    ctrl(driver, "f")
    for query in queries:
        wait_count(driver, query, matches(texts, query))
    keys(driver, Keys.ESCAPE)
    wait_until(driver, lambda d: all(texts[int(i)] == t for i, t in shown_rows(d).items()
                                     if t is not None),
               f"the drawn rows differ from the library: {shown_rows(driver)!r}")


def kill_after_replace(driver, context, job_id, query, replacement, delay):
    before = segments(context, job_id)
    if isinstance(query, tuple):
        query = next((q for q in query if matches(before, q)), query[0])
    after = replaced(before, query, replacement)
    count = matches(before, query)
    check(count > 0, f"{query!r} is found {count} times before the replacement")
    ctrl(driver, "f")
    wait_count(driver, query, count)
    field = driver.find_element(By.XPATH, "//input[@aria-label='Replacement text']")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(Keys.BACKSPACE)
    if replacement:
        field.send_keys(replacement)
    driver.execute_script(FRAME_AFTER_CLICK)
    click(driver, "//button[normalize-space()='Replace All']", "no Replace All")
    deadline = time.monotonic() + 60
    at = None
    while time.monotonic() < deadline:
        at = driver.execute_script(
            "const b = window.__replace; return b.frame ?"
            " [performance.now() - b.at, b.savingAtFrame] : null;")
        if at:
            break
        time.sleep(0.005)
    check(at is not None, "Replace All changed the transcript")
    since, saving_at_frame = at
    if delay is None:
        wait_until(driver, lambda d: not d.execute_script(SAVING),
                   "the window never stopped saying it was saving")
        check(segments(context, job_id) == after,
              f"Replace All of {count} x {query!r} is stored once the window stops saying saving")
        return
    time.sleep(max(0.0, delay - since / 1000))
    saving = driver.execute_script(SAVING)
    os.kill(app_process(context), signal.SIGKILL)
    stored = segments(context, job_id)
    done = stored == after
    print(f"  {len(before)} paragraphs, {count} x {query!r} -> {replacement!r}, killed "
          f"{max(delay, since / 1000) * 1000:.0f} ms after the frame: saving shown at the frame "
          f"{saving_at_frame}, at the kill {saving}; stored {'all' if done else 'none'}",
          flush=True)
    check(done or stored == before,
          f"the killed Replace All is stored whole or not at all ({len(stored)} rows)")
    check(saving or done, "what the window showed as done when the program died is stored")
    check(saving_at_frame or done,
          "the frame that shows the replacements says they are saving until they are stored")


def first_run(driver, context):
    wait_for_page(driver)
    kept = context["kept"]
    texts = {i: transcript_text(i) for i in range(TRANSCRIPT_COUNT)}
    long_job.seed_job(os.path.join(data_dir(context), "library.sqlite3"), TRANSCRIPT_ID,
                      "Quay customs, with speakers", count=TRANSCRIPT_COUNT,
                      seconds=TRANSCRIPT_COUNT * 2.4, texts=texts)
    driver.refresh()
    wait_for_page(driver)
    kept["jobs"] = {"transcript": TRANSCRIPT_ID,
                    "subtitles": hand_over(driver, context, kept["subtitles"]),
                    "document": hand_over(driver, context, kept["document"])}
    cues = segments(context, kept["jobs"]["subtitles"])
    check(len(cues) == CUES, f"the subtitle file is {CUES} cues ({len(cues)})")
    step(driver, context)


def step(driver, context):
    """The next case: open its project, replace all and kill the program."""
    kept = context["kept"]
    kind, query, replacement, delay = CASES[kept["case"]]
    job_id = kept["jobs"][kind]
    open_project(driver, job_id)
    kill_after_replace(driver, context, job_id, query, replacement, delay)


def next_run(driver, context):
    """After the restart: the last case's project shows what the library holds, and, while any
    case is left, the next one runs."""
    wait_for_page(driver)
    kept = context["kept"]
    kind, query, replacement, _ = CASES[kept["case"]]
    job_id = kept["jobs"][kind]
    open_project(driver, job_id)
    queries = query if isinstance(query, tuple) else (query,)
    window_matches_library(driver, context, job_id, [q for q in (*queries, replacement) if q])
    check(True, f"after the restart the {kind} shows what the library holds")
    kept["case"] += 1
    if kept["case"] < len(CASES):
        step(driver, context)
    else:
        save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    stem = os.path.splitext(os.path.abspath(options.screenshot))[0]
    with tempfile.TemporaryDirectory(prefix="tolvanmere-replace-kinds-") as profile:
        files = os.path.join(profile, "files")
        os.makedirs(files)
        kept = {"case": 0, "subtitles": os.path.join(files, "Karaoke words.srt"),
                "document": os.path.join(files, "Guild charter.txt")}
        write_subtitles(kept["subtitles"])
        write_document(kept["document"])
        prepare = same_profile(profile, {"kept": kept})
        status = run("e2e Replace All killed, case 1", options.binary, f"{stem}_1.png",
                     first_run, prepare=prepare, deadline=options.deadline, screen="1366x768")
        for case in range(1, len(CASES) + 1):
            if status:
                break
            last = case == len(CASES)
            title = "the last case checked" if last else f"case {case + 1}"
            status = run(f"e2e Replace All after the restart, {title}",
                         options.binary, options.screenshot if last else f"{stem}_{case + 1}.png",
                         next_run, prepare=prepare, deadline=options.deadline,
                         screen="1366x768")
        return status


if __name__ == "__main__":
    sys.exit(main())
