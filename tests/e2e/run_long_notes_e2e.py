#!/usr/bin/python3
"""Meeting notes of 1 MB in the real window: 16,000 lines pasted from the X clipboard into a
meeting prep's notes are held and stored whole and drawn near the caret only; keys typed into the first, middle and last line
land there and are stored; Select All and Copy put every line on the clipboard, Cut empties the
notes and one Ctrl+Z brings every line back, stored again; reopened, the prep holds every line and
takes keys and Backspace again. Backspace and Delete join lines where the notes' groups of lines
meet, and undo; Select All and Bulleted list make every line one list, painted within about a
second, stored, and one Ctrl+Z takes it off; so does every other block command, and Tab and
Shift+Tab over every item but the first. Driven like run_meeting_prep_e2e.py.

    /usr/bin/python3 run_long_notes_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import subprocess
import sys

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import WAIT, check, ctrl, parse_options, read_clipboard, run, save_screenshot
from run_app_e2e import click, job_rows
from run_editing_e2e import wait_for_page

LINES = 16000
EDITOR = "//section[@aria-label='Meeting prep']//*[@aria-label='Agenda and notes']"

# Owns the X clipboard with a file's text, as another program the user copied from, until ended.
OWN_CLIPBOARD = """
import sys
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk
with open(sys.argv[1], encoding="utf-8") as f:
    Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).set_text(f.read(), -1)
print("owned", flush=True)
GLib.timeout_add_seconds(120, Gtk.main_quit)
Gtk.main()
"""


def note_line(i):
    """Line i of the pasted notes: its own marker, about 64 bytes in all."""
    return f"L{i:05d} action: follow up the harbour survey with the board, owner tbd"


def pasted_lines(count=LINES):
    return [note_line(i) for i in range(count)]


def stored_notes(context):
    rows = job_rows(context, "meeting_preps", ["notes_md"])
    return rows[0][0] if rows and rows[0][0] is not None else ""


def open_notes(driver):
    """A new meeting prep with its notes editor focused."""
    wait_for_page(driver)
    click(driver, "//button[normalize-space()='Prepare a meeting']", "the sidebar offered no prep")
    return click(driver, EDITOR, "the prep offered no notes editor")


def own_clipboard(context, lines):
    """Puts the lines on the clipboard from a program of the test's own; returns it to end."""
    path = os.path.join(context["root"], "pasted-notes.txt")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))
    owner = subprocess.Popen(["/usr/bin/python3", "-c", OWN_CLIPBOARD, path], env=context["env"],
                             stdout=subprocess.PIPE, text=True)
    check(owner.stdout.readline().strip() == "owned", "the test's program owns the clipboard")
    return owner


# The caret at the end of one line of the notes (a paragraph found by its marker "Lnnnnn"). Long
# notes draw only the lines near the view: a line not drawn is scrolled towards first, by the
# lines drawn in sight, as a user would.
CARET_AFTER = """
const [marker, atStart] = arguments;
const box = document.querySelector("[aria-label='Agenda and notes']");
const scroller = box.parentElement;
const drawn = [...box.querySelectorAll("p")];
const line = drawn.find((p) => p.textContent.startsWith(marker));
if (!line) {
  const frame = scroller.getBoundingClientRect();
  const seen = drawn.filter((p) => /^L\\d{5}/.test(p.textContent) &&
    p.getBoundingClientRect().bottom > frame.top && p.getBoundingClientRect().top < frame.bottom);
  const number = (p) => Number(p.textContent.slice(1, 6));
  const target = Number(marker.slice(1));
  if (seen.length < 2) {
    scroller.scrollTop = (target / 16000) * scroller.scrollHeight;
    return false;
  }
  const [first, last] = [seen[0], seen.at(-1)];
  const step = (last.getBoundingClientRect().top - first.getBoundingClientRect().top) /
    Math.max(1, number(last) - number(first));
  scroller.scrollTop += (target - number(first)) * step;
  return false;
}
line.scrollIntoView({ block: "center" });
const range = document.createRange();
range.selectNodeContents(line);
range.collapse(atStart);
window.getSelection().removeAllRanges();
window.getSelection().addRange(range);
return true;
"""


# Presses the notes' Bulleted list button; answers how long the command took and how long until
# the next frame was painted, in ms.
LIST_ALL = """
const done = arguments[arguments.length - 1];
const button = document.querySelector("button[aria-label='Bulleted list']");
if (!button) { done(null); return; }
const start = performance.now();
button.click();
const ran = performance.now() - start;
requestAnimationFrame(() => setTimeout(() => done([ran, performance.now() - start]), 0));
"""


# Runs one block command as the user would, by its toolbar button or its key in the editor, and
# answers how long the command took and how long until the next frame was painted, in ms.
BLOCK_COMMAND = """
const [button, key, shift] = arguments;
const done = arguments[arguments.length - 1];
const box = document.querySelector("[aria-label='Agenda and notes']");
const start = performance.now();
if (button) {
  const found = document.querySelector(`button[aria-label='${button}']`);
  if (!found) { done(null); return; }
  found.click();
} else {
  box.dispatchEvent(new KeyboardEvent("keydown", { key, shiftKey: shift, bubbles: true,
                                                   cancelable: true }));
}
const ran = performance.now() - start;
requestAnimationFrame(() => setTimeout(() => done([ran, performance.now() - start]), 0));
"""

# The toolbar's block commands and the lines each stores from a line of the notes. A second
# press of the same button takes its kind off again.
BLOCK_COMMANDS = [
    ("Heading 1", lambda line: f"# {line}"),
    ("Heading 2", lambda line: f"## {line}"),
    ("Quote", lambda line: f"> {line}"),
    ("Bulleted list", lambda line: f"- {line}"),
    ("Numbered list", lambda line: f"1. {line}"),
    ("Checklist", lambda line: f"- [ ] {line}"),
]


def block_command(driver, how):
    took = driver.execute_async_script(BLOCK_COMMAND, *how)
    check(took is not None, f"the notes offer {how[0] or how[1]}")
    return took


def select_rest(driver):
    """From the start of the notes' second line to the end of the notes."""
    driver.execute_script(
        "const box = document.querySelector(\"[aria-label='Agenda and notes']\");"
        "const { state } = box.editor;"
        "let second = null, seen = 0;"
        "state.doc.descendants((node, pos) => {"
        "  if (second === null && node.isTextblock && ++seen === 2) second = pos + 1;"
        "  return second === null;"
        "});"
        "box.editor.commands.setTextSelection({ from: second, to: state.doc.content.size - 1 });")


def every_block_command(driver, context, typed, paint_ms):
    """Each toolbar block command over all 1 MB of notes: painted within `paint_ms`, stored,
    taken off again by a second press, and one Ctrl+Z undoes each press; then Tab and Shift+Tab
    over every item but the first, painted within `paint_ms` too (the one item that then holds
    every other is drawn near the view only), stored, and one Ctrl+Z each undoes them. Answers
    each figure in ms."""
    figures = {}
    for name, stored in BLOCK_COMMANDS:
        how = (name, None, False)
        ctrl(driver, "a")
        took = block_command(driver, how)
        made = [stored(line) for line in typed]
        wait_stored(context, made, f"Select All and {name}")
        ctrl(driver, "a")
        again = block_command(driver, how)
        wait_stored(context, typed, f"Select All and {name} again")
        ctrl(driver, "z")
        wait_stored(context, made, f"one Ctrl+Z after {name} again")
        ctrl(driver, "z")
        wait_stored(context, typed, f"one Ctrl+Z after {name}")
        figures[name] = took[1]
        figures[f"{name} taken off"] = again[1]
    for name, ms in figures.items():
        check(ms < paint_ms, f"{name} over {len(typed)} lines: the window painted in {ms:.0f} ms")
    # The list keys: every line but the first one level in under the first, and out again.
    ctrl(driver, "a")
    block_command(driver, ("Bulleted list", None, False))
    listed = [f"- {line}" for line in typed]
    wait_stored(context, listed, "Select All and Bulleted list")
    select_rest(driver)
    keys = {}
    keys["Tab (one level in)"] = block_command(driver, (None, "Tab", False))[1]
    wait_stored(context, listed[:1] + [f"  {line}" for line in listed[1:]], "Tab")
    items = driver.execute_script(
        "return document.querySelectorAll(\"[aria-label='Agenda and notes'] li\").length;")
    check(0 < items < len(typed) // 10,
          f"every item in under the first is drawn near the view only ({items} items drawn)")
    select_rest(driver)
    keys["Shift+Tab (one level out)"] = block_command(driver, (None, "Tab", True))[1]
    wait_stored(context, listed, "Shift+Tab")
    for name, ms in keys.items():
        check(ms < paint_ms, f"{name} over {len(typed) - 1} items: the window painted in {ms:.0f} ms")
    figures.update(keys)
    for _ in range(3):
        ctrl(driver, "z")
    wait_stored(context, typed, "three Ctrl+Z after the list and its keys")
    return figures


def caret_after(driver, marker, at_start=False):
    WebDriverWait(driver, WAIT).until(lambda d: d.execute_script(CARET_AFTER, marker, at_start),
                                      f"no line {marker} in the notes")


def check_drawn(driver, expected, what):
    """The lines drawn are a run of the notes' lines, and only a part of them."""
    drawn = drawn_lines(driver)
    at = expected.index(drawn[0]) if drawn and drawn[0] in expected else -1
    check(at >= 0 and expected[at:at + len(drawn)] == drawn and len(drawn) < len(expected) // 10,
          f"{what}: {len(drawn)} lines drawn, in order, of {len(expected)} "
          f"({drawn[0][:6] if drawn else ''} to {drawn[-1][:6] if drawn else ''})")


def notes_lines(driver):
    """The text of every line of the notes as the editor holds them, drawn or not."""
    return driver.execute_script(
        "const box = document.querySelector(\"[aria-label='Agenda and notes']\");"
        "if (!box?.editor) return [];"
        "const lines = [];"
        "box.editor.state.doc.descendants((node) => {"
        "  if (node.isTextblock) lines.push(node.textContent);"
        "  return !node.isTextblock;"
        "});"
        "return lines;")


def line_count(driver):
    return driver.execute_script(
        "const box = document.querySelector(\"[aria-label='Agenda and notes']\");"
        "let count = 0;"
        "box?.editor?.state.doc.descendants((node) => !(node.isTextblock && ++count));"
        "return box?.editor ? count : -1;")


def drawn_lines(driver):
    """The lines drawn in the page: those near the view and the caret."""
    return driver.execute_script(
        "return [...document.querySelectorAll(\"[aria-label='Agenda and notes'] p\")]"
        ".map((p) => p.textContent);")


def wait_stored(context, expected, what):
    WebDriverWait(None, WAIT * 3).until(
        lambda _: stored_notes(context).splitlines() == expected,
        f"{what}: the library holds {len(stored_notes(context).splitlines())} lines")


def long_notes(driver, context):
    lines = pasted_lines()
    check(len("\n".join(lines).encode()) >= 1_000_000, "the pasted notes hold 1 MB")
    box = open_notes(driver)
    owner = own_clipboard(context, lines)
    try:
        box.send_keys(Keys.CONTROL, "v")
        WebDriverWait(driver, WAIT).until(lambda d: line_count(d) == LINES,
                                          f"the paste drew {line_count(driver)} lines")
    finally:
        owner.terminate()
        owner.wait(timeout=WAIT)
    wait_stored(context, lines, "pasting 1 MB of notes")
    check(True, f"{LINES} pasted lines are in the notes and stored")
    check_drawn(driver, lines, "after the paste")
    check(drawn_lines(driver)[-1] == lines[-1], "the paste's last line, at the caret, is drawn")

    typed = list(lines)
    for at in (0, LINES // 2, LINES - 1):
        caret_after(driver, f"L{at:05d}")
        ActionChains(driver).send_keys(" ok").perform()
        typed[at] += " ok"
    wait_stored(context, typed, "typing into the first, middle and last line")
    check(True, "keys typed into the first, middle and last line land there and are stored")

    ctrl(driver, "a")
    ctrl(driver, "c")
    # One empty line between paragraphs, as the editor writes any copied text: none more where
    # the notes' groups of lines meet.
    copied = read_clipboard(context["env"]).split("\n\n")
    check(copied == typed, f"Select All and Copy put every line on the clipboard ({len(copied)})")
    ctrl(driver, "x")
    WebDriverWait(driver, WAIT).until(lambda d: line_count(d) <= 1, "Cut left lines behind")
    wait_stored(context, [], "cutting all of the notes")
    ctrl(driver, "z")
    WebDriverWait(driver, WAIT).until(lambda d: line_count(d) == LINES,
                                      f"Ctrl+Z brought back {line_count(driver)} lines")
    wait_stored(context, typed, "undoing the cut")
    check(True, "Cut empties the notes and one Ctrl+Z brings every line back, stored")

    # Long notes hold their lines in groups of 128: the lines below meet at the ends of groups.
    joined = typed[:127] + [typed[127] + typed[128]] + typed[129:]
    caret_after(driver, "L00128", at_start=True)
    ActionChains(driver).send_keys(Keys.BACKSPACE).perform()
    wait_stored(context, joined, "Backspace at the start of line 128")
    ctrl(driver, "z")
    wait_stored(context, typed, "undoing the Backspace")
    caret_after(driver, "L00255")
    ActionChains(driver).send_keys(Keys.DELETE).perform()
    joined = typed[:255] + [typed[255] + typed[256]] + typed[257:]
    wait_stored(context, joined, "Delete at the end of line 255")
    check(notes_lines(driver) == joined, "the notes hold what is stored")
    ctrl(driver, "z")
    wait_stored(context, typed, "undoing the Delete")
    check(True, "Backspace and Delete join lines where groups of lines meet, and undo")

    caret_after(driver, "L00126")
    ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.DOWN, Keys.DOWN).key_up(
        Keys.SHIFT).perform()
    click(driver, "//button[@aria-label='Bulleted list']", "the notes have no list button")
    listed = typed[:126] + [f"- {line}" for line in typed[126:129]] + typed[129:]
    wait_stored(context, listed, "a list of three lines across groups")
    ctrl(driver, "z")
    wait_stored(context, typed, "undoing the list")
    check(True, "three lines selected across groups become one list, and undo")

    # The same with the mouse: a drag from line 381 into line 385, over a group's end.
    caret_after(driver, "L00383")
    start, end = (driver.find_element(
        By.XPATH, f"{EDITOR}//p[starts-with(., '{marker}')]") for marker in ("L00381", "L00385"))
    # By the pointer's place, as a hand drags: the lines' elements are drawn anew as it goes.
    down = end.location["y"] - start.location["y"]
    ActionChains(driver).move_to_element_with_offset(start, -start.size["width"] // 2 + 5, 0) \
        .click_and_hold().move_by_offset(0, down // 2).move_by_offset(15, down - down // 2) \
        .release().perform()
    click(driver, "//button[@aria-label='Quote']", "the notes have no quote button")
    quoted = typed[:381] + [f"> {line}" for line in typed[381:386]] + typed[386:]
    wait_stored(context, quoted, "a quote of five lines dragged over across groups")
    ctrl(driver, "z")
    wait_stored(context, typed, "undoing the quote")
    check(True, "five lines dragged over across groups become one quote, and undo")

    # Select All, then a list of every line: one list as in short notes, drawn near the view only,
    # the window painted within about a second, and one Ctrl+Z takes it off.
    ctrl(driver, "a")
    took = driver.execute_async_script(LIST_ALL)
    check(took is not None and took[1] < 1500,
          f"Select All and Bulleted list: the window painted in {took and round(took[1])} ms "
          f"(the command took {took and round(took[0])} ms)")
    listed = [f"- {line}" for line in typed]
    wait_stored(context, listed, "a list of every line")
    check(notes_lines(driver) == typed, "the list holds every line in order")
    items = driver.execute_script(
        "return document.querySelectorAll(\"[aria-label='Agenda and notes'] li\").length;")
    check(0 < items < LINES // 10, f"the list is drawn near the view only ({items} items drawn)")
    # Drawn: the groups near the view and those the selection starts and ends in.
    place = {line: i for i, line in enumerate(typed)}
    at = [place.get(line, -1) for line in drawn_lines(driver)]
    check(at and min(at) >= 0 and at == sorted(set(at)),
          f"after Select All and a list, {len(at)} lines of the notes are drawn in order")
    ctrl(driver, "z")
    wait_stored(context, typed, "undoing the list of every line")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.execute_script(
            "return !document.querySelector(\"[aria-label='Agenda and notes'] li\");"),
        "after Ctrl+Z, list items are still drawn")
    check(True, "Select All and Bulleted list make every line one list, stored, and one Ctrl+Z "
          "takes it off")

    every_block_command(driver, context, typed, 1500)
    check(True, "every block command over all of the notes painted, stored and undone in one step")

    click(driver, "//button[span[normalize-space()='All projects']]", "the sidebar has no All projects")
    click(driver, "//ul[@aria-label='Upcoming meetings']//button[contains(., 'Untitled meeting')]",
          "the upcoming list lost the prep")
    WebDriverWait(driver, WAIT).until(lambda d: line_count(d) == LINES,
                                      f"reopened, the prep holds {line_count(driver)} lines")
    check(notes_lines(driver) == typed, "reopened, the prep holds every line as stored")
    check_drawn(driver, typed, "reopened")
    caret_after(driver, f"L{LINES // 2:05d}")
    ActionChains(driver).send_keys(" again", Keys.BACKSPACE, Keys.BACKSPACE).perform()
    typed[LINES // 2] += " aga"
    wait_stored(context, typed, "typing and deleting in the reopened notes")
    check_drawn(driver, typed, "scrolled to the middle")
    check(True, "keys typed and deleted in the reopened notes land in their line and are stored")
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    return run("e2e long notes", options.binary, options.screenshot, long_notes,
               deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
