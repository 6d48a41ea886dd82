#!/usr/bin/python3
"""Meeting-notes benchmark of the real window under Xvfb: 1 MB of plain notes (16,000 lines)
pasted into a meeting prep's notes editor. Prints, each beside its target with "met" or
"MISSED", and the load average at the time: the paste drawn, a keystroke painted in the first,
middle and last line (p95 of 30 each), whether Cut and one Ctrl+Z of all of it are drawn and
stored, every block command over all of it painted (each stored and undone in one step), and
5 MB of notes (80,000 lines) reopened to their first lines drawn, from the library and after a
page reload. Exits 1 when a target is missed.

    bench/notes_bench.py build/bin/tolvanmere [--keys 30]
"""
import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import harness  # noqa: E402
from long_transcript_bench import keys, p95, report, timed  # noqa: E402
from run_app_e2e import click  # noqa: E402
from run_editing_e2e import wait_for_page  # noqa: E402
from run_long_notes_e2e import (BLOCK_COMMANDS, LINES, caret_after, ctrl,  # noqa: E402
                                every_block_command, line_count, notes_lines, open_notes,
                                own_clipboard, pasted_lines, wait_stored)
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

NOTES = "[aria-label='Agenda and notes']"
TARGETS = {  # ms
    "paste of 1 MB drawn": 1000,
    "keystroke, first line (p95)": 50, "keystroke, middle line (p95)": 50,
    "keystroke, last line (p95)": 50,
    **{f"{name}, all of 1 MB painted": 1000 for name, _ in BLOCK_COMMANDS},
    **{f"{name} taken off, all of 1 MB painted": 1000 for name, _ in BLOCK_COMMANDS},
    "Tab (one level in), 1 MB painted": 1000, "Shift+Tab (one level out), 1 MB painted": 1000,
    "reopen of 5 MB, first lines drawn": 1000,
    "reopen of 5 MB after a page reload, first lines drawn": 1000,
}
BIG_LINES = 80_000

# Opens the upcoming prep from the library; the page keeps in window.__reopened the ms until
# lines of its notes are drawn in a frame that was then painted.
REOPEN = """
const button = [...document.querySelectorAll("ul[aria-label='Upcoming meetings'] button")]
  .find((b) => b.textContent.includes("Untitled meeting"));
if (!button) return false;
window.__reopened = null;
const start = performance.now();
button.click();
const drawn = () => [...document.querySelectorAll("[aria-label='Agenda and notes'] p")]
  .some((p) => /^L\\d{5} /.test(p.textContent));
const look = () => drawn()
  ? requestAnimationFrame(() => setTimeout(() => (window.__reopened = performance.now() - start)))
  : requestAnimationFrame(look);
look();
return true;
"""


def settle(driver):
    """Waits out the placing of the caret (two frames and a pause), as a click precedes typing."""
    driver.execute_async_script(
        "const done = arguments[0];"
        "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 300)));")


def measure(driver, context, figures, key_count):
    lines = pasted_lines()
    box = open_notes(driver)
    owner = own_clipboard(context, lines)
    try:
        figures["paste of 1 MB drawn"] = timed(
            driver, NOTES, "keydown", lambda: box.send_keys(Keys.CONTROL, "v"))
        WebDriverWait(driver, harness.WAIT).until(lambda d: line_count(d) == LINES,
                                                  "the paste was never drawn whole")
    finally:
        owner.terminate()
        owner.wait(timeout=harness.WAIT)
    wait_stored(context, lines, "the paste")

    for name, at in (("first", 0), ("middle", LINES // 2), ("last", LINES - 1)):
        caret_after(driver, f"L{at:05d}")
        settle(driver)
        spent = [timed(driver, NOTES, "keydown", lambda: keys(driver, "a"))
                 for _ in range(key_count)]
        figures[f"keystroke, {name} line (p95)"] = p95(spent)
        slowest = sorted(range(len(spent)), key=lambda i: -spent[i])[:3]
        print(f"  keystrokes in line {at}: median {sorted(spent)[len(spent) // 2]:.1f} ms, "
              "slowest " + ", ".join(f"#{i + 1} {spent[i]:.0f} ms" for i in slowest), flush=True)

    held = notes_lines(driver)
    ctrl(driver, "a")
    started = time.monotonic()
    ctrl(driver, "x")
    WebDriverWait(driver, harness.WAIT).until(lambda d: line_count(d) <= 1, "Cut drew nothing")
    print(f"  Cut of all drawn in {(time.monotonic() - started) * 1000:.0f} ms", flush=True)
    wait_stored(context, [], "the cut")
    started = time.monotonic()
    ctrl(driver, "z")
    WebDriverWait(driver, harness.WAIT).until(lambda d: line_count(d) == LINES,
                                              "Ctrl+Z never drew the notes back")
    print(f"  Ctrl+Z of the cut drawn in {(time.monotonic() - started) * 1000:.0f} ms",
          flush=True)
    figures["cut and undo of all"] = (notes_lines(driver) == held
                                      and len("\n".join(held).encode()) >= 1_000_000)
    wait_stored(context, held, "the undone cut")
    for name, ms in every_block_command(driver, context, held, float("inf")).items():
        figures[f"{name}, {'1 MB' if 'Tab' in name else 'all of 1 MB'} painted"] = ms
    reopen_big(driver, context, figures)
    figures["load"] = os.getloadavg()


def to_library(driver):
    click(driver, "//button[span[normalize-space()='All projects']]", "no All projects")


def reopened(driver, what):
    harness.check(driver.execute_script(REOPEN), f"{what}: the library lists the prep")
    return WebDriverWait(driver, harness.WAIT * 4).until(
        lambda d: d.execute_script("return window.__reopened;"), f"{what}: no lines drawn")


def reopen_big(driver, context, figures):
    """5 MB of notes in the prep, reopened from the library and after a page reload."""
    big = pasted_lines(BIG_LINES)
    ctrl(driver, "a")
    owner = own_clipboard(context, big)
    try:
        ctrl(driver, "v")
        WebDriverWait(driver, harness.WAIT * 4).until(lambda d: line_count(d) == BIG_LINES,
                                                      "the 5 MB paste was never drawn whole")
    finally:
        owner.terminate()
        owner.wait(timeout=harness.WAIT)
    wait_stored(context, big, "the 5 MB paste")
    to_library(driver)
    figures["reopen of 5 MB, first lines drawn"] = reopened(driver, "reopening 5 MB")
    WebDriverWait(driver, harness.WAIT * 4).until(lambda d: line_count(d) == BIG_LINES,
                                                  "the reopened notes were never read whole")
    figures["reopened 5 MB holds every line"] = notes_lines(driver) == big
    driver.refresh()
    wait_for_page(driver)
    to_library(driver)
    figures["reopen of 5 MB after a page reload, first lines drawn"] = reopened(
        driver, "reopening 5 MB after a reload")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary")
    parser.add_argument("--keys", type=int, default=30)
    args = parser.parse_args()
    binary = os.path.realpath(args.binary)
    figures = {}
    screenshot = os.path.join(os.path.dirname(binary), "..", "bench", "notes.png")
    status = harness.run("notes run", binary, screenshot,
                         lambda d, c: measure(d, c, figures, args.keys), deadline=1200,
                         screen="1366x768")
    if status != 0:
        return 1
    print("load average (1, 5, 15 min): " + ", ".join(f"{v:.1f}" for v in figures["load"]))
    return report(TARGETS, figures, [
        ("cut and one Ctrl+Z of all of it, drawn and stored", figures["cut and undo of all"]),
        ("reopened 5 MB of notes hold every line", figures["reopened 5 MB holds every line"])])


if __name__ == "__main__":
    sys.exit(main())
