#!/usr/bin/python3
"""A stored project of ten paragraphs of 7 MB each (70 MB, the per-segment limit being 8 MB)
opens in the real window and stays usable: its preview and its editor paint the first paragraph
within a bound, the last paragraph is reached and shown, a word in the middle of a paragraph is
found and shown, keys typed there and at the very end are painted and stored (window = library),
a copy inside a paragraph reads the stored text, and the page answers every call within a bound
while no frame is held long. Driven like run_long_editing_e2e.py (see harness.py). The figures it
prints are those of bench/BENCHMARKS.md.

    /usr/bin/python3 run_huge_paragraphs_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import sys
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import WAIT, check, ctrl, keys, parse_options, run, save_screenshot, wait_until
import library_tables as tables
from run_app_e2e import click, data_dir, job_rows, open_done_job
from run_editing_e2e import wait_for_page

JOB_ID = "7c0d3b52-4e1f-4a6b-8d2c-3e4f5a6b7c80"
COUNT = 10
SIZE = 7_000_000
SENTENCE = "The harbour report runs on for pages, and nothing breaks it into parts at all. "
# Found once, in the middle of paragraph FOUND_IN.
WORD = "lighthousekeeper"
FOUND_IN = 4
# Found once, in the middle of the first paragraph, by a query whose find bar is closed at once:
# all its letters but the last match the sentence, so the match leaps there at the last key.
AT_ONCE = "harbourx"
# The page must answer a call within this many seconds, and paint a frame within FRAME_MS
# (generous for a loaded machine: the targets are in the benchmark's figures).
ANSWER_S = 3.0
FRAME_MS = 1000
# Typing a query into Find, whose first letters match millions of times, holds no frame longer
# than this (the target is 100 ms; the bound leaves room for a loaded machine).
FIND_FRAME_MS = 200
OPEN_S = 15.0


def paragraph(i):
    """Paragraph i: its own head and tail, the sentence between them up to SIZE characters."""
    head = f"Paragraph {i + 1} begins here. "
    tail = f" Paragraph {i + 1} ends here."
    body = (SENTENCE * (SIZE // len(SENTENCE) + 1))[:SIZE - len(head) - len(tail)]
    if i in (0, FOUND_IN):
        word = WORD if i == FOUND_IN else AT_ONCE
        middle = len(body) // 2
        middle = body.index(" ", middle) + 1
        body = body[:middle] + word + body[middle + len(word):]
    return head + body + tail


def seed(context):
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    with library:
        tables.insert(library, "jobs", id=JOB_ID, name="Harbour report", original_path="/a.txt",
                      language="en", diarization_enabled=0, max_speakers=0, status="done",
                      created_at=now, updated_at=now, finished_at=now, source_kind="document",
                      source_format="text/plain")
        tables.insert_rows(
            library, "segments",
            ["job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text",
             "words_json"],
            [(JOB_ID, i, 0.0, 0.0, "SPEAKER_00", paragraph(i), "") for i in range(COUNT)])
    library.close()


def stored(context, index):
    return job_rows(context, "segments", ["text"], {"job_id": JOB_ID, "position": index})[0][0]


# The longest time between two frames since the watch began, in ms.
WATCH_FRAMES = """
const w = (window.__frames = { last: performance.now(), longest: 0, on: true });
const tick = (t) => {
  w.longest = Math.max(w.longest, t - w.last);
  w.last = t;
  if (w.on) requestAnimationFrame(tick);
};
requestAnimationFrame(tick);
"""
LONGEST_FRAME = "const w = window.__frames; w.on = false; return w.longest;"

# Times one input: from the event that starts it to the first frame painted after `watched`
# changed.
ARM = """
const [watched, event] = arguments;
const b = (window.__timed = { t0: null, ms: null });
const start = () => { if (b.t0 === null) b.t0 = performance.now(); };
document.addEventListener(event, start, true);
const target = document.querySelector(watched);
const observer = new MutationObserver(() => {
  if (b.t0 === null) return;
  observer.disconnect();
  document.removeEventListener(event, start, true);
  requestAnimationFrame(() => setTimeout(() => (b.ms = performance.now() - b.t0), 0));
});
observer.observe(target, { subtree: true, childList: true, characterData: true });
return target !== null;
"""

# Whether a text shows inside the visible part of the scrolling box around `selector`.
SHOWN = """
const [selector, text] = arguments;
for (const element of document.querySelectorAll(selector)) {
  let box = element.parentElement;
  while (box && !["auto", "scroll"].includes(getComputedStyle(box).overflowY))
    box = box.parentElement;
  const view = box.getBoundingClientRect();
  const at = element.textContent.indexOf(text);
  if (at < 0) continue;
  const walker = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  let left = at;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (left < n.data.length) {
      const range = document.createRange();
      range.setStart(n, left);
      range.setEnd(n, Math.min(n.data.length, left + 1));
      const r = range.getBoundingClientRect();
      return r.bottom > view.top && r.top < view.bottom && r.height > 0;
    }
    left -= n.data.length;
  }
}
return false;
"""
# The caret's paragraph and whether it is at the end of its text.
CARET = """
const s = window.getSelection();
const node = s.anchorNode;
const row = (node instanceof Element ? node : node?.parentElement)?.closest("[data-index]");
return row ? Number(row.dataset.index) : null;
"""
COUNTER = "return document.querySelector('[role=status].min-w-16')?.textContent ?? null;"
# Whether a drawn part of a paragraph shows in the transcript's view.
VIEW_PAINTED = """
const view = document.getElementById("transcript-text").parentElement.getBoundingClientRect();
return [...document.querySelectorAll("[data-part]")].some((p) => {
  const r = p.getBoundingClientRect();
  return r.top < view.bottom && r.bottom > view.top;
});
"""
DRAWN_CHARS = """
return [...document.querySelectorAll(arguments[0])].reduce((n, e) => n + e.textContent.length, 0);
"""


def answers(driver, what):
    """The page answers a call within ANSWER_S seconds."""
    began = time.monotonic()
    driver.execute_script("return 1;")
    spent = time.monotonic() - began
    check(spent < ANSWER_S, f"the page answers within {ANSWER_S} s {what} ({spent:.2f} s)")


def timed(driver, watched, event, act):
    if not driver.execute_script(ARM, watched, event):
        raise AssertionError(f"nothing to watch at {watched}")
    act()
    return WebDriverWait(driver, WAIT).until(
        lambda d: d.execute_script("return window.__timed.ms;"), f"no change at {watched}")


def shown(driver, selector, text):
    return driver.execute_script(SHOWN, selector, text)


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(0.95 * (len(ordered) - 1)))]


def open_preview(driver, figures):
    """The project opens on its preview, the first paragraph painted, the rest left out."""
    began = time.monotonic()
    open_done_job(driver, JOB_ID, "the library never listed the 70 MB project")
    WebDriverWait(driver, WAIT).until(
        lambda d: shown(d, "[data-testid=document-preview] [data-part]", "Paragraph 1 begins"),
        "the preview never painted the first paragraph")
    figures["preview painted (s)"] = time.monotonic() - began
    check(figures["preview painted (s)"] < OPEN_S,
          f"the preview paints within {OPEN_S} s ({figures['preview painted (s)']:.1f} s)")
    answers(driver, "with the preview open")
    drawn = driver.execute_script(DRAWN_CHARS, "[data-testid=document-preview] [data-part]")
    check(drawn < SIZE // 10, f"the preview draws only what is near the view ({drawn} characters)")


def open_editor(driver, figures):
    """Edit source paints the first paragraph's text in the editor."""
    began = time.monotonic()
    click(driver, "//button[normalize-space()='Edit source']", "no Edit source button")
    WebDriverWait(driver, WAIT).until(
        lambda d: shown(d, "[data-index='0'] [data-text]", "Paragraph 1 begins"),
        "the editor never painted the first paragraph")
    figures["editor painted (s)"] = time.monotonic() - began
    check(figures["editor painted (s)"] < OPEN_S,
          f"the editor paints within {OPEN_S} s ({figures['editor painted (s)']:.1f} s)")
    rows = len(driver.find_elements(By.CSS_SELECTOR, "[data-segment-id]"))
    check(rows == COUNT, f"every paragraph has its row ({rows})")
    drawn = driver.execute_script(DRAWN_CHARS, "[data-segment-id] [data-text]")
    check(drawn < SIZE // 10, f"the editor draws only what is near the view ({drawn} characters)")
    answers(driver, "with the editor open")


def scroll_through(driver, figures):
    """Scrolling a screen at a time through the first paragraph keeps its text painted; a drag
    of the scroll bar far down paints what lies there."""
    driver.execute_script(WATCH_FRAMES)
    box = "document.getElementById('transcript-text').parentElement"
    for _ in range(40):
        driver.execute_script(f"{box}.scrollTop += {box}.clientHeight * 0.8;")
        time.sleep(0.05)
    check(driver.execute_script(VIEW_PAINTED),
          "after scrolling forty screens the view still holds painted text")
    driver.execute_script(f"{box}.scrollTop = {box}.scrollHeight * 0.55;")
    WebDriverWait(driver, WAIT).until(lambda d: d.execute_script(VIEW_PAINTED),
                                      "a jump half way down never painted the text there")
    figures["longest frame, scrolling (ms)"] = driver.execute_script(LONGEST_FRAME)
    answers(driver, "after scrolling")
    check(figures["longest frame, scrolling (ms)"] < FRAME_MS,
          f"no frame is held over {FRAME_MS} ms while scrolling "
          f"({figures['longest frame, scrolling (ms)']:.0f} ms)")


def last_paragraph(driver, context):
    """Ctrl+End shows the end of the last paragraph with the caret there; typed keys are
    stored at its very end."""
    driver.execute_script("document.getElementById('transcript-text').focus();")
    ctrl(driver, Keys.END)
    wait_until(driver, lambda d: d.execute_script(CARET) == COUNT - 1,
               f"Ctrl+End left the caret in row {driver.execute_script(CARET)}")
    tail = f"Paragraph {COUNT} ends here."
    wait_until(driver, lambda d: shown(d, f"[data-index='{COUNT - 1}'] [data-text]", tail),
               "the end of the last paragraph was never shown")
    keys(driver, "!")
    before = paragraph(COUNT - 1)
    wait_until(driver, lambda _: stored(context, COUNT - 1) == before + "!",
               "a key typed at the end of the last paragraph was never stored")
    check(True, "the last paragraph is shown and a key typed at its end is stored")


def find_and_type(driver, context, figures):
    """Find shows a word from the middle of a 7 MB paragraph; typed there, keys are painted
    within a bound and stored where the word was."""
    ctrl(driver, "f")
    field = driver.find_element(By.XPATH, "//input[@aria-label='Search query']")
    field.send_keys(Keys.CONTROL, "a")
    driver.execute_script(WATCH_FRAMES)
    began = time.monotonic()
    field.send_keys(WORD)
    wait_until(driver, lambda d: d.execute_script(COUNTER) == "1 of 1",
               f"the find bar never counted one match: {driver.execute_script(COUNTER)!r}")
    wait_until(driver, lambda d: shown(d, ".transcript-search-hit-active", WORD),
               "the match in the middle of a 7 MB paragraph was never shown")
    figures["find shown (s)"] = time.monotonic() - began
    figures["longest frame, finding (ms)"] = driver.execute_script(LONGEST_FRAME)
    keys(driver, Keys.ESCAPE)
    wait_until(driver, lambda d: d.execute_script(CARET) == FOUND_IN,
               "closing the find bar left the caret away from the match")
    driver.execute_script(WATCH_FRAMES)
    spent = [timed(driver, f"[data-index='{FOUND_IN}'] [data-text]", "keydown",
                   lambda: keys(driver, "k")) for _ in range(30)]
    figures["keystroke, 7 MB paragraph (p95 ms)"] = p95(spent)
    text = paragraph(FOUND_IN)
    at = text.index(WORD)
    expected = text[:at] + "k" * 30 + text[at:]
    wait_until(driver, lambda _: stored(context, FOUND_IN) == expected,
               "the keys typed in the middle of a 7 MB paragraph were never stored there")
    check(True, "keys typed at a found word in a 7 MB paragraph are stored there")
    time.sleep(1)
    figures["longest frame, typing and storing (ms)"] = driver.execute_script(LONGEST_FRAME)
    for what, bound in (("finding", FIND_FRAME_MS), ("typing and storing", FRAME_MS)):
        longest = figures[f"longest frame, {what} (ms)"]
        check(longest < bound, f"no frame is held over {bound} ms {what} ({longest:.0f} ms)")
    check(figures["keystroke, 7 MB paragraph (p95 ms)"] < FRAME_MS,
          f"typed keys are painted within {FRAME_MS} ms "
          f"(p95 {figures['keystroke, 7 MB paragraph (p95 ms)']:.0f} ms)")
    answers(driver, "after typing")


# Selects an offset range of a paragraph drawn in parts, inside one drawn part.
SELECT_IN_PART = """
const [index, from, to] = arguments;
const part = [...document.querySelectorAll(`[data-index="${index}"] [data-part]`)].find(
  (p) => Number(p.dataset.from) <= from && to <= Number(p.dataset.to));
if (!part) return false;
const node = part.querySelector("span").firstChild;
const base = Number(part.dataset.from);
const range = document.createRange();
range.setStart(node, from - base);
range.setEnd(node, to - base);
window.getSelection().removeAllRanges();
window.getSelection().addRange(range);
return true;
"""
WATCH_COPY = """
window.__copied = null;
document.addEventListener("copy", (e) => { window.__copied = e.clipboardData.getData("text/plain"); },
  { once: true });
"""


def copy_stored(driver, context):
    """A copy of part of the paragraph typed into reads the stored text, spaces as stored."""
    text = stored(context, FOUND_IN)
    at = text.index(WORD)
    check(driver.execute_script(SELECT_IN_PART, FOUND_IN, at - 30, at + len(WORD)),
          "the typed part of the paragraph is drawn")
    driver.execute_script(WATCH_COPY)
    ctrl(driver, "c")
    wait_until(driver, lambda d: d.execute_script("return window.__copied;") is not None,
               "Ctrl+C copied nothing")
    copied = driver.execute_script("return window.__copied;")
    check(copied == text[at - 30:at + len(WORD)], f"the copy reads the stored text: {copied!r}")


def find_and_close_at_once(driver, context):
    """Escape pressed in the same breath as the query, before the match's part is drawn, leaves
    the caret at the match: the key typed next is stored there."""
    ctrl(driver, "f")
    field = driver.find_element(By.XPATH, "//input[@aria-label='Search query']")
    field.send_keys(Keys.CONTROL, "a")
    # In one sequence: Escape and the key after it come as soon as the query is typed.
    field.send_keys(AT_ONCE, Keys.ESCAPE, "q")
    text = paragraph(0)
    at = text.index(AT_ONCE)
    expected = text[:at] + "q" + text[at:]
    try:
        wait_until(driver, lambda _: stored(context, 0) == expected, "")
    except AssertionError:
        now = stored(context, 0)
        where = "elsewhere" if now == text else \
            f"to {next(i for i, (a, b) in enumerate(zip(now, text)) if a != b)}"
        raise AssertionError(f"a key typed after closing Find at once went {where}, "
                             f"not to the match at {at}") from None
    check(True, "a key typed after closing Find at once is stored at the match")


def run_checks(driver, context):
    wait_for_page(driver)
    seed(context)
    driver.refresh()
    wait_for_page(driver)
    figures = {}
    open_preview(driver, figures)
    open_editor(driver, figures)
    scroll_through(driver, figures)
    last_paragraph(driver, context)
    find_and_type(driver, context, figures)
    copy_stored(driver, context)
    find_and_close_at_once(driver, context)
    save_screenshot(driver, context["screenshot"])
    for name, value in figures.items():
        print(f"  {name}: {value:.2f}", flush=True)
    print(f"  load average: {os.getloadavg()[0]:.2f}", flush=True)


def main():
    options = parse_options(__doc__)
    return run("e2e huge paragraphs", options.binary, options.screenshot, run_checks,
               deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
