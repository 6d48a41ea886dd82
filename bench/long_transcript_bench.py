#!/usr/bin/python3
"""Long-transcript benchmark of the real window under Xvfb: a generated 4-hour transcript of 6,000
paragraphs (or --count of them; --cues makes them one-word cues, as a word-timed subtitle file,
half of them the word Replace All changes; --long-paragraph makes the second one 20,000
characters long and types into it too; --huge-paragraph makes the third one 60,000 characters,
drawn in parts, of Latin, accented, Hangul and emoji words, types into its middle too and checks
that no line ends early where two drawn parts meet; --document makes them the paragraphs of an imported text
of about 300 characters each, opened as the document's preview and then as its source, where
the keys are typed) in a library of 2,000 more projects. Prints, each beside its target with
"met" or "MISSED": the library drawn on start, its filter and sort; the transcript opened to painted
paragraphs and the web process's growth; a keystroke painted in the first, middle and last
paragraph (p95 of 30 each); Find results and Next; Replace All of 3,000 matches to the next frame
and to all stored, and one Ctrl+Z restoring every match. Exits 1 when a target is missed.

    bench/long_transcript_bench.py build/bin/tolvanmere [--keys 30] [--count 12000] [--cues]
        [--long-paragraph] [--document --count 130000]
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
import library_tables as tables  # noqa: E402
import long_job  # noqa: E402
from run_app_e2e import data_dir, job_rows  # noqa: E402
from run_editing_e2e import wait_for_page  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402
from startup_bench import descendants, memory_kib, program_pid, verdict  # noqa: E402

JOB_ID = "5b7e2d90-3c4f-4a1b-8e6d-9f0a1b2c3d4e"
PROJECTS = 2000
REPLACEMENT = "forecast"
DOCUMENT_NAME = "Archive of the harbour board"

TARGETS = {  # ms unless named otherwise
    "library open": 1000, "library filter": 100, "library sort": 100,
    "transcript open": 1000, "document open": 3000, "document source open": 3000,
    "web process growth (MiB PSS)": 250,
    "keystroke, first paragraph (p95)": 50, "keystroke, middle paragraph (p95)": 50,
    "keystroke, last paragraph (p95)": 50, "keystroke, 20,000-character paragraph (p95)": 50,
    "keystroke, 60,000-character paragraph (p95)": 100,
    "find results": 200, "next match": 50,
    "replace all, next frame": 500, "replace all, all stored": 3000,
}

# Times one input in the page: from the event that starts it (`event`, caught first) to the first
# frame painted after `watched` changed and `ready` (when given) is in the document.
ARM = """
const [watched, event, ready] = arguments;
const b = (window.__bench = { t0: null, ms: null });
const start = () => { if (b.t0 === null) b.t0 = performance.now(); };
document.addEventListener(event, start, true);
const target = document.querySelector(watched);
const observer = new MutationObserver(() => {
  if (b.t0 === null || (ready && !document.querySelector(ready))) return;
  observer.disconnect();
  document.removeEventListener(event, start, true);
  requestAnimationFrame(() => setTimeout(() => (b.ms = performance.now() - b.t0), 0));
});
observer.observe(target, { subtree: true, childList: true, characterData: true, attributes: true });
return target !== null;
"""
# One step of scrolling towards a paragraph; true once its row is drawn and centred.
SCROLL_TO = """
const index = arguments[0];
const root = document.getElementById("transcript-text");
const box = root.parentElement;
const row = root.querySelector(`[data-index="${index}"]`);
if (row) { row.scrollIntoView({ block: "center" }); return true; }
const rows = [...root.querySelectorAll("[data-index]")];
const first = Number(rows[0].dataset.index), last = Number(rows.at(-1).dataset.index);
const per = (rows.at(-1).getBoundingClientRect().bottom - rows[0].getBoundingClientRect().top)
  / (last - first + 1);
box.scrollTop += (index - (first + last) / 2) * per;
return false;
"""
# A caret at an offset of a drawn paragraph, put while the transcript has the focus.
SELECT_AT = """
const [index, offset] = arguments;
const text = document.querySelector(`[data-index="${index}"] [data-text]`);
if (!text) return false;
// A paragraph drawn in parts holds the text of the parts near the view only.
let within = text;
let left = offset;
if (text.dataset.length !== undefined) {
  within = [...text.querySelectorAll("[data-part]")].find(
    (p) => Number(p.dataset.from) <= offset && offset < Number(p.dataset.to));
  if (!within) return false;
  left -= Number(within.dataset.from);
}
const walker = document.createTreeWalker(within, NodeFilter.SHOW_TEXT);
for (let n = walker.nextNode(); n; n = walker.nextNode()) {
  if (left <= n.data.length) {
    const range = document.createRange();
    range.setStart(n, left);
    window.getSelection().removeAllRanges();
    window.getSelection().addRange(range);
    return true;
  }
  left -= n.data.length;
}
return false;
"""
# Whether the caret is in a paragraph.
IN_ROW = """
const node = window.getSelection().anchorNode;
const row = (node instanceof Element ? node : node?.parentElement)?.closest("[data-index]");
return row ? Number(row.dataset.index) === arguments[0] : false;
"""
COUNTER = "return document.querySelector('[role=status].min-w-16')?.textContent ?? null;"
# In a paragraph drawn in parts: of the parts drawn one after another, how many end a line that
# the next part's first word would still have fitted on (answers [meetings of two parts, such
# lines]). Left to right text.
EARLY_LINE_ENDS = """
const text = document.querySelector(`[data-index="${arguments[0]}"] [data-parts]`);
if (!text) return null;
const right = text.getBoundingClientRect().right;
let met = 0, early = 0;
for (const part of text.querySelectorAll(":scope > [data-part]")) {
  const next = part.nextElementSibling;
  if (!next || next.dataset.part === undefined) continue;
  met += 1;
  const last = [...part.getClientRects()].at(-1);
  const first = next.getClientRects()[0];
  if (!last || !first || Math.abs(first.top - last.top) < 1) continue;
  const node = document.createTreeWalker(next, NodeFilter.SHOW_TEXT).nextNode();
  if (!node) continue;
  const word = node.data.search(/[ \u00a0]/);
  const range = document.createRange();
  range.setStart(node, 0);
  range.setEnd(node, word < 0 ? node.data.length : word);
  if (last.right + range.getBoundingClientRect().width < right - 1) early += 1;
}
return [met, early];
"""


def ctrl(driver, key):
    """Ctrl held down over one key, as a hand presses a shortcut."""
    ActionChains(driver).key_down(Keys.CONTROL).send_keys(key).key_up(Keys.CONTROL).perform()


def timed(driver, watched, event, act, ready=None):
    """Milliseconds from the input `act` sends to the painted change."""
    if not driver.execute_script(ARM, watched, event, ready):
        raise AssertionError(f"nothing to watch at {watched}")
    act()
    return WebDriverWait(driver, harness.WAIT).until(
        lambda d: d.execute_script("return window.__bench.ms;"), f"no change at {watched}")


def keys(driver, *sequence):
    ActionChains(driver).send_keys(*sequence).perform()


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(0.95 * (len(ordered) - 1)))]


def web_pss_mib(context):
    family = descendants(program_pid(context["binary"]))
    web = set()
    for pid in family:
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if comm.read().startswith("WebKitWebProces"):
                    web.add(pid)
        except OSError:
            pass
    return memory_kib(web)[1] / 1024


def stored_count(context, word):
    return sum(text.count(word) for (text,) in job_rows(context, "segments", ["text"],
                                                         {"job_id": JOB_ID}))


def find_field(driver):
    return driver.find_element(By.XPATH, "//input[@aria-label='Search query']")


# Words of several scripts and characters of several code points, as a huge paragraph holds them.
HUGE_WORDS = ("the harbour board met", "caf\u0065\u0301 na\u0131\u0308ve", "\u1112\u1161\u11ab\uad6d\uc5b4",
              "\U0001F469\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", "\U0001F1F3\U0001F1F4 flags",
              "and agreed to come back to it")
HUGE_LENGTH = 60_000
HUGE_INDEX = 2


def texts_of(count, cues, long_paragraph, huge_paragraph=False):
    """The paragraphs' texts where they are not the usual sentence, by index."""
    texts = {}
    if cues:
        texts = {i: long_job.WORD if i % 2 == 0 else f"p{i:05d}" for i in range(count)}
    if long_paragraph:
        sentence = long_job.paragraph_text(1) + " "
        texts[1] = (sentence * (20000 // len(sentence) + 1))[:20000]
    if huge_paragraph:
        sentence = " ".join(HUGE_WORDS) + " "
        texts[HUGE_INDEX] = (sentence * (HUGE_LENGTH // len(sentence) + 1))[:HUGE_LENGTH]
    return texts


def document_text(i):
    """Paragraph i of an imported text, as the import tests write them: about 300 characters,
    every other one naming the word Find looks for."""
    said = f"names the {long_job.WORD} once" if i % 2 == 0 else "names the plans once"
    text = f"Paragraph {i} {said}"
    while len(text) < 300:
        text += " and goes on about the harbour"
    return text + "."


def seed_document(library_path, job_id, name, count):
    """A finished text import of `count` paragraphs, stored as the import stores them."""
    library = tables.connect(library_path, timeout=60)
    now = int(time.time() * 1000)
    with library:
        tables.insert(library, "jobs", id=job_id, name=name,
                               original_path="/nowhere/harbour-archive.txt",
                               source_kind="document", duration_seconds=0, language="en",
                               diarization_enabled=0, max_speakers=0, model_id="", status="done",
                               created_at=now, updated_at=now, finished_at=now)
        tables.insert(library, "speakers", job_id=job_id, speaker_key="SPEAKER_00",
                      display_name="Text")
        tables.insert_rows(
            library, "segments",
            ["job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text",
             "words_json"],
            ((job_id, i, 0.0, 0.0, "SPEAKER_00", document_text(i), "[]") for i in range(count)))
    library.close()


def open_project(driver, context, figures, options, row):
    """Enter on the project's row to its painted text; a document opens as its preview, and its
    source (where the keys go) is opened from there."""
    if not driver.find_elements(By.CSS_SELECTOR, row):
        # The sort put the project out of the drawn rows: found by its name, as a user would.
        search = driver.find_element(By.XPATH, "//input[@aria-label='Library search']")
        search.send_keys(DOCUMENT_NAME)
        WebDriverWait(driver, harness.WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, row))
    before = web_pss_mib(context)
    target = driver.find_element(By.CSS_SELECTOR, row)
    driver.execute_script("arguments[0].focus();", target)
    if not options.document:
        figures["transcript open"] = timed(driver, "body", "keydown",
                                           lambda: keys(driver, Keys.ENTER),
                                           ready="[data-segment-id] [data-text]")
    else:
        figures["document open"] = timed(driver, "body", "keydown",
                                         lambda: keys(driver, Keys.ENTER),
                                         ready="[data-testid=document-preview] [data-index]")
        button = driver.find_element(By.XPATH, "//button[normalize-space()='Edit source']")
        figures["document source open"] = timed(driver, "body", "click", button.click,
                                                ready="[data-segment-id] [data-text]")
    time.sleep(3)
    figures["web process growth (MiB PSS)"] = web_pss_mib(context) - before


def go_to(driver, index, offset):
    """Scrolls a paragraph into view as a reader does and puts the caret at an offset of it, the
    focus staying in the transcript."""
    WebDriverWait(driver, harness.WAIT).until(
        lambda d: d.execute_script(SCROLL_TO, index), f"paragraph {index} was never drawn")
    WebDriverWait(driver, harness.WAIT).until(
        lambda d: d.execute_script(SELECT_AT, index, offset)
        and d.execute_script(IN_ROW, index), f"no caret in paragraph {index}")


def measure(driver, context, figures, options):
    key_count, count = options.keys, options.count
    wait_for_page(driver)
    library = os.path.join(data_dir(context), "library.sqlite3")
    long_job.seed_projects(library, PROJECTS)
    if options.document:
        seed_document(library, JOB_ID, DOCUMENT_NAME, count)
    else:
        long_job.seed_job(library, JOB_ID, "Council meeting, four hours", count=count,
                          texts=texts_of(count, options.cues, options.long_paragraph,
                                         options.huge_paragraph))
    driver.refresh()
    wait_for_page(driver)
    row = f"tr[data-job-id='{JOB_ID}']"
    drawn = WebDriverWait(driver, harness.WAIT).until(
        lambda d: d.execute_script(
            "const m = performance.getEntriesByName('library-drawn')[0];"
            "return m ? m.startTime : null;"), "the library was never drawn")
    figures["library open"] = drawn

    search = driver.find_element(By.XPATH, "//input[@aria-label='Library search']")
    search.send_keys("Interview 123")
    figures["library filter"] = timed(driver, "main", "keydown", lambda: search.send_keys("4"))
    search.send_keys(Keys.CONTROL, "a", Keys.BACKSPACE)
    WebDriverWait(driver, harness.WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, row))
    header = driver.find_element(By.CSS_SELECTOR, "th[aria-sort] button")
    figures["library sort"] = timed(driver, "main", "click", header.click)

    open_project(driver, context, figures, options, row)

    places = [("first paragraph", 0), ("middle paragraph", count // 2),
              ("last paragraph", count - 1)]
    if options.long_paragraph:
        places.append(("20,000-character paragraph", 1))
    if options.huge_paragraph:
        places.append(("60,000-character paragraph", HUGE_INDEX))
    for name, index in places:
        offset = 1 if options.cues else len(f"Item p{index:05d}")
        if options.document:
            offset = len(f"Paragraph {index}")
        if index == 1 and options.long_paragraph:
            offset = 10000
        if index == HUGE_INDEX and options.huge_paragraph:
            # The middle, at a word's start: a caret between two code points of one character
            # is no place a reader puts it.
            offset = texts_of(count, False, False, True)[HUGE_INDEX].index(" the ", HUGE_LENGTH // 2) + 1
        go_to(driver, index, offset)
        watched = f"[data-index='{index}'] [data-text]"
        spent = []
        for _ in range(key_count):
            spent.append(timed(driver, f"[data-index='{index}']", "keydown",
                               lambda: keys(driver, "a")))
            if not driver.find_elements(By.CSS_SELECTOR, watched):
                raise AssertionError(f"paragraph {index} left the view while typing")
        figures[f"keystroke, {name} (p95)"] = p95(spent)
        if index == HUGE_INDEX and options.huge_paragraph:
            met, early = driver.execute_script(EARLY_LINE_ENDS, index) or (0, -1)
            print(f"  {met} places where two drawn parts meet, {early} of them end a line early",
                  flush=True)
            figures["lines ended early at a part's end"] = met > 0 and early == 0
        print(f"  keystrokes in paragraph {index}: median {sorted(spent)[len(spent) // 2]:.1f} "
              f"ms, max {max(spent):.1f} ms", flush=True)

    ctrl(driver, "f")
    field = find_field(driver)
    field.send_keys(Keys.CONTROL, "a")
    # The query typed one letter too far finds nothing; the Backspace that takes it back is timed
    # to the results shown.
    field.send_keys(long_job.WORD + "x")
    WebDriverWait(driver, harness.WAIT).until(lambda d: d.execute_script(COUNTER) == "No results")
    matches = stored_count(context, long_job.WORD)
    figures["find results"] = timed(driver, "[role=status].min-w-16", "keydown",
                                    lambda: field.send_keys(Keys.BACKSPACE))
    counted = driver.execute_script(COUNTER)
    if counted != f"1 of {matches}":
        raise AssertionError(f"the find bar counted {counted!r}, the library holds {matches}")
    figures["next match"] = timed(driver, "[role=status].min-w-16", "keydown",
                                  lambda: field.send_keys(Keys.ENTER))

    if options.document:
        # Replace All is measured on the transcripts above; here Find is what a reader uses.
        return
    driver.find_element(By.XPATH, "//input[@aria-label='Replacement text']").send_keys(REPLACEMENT)
    button = driver.find_element(By.XPATH, "//button[normalize-space()='Replace All']")
    clicked = time.monotonic()
    figures["replace all, next frame"] = timed(driver, "#transcript-text", "click", button.click)
    WebDriverWait(driver, harness.WAIT).until(
        lambda _: stored_count(context, REPLACEMENT) == matches, "Replace All was never stored")
    figures["replace all, all stored"] = (time.monotonic() - clicked) * 1000
    print(f"  Replace All of {matches} matches", flush=True)

    keys(driver, Keys.ESCAPE)
    shown = driver.find_elements(By.CSS_SELECTOR, "[data-segment-id]")
    middle = int(shown[len(shown) // 2].get_attribute("data-index"))
    WebDriverWait(driver, harness.WAIT).until(lambda d: d.execute_script(SELECT_AT, middle, 2))
    ctrl(driver, "z")
    WebDriverWait(driver, harness.WAIT).until(
        lambda _: stored_count(context, long_job.WORD) == matches
        and stored_count(context, REPLACEMENT) == 0, "one Ctrl+Z never restored every match")
    ctrl(driver, "f")
    field = find_field(driver)
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(long_job.WORD)
    WebDriverWait(driver, harness.WAIT).until(
        lambda d: d.execute_script(COUNTER) == f"1 of {matches}",
        "the window never showed every match back")
    figures["one Ctrl+Z restores all"] = True


def report(targets, figures, checks):
    """Prints each figure measured beside its target (in ms unless named in MiB), then each
    (label, held) check, with met or MISSED; returns the exit status: 1 when one was missed."""
    results = []
    for name, target in targets.items():
        if name not in figures:
            continue
        value = figures[name]
        met = value < target
        results.append(met)
        unit = "" if "MiB" in name else " ms"
        print(f"{name}: {value:.1f}{unit} (target under {target}{unit}: {verdict(met)})")
    for label, held in checks:
        results.append(held)
        print(f"{label}: {verdict(held)}")
    if not all(results):
        print("MISSED: at least one target above was not met")
        return 1
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--keys", type=int, default=30)
    parser.add_argument("--count", type=int, default=long_job.FULL_SEGMENTS)
    parser.add_argument("--cues", action="store_true")
    parser.add_argument("--long-paragraph", action="store_true")
    parser.add_argument("--huge-paragraph", action="store_true")
    parser.add_argument("--document", action="store_true")
    args = parser.parse_args()
    binary = os.path.realpath(args.binary)
    figures = {}
    screenshot = os.path.join(os.path.dirname(binary), "..", "bench", "long_transcript.png")
    status = harness.run("long transcript run", binary, screenshot,
                         lambda d, c: measure(d, c, figures, args), deadline=900,
                         screen="1366x768")
    if status != 0:
        return 1
    kind = ", one-word cues" if args.cues else ", an imported text" if args.document else ""
    print(f"{args.count} paragraphs{kind}; load average "
          "(1, 5, 15 min): " + ", ".join(f"{v:.1f}" for v in os.getloadavg()))
    checks = []
    if args.huge_paragraph:
        checks.append(("no line of the 60,000-character paragraph ends early where two drawn "
                       "parts meet",
                       figures.get("lines ended early at a part's end", False)))
    if not args.document:
        checks.append(("one Ctrl+Z restores every match, stored and shown",
                       figures.get("one Ctrl+Z restores all", False)))
    return report(TARGETS, figures, checks)


if __name__ == "__main__":
    sys.exit(main())
