#!/usr/bin/python3
"""Edits a long transcript (more paragraphs than the window draws at once) in the real window:
opened and typed into by keyboard alone, Ctrl+End and Ctrl+Home reaching the transcript's last
and first paragraphs, a right-to-left paragraph laid out right to left, a selection over two
paragraphs typed over, a Replace All that the library and the window both end up holding, undone
whole by one Ctrl+Z, and Select All copying and replacing every paragraph, drawn or not. Driven
like run_editing_e2e.py.

    /usr/bin/python3 run_long_editing_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import sys

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import (check, ctrl, find_counter, keys, open_by_enter, parse_options, run,
                     save_screenshot, wait_until)
import long_job
from run_app_e2e import click, data_dir, job_rows
from run_editing_e2e import wait_for_page

JOB_ID = "6a1f0c2e-8b3d-4f5a-9c7e-1d2b3a4c5e60"
COUNT = 600
HEBREW = "שלום לכולם, זו הפגישה השבועית שלנו על הנמל."
TEXTS = {1: HEBREW}
REPLACEMENT = "forecast"

SELECT_ACROSS = """
const [first, from, last, to] = arguments;
const point = (index, offset) => {
  const text = document.querySelector(`[data-index="${index}"] [data-text]`);
  const walker = document.createTreeWalker(text, NodeFilter.SHOW_TEXT);
  let left = offset;
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (left <= n.data.length) return [n, left];
    left -= n.data.length;
  }
  return null;
};
const start = point(first, from);
const end = point(last, to);
if (!start || !end) return false;
const range = document.createRange();
range.setStart(...start);
range.setEnd(...end);
window.getSelection().removeAllRanges();
window.getSelection().addRange(range);
return window.getSelection().toString();
"""

# A paragraph whose row is drawn inside the visible part of the transcript.
VISIBLE_ROW = """
const box = document.getElementById("transcript-text").parentElement.getBoundingClientRect();
const row = [...document.querySelectorAll("[data-segment-id]")].find((r) => {
  const rect = r.getBoundingClientRect();
  return rect.top >= box.top && rect.bottom <= box.bottom;
});
return row ? Number(row.dataset.index) : null;
"""


# The paragraph the caret is in, or null.
CARET_ROW = """
const node = window.getSelection().anchorNode;
const row = (node instanceof Element ? node : node?.parentElement)?.closest("[data-index]");
return row ? Number(row.dataset.index) : null;
"""
# What the next copy puts on the clipboard, kept as the page hands it over.
WATCH_COPY = """
window.__copied = null;
document.addEventListener("copy", (e) => { window.__copied = e.clipboardData.getData("text/plain"); },
  { once: true });
"""


def stored(context):
    return [row[0] for row in job_rows(context, "segments", ["text"], {"job_id": JOB_ID},
                                       "position")]


def find(driver, query):
    field = driver.find_element(By.XPATH, "//input[@aria-label='Search query']")
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(query)
    return field


def open_by_keyboard(driver, context):
    """Enter on the library row opens the project; typing, End and typing again edit its first
    paragraph without a click."""
    open_by_enter(driver, JOB_ID, "the library never listed the long job")
    wait_until(driver, lambda d: d.find_elements(By.CSS_SELECTOR, "[data-segment-id]"),
               "Enter on the row never opened the transcript")
    drawn = len(driver.find_elements(By.CSS_SELECTOR, "[data-segment-id]"))
    check(0 < drawn < COUNT, f"a long transcript draws only the rows near the view ({drawn})")
    keys(driver, "Zq")
    keys(driver, Keys.END)
    keys(driver, "!")
    first = long_job.paragraph_text(0)
    wait_until(driver, lambda _: stored(context)[0] == f"Zq{first}!",
               f"keys typed after opening by keyboard were never stored: {stored(context)[0]!r}")
    check(True, "a project opened with Enter takes typed keys and End at once")


def directions(driver):
    """Each paragraph's text is laid out in the direction of its own text."""
    found = driver.execute_script(
        "return [0, 1].map((i) => getComputedStyle("
        "document.querySelector(`[data-index=\"${i}\"] [data-text]`)).direction);")
    check(found == ["ltr", "rtl"], f"a Hebrew paragraph runs right to left: {found!r}")


def first_and_last(driver, context):
    """Ctrl+End puts the caret at the end of the transcript's last paragraph, whose row was not
    drawn, and Ctrl+Home at the start of the first: typed keys land there."""
    ctrl(driver, Keys.END)
    wait_until(driver, lambda d: d.execute_script(CARET_ROW) == COUNT - 1,
               f"Ctrl+End left the caret in row {driver.execute_script(CARET_ROW)}")
    keys(driver, "Y")
    last = long_job.paragraph_text(COUNT - 1)
    wait_until(driver, lambda _: stored(context)[-1] == last + "Y",
               f"a key after Ctrl+End was never stored at the end: {stored(context)[-1]!r}")
    ctrl(driver, Keys.HOME)
    wait_until(driver, lambda d: d.execute_script(CARET_ROW) == 0,
               f"Ctrl+Home left the caret in row {driver.execute_script(CARET_ROW)}")
    keys(driver, "W")
    wait_until(driver, lambda _: stored(context)[0].startswith("WZq"),
               f"a key after Ctrl+Home was never stored at the start: {stored(context)[0]!r}")
    check(True, "Ctrl+End and Ctrl+Home reach the last and first paragraphs of a long transcript")


def select_all(driver, context):
    """Ctrl+A then Ctrl+C copies every paragraph, not only the drawn ones; typing then replaces
    the whole transcript with the key."""
    keys(driver, Keys.ESCAPE)
    index = driver.execute_script(VISIBLE_ROW)
    driver.execute_script(SELECT_ACROSS, index, 0, index, 0)
    texts = stored(context)
    driver.execute_script(WATCH_COPY)
    ctrl(driver, "a")
    ctrl(driver, "c")
    wait_until(driver, lambda d: d.execute_script("return window.__copied;") is not None,
               "Ctrl+C after Ctrl+A copied nothing")
    copied = driver.execute_script("return window.__copied;")
    check(copied == "\n".join(texts),
          f"Select All copies all {len(texts)} paragraphs ({len(copied.splitlines())} copied)")
    keys(driver, "Z")
    wait_until(driver, lambda _: stored(context) == ["Z"],
               f"typing over Select All never replaced the transcript: {stored(context)[:3]!r}")
    check(True, "typing over Select All replaces every paragraph of a long transcript")


def type_over_two(driver, context):
    """Typing over a selection from paragraph 2 into paragraph 3 replaces it, joining them."""
    before = stored(context)
    selected = driver.execute_script(SELECT_ACROSS, 2, 5, 3, 10)
    check(bool(selected), f"a selection spans two paragraphs: {selected!r}")
    keys(driver, "X")
    expected = before[2][:5] + "X" + before[3][10:]
    wait_until(driver, lambda _: stored(context)[2] == expected,
               f"typing over two paragraphs was never stored: {stored(context)[2:4]!r}")
    check(len(stored(context)) == len(before) - 1,
          "typing over two paragraphs joins them into one")


def replace_all(driver, context):
    """Replace All of a word in half the paragraphs: the library and the window both hold the
    new word everywhere once it is stored; one Ctrl+Z brings every match back."""
    matches = sum(text.count(long_job.WORD) for text in stored(context))
    ctrl(driver, "f")
    find(driver, long_job.WORD)
    wait_until(driver, lambda d: find_counter(d) == f"1 of {matches}",
               f"the find bar never counted {matches} matches: {find_counter(driver)!r}")
    field = driver.find_element(By.XPATH, "//input[@aria-label='Replacement text']")
    field.send_keys(REPLACEMENT)
    click(driver, "//button[normalize-space()='Replace All']", "no Replace All")
    wait_until(driver, lambda _: sum(t.count(REPLACEMENT) for t in stored(context)) == matches
               and not any(long_job.WORD in t for t in stored(context)),
               "Replace All never reached the library")
    check(True, f"Replace All of {matches} matches is stored")
    find(driver, long_job.WORD)
    wait_until(driver, lambda d: find_counter(d) == "No results",
               f"the window still shows the old word after the saves: {find_counter(driver)!r}")
    find(driver, REPLACEMENT)
    wait_until(driver, lambda d: find_counter(d) == f"1 of {matches}",
               f"the window shows the new word where it is stored: {find_counter(driver)!r}")
    check(True, "after Replace All the window shows what the library holds")

    keys(driver, Keys.ESCAPE)
    index = driver.execute_script(VISIBLE_ROW)
    check(index is not None, "a paragraph is in view to put the caret in")
    driver.execute_script(SELECT_ACROSS, index, 0, index, 0)
    ctrl(driver, "z")
    wait_until(driver, lambda _: sum(t.count(long_job.WORD) for t in stored(context)) == matches
               and not any(REPLACEMENT in t for t in stored(context)),
               "one Ctrl+Z never brought every match back in the library")
    ctrl(driver, "f")
    find(driver, long_job.WORD)
    wait_until(driver, lambda d: find_counter(d) == f"1 of {matches}",
               f"the window never showed every match back: {find_counter(driver)!r}")
    check(True, "one Ctrl+Z undoes the whole Replace All, stored and shown")


def run_edits(driver, context):
    wait_for_page(driver)
    long_job.seed_job(os.path.join(data_dir(context), "library.sqlite3"), JOB_ID,
                      "Harbour board", count=COUNT, seconds=COUNT * 2.4, texts=TEXTS)
    driver.refresh()
    wait_for_page(driver)
    open_by_keyboard(driver, context)
    first_and_last(driver, context)
    directions(driver)
    type_over_two(driver, context)
    replace_all(driver, context)
    select_all(driver, context)
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    return run("e2e long transcript editing", options.binary, options.screenshot, run_edits,
               deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
