#!/usr/bin/python3
"""Undo and redo of structural edits mixed with typing, in the real window, over a transcript with
speakers and word times, a subtitle file and a plain-text document: typing, typing over three and
over ten paragraphs, a split, a merge, a deletion across paragraphs, several copied lines pasted
over a selection, Enter and Shift+Enter over a selection within a paragraph, typing again; Enter
over a selection across three paragraphs changes nothing, keeps the selection and adds no step, the
Ctrl+Z after it undoing the paste before. Every step is then undone one Ctrl+Z at a time, redone one Ctrl+Y
at a time and undone again, the library and the window agreeing after each key, the paragraphs
coming back with their times, speakers and words; one more Ctrl+Z
with nothing left changes nothing. An edit followed at once by Ctrl+Z, Ctrl+Y and Ctrl+Z, with no
wait for the library, ends where it began, saying nothing; Ctrl+Z and Ctrl+Y pressed with the
focus still on Replace All undo and redo it.
Then the edits are made again, the program restarts, and the window shows what the library holds.
Driven like run_structure_undo_e2e.py.

    python3 run_structure_undo_kinds_e2e.py --binary build/bin/tolvanmere --screenshot x.png
"""
import json
import os
import re
import sys
import tempfile
import time

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

from harness import (check, ctrl, find_counter, keys, parse_options, read_clipboard, run_starts,
                     same_profile, save_screenshot, wait_until)
import library_tables as tables
import long_job
from run_app_e2e import click, data_dir, library
from run_editing_e2e import wait_for_page
from run_long_editing_e2e import SELECT_ACROSS, find
from run_replace_kill_kinds_e2e import hand_over, open_project, shown_rows

TRANSCRIPT_ID = "2e4c6a80-9b1d-4f3e-a5c7-8d9e0f1a2b63"
COUNT = 80


def write_subtitles(path):
    def stamp(ms):
        return f"{ms // 3600000:02d}:{ms // 60000 % 60:02d}:{ms // 1000 % 60:02d},{ms % 1000:03d}"
    with open(path, "w", encoding="utf-8") as out:
        for i in range(COUNT):
            out.write(f"{i + 1}\n{stamp(i * 3000)} --> {stamp(i * 3000 + 2500)}\n"
                      f"Cue {i:02d} sings of the lantern road\n\n")


def write_document(path):
    with open(path, "w", encoding="utf-8") as out:
        # Paragraphs long enough that the import keeps each one a paragraph of its own.
        out.write("\n\n".join(f"Article {i:02d} sets the toll of the northern bridge"
                              + ", and the ferry's toll beside it" * 8 + "."
                              for i in range(COUNT)) + "\n")


def stored(context, job_id):
    """Each paragraph as the library holds it: text, times, speaker and its words' timings."""
    db = library(context)
    try:
        rows = tables.rows(db, "segments",
                           ["text", "start_seconds", "end_seconds", "speaker_key", "words_json"],
                           {"job_id": job_id}, "position")
    finally:
        db.close()
    return [(text, start, end, speaker,
             [(w["start"], w["end"]) for w in json.loads(words or "[]")])
            for text, start, end, speaker, words in rows]


def at_rest(context, job_id):
    """The library's paragraphs once the saves that follow a change (the words of a split's
    halves fitted again) have landed: two reads apart alike."""
    last = stored(context, job_id)
    while True:
        time.sleep(0.4)
        now = stored(context, job_id)
        if now == last:
            return now
        last = now


def texts(rows):
    return [row[0] for row in rows]


def settled(driver, context, job_id, expected, what):
    """The library holds `expected` texts, the window has heard back, and draws the same."""
    wait_until(driver, lambda _: texts(stored(context, job_id)) == expected,
               f"{what}: the library holds {texts(stored(context, job_id))[:12]!r}")
    wait_until(driver, lambda d: d.execute_script(
        "const t = document.getElementById('transcript-text');"
        "return !t.hasAttribute('aria-busy') && !document.querySelector('[data-unstored]');"),
        f"{what}: the window never heard back from the library")
    wait_until(driver, lambda d: all(expected[int(i)] == t for i, t in shown_rows(d).items()
                                     if t is not None),
               f"{what}: the window shows {shown_rows(driver)!r}")


def select(driver, first, start, last=None, end=None):
    driver.execute_script("document.getElementById('transcript-text').focus();")
    wait_until(driver, lambda d: d.execute_script(
        SELECT_ACROSS, first, start, first if last is None else last,
        start if end is None else end) is not False, f"no selection in paragraph {first}")


def alerts(driver):
    return [e.text for e in driver.find_elements(By.CSS_SELECTOR, "[role=alert]")
            if e.text and "Media file missing" not in e.text]


def edits(driver, context, job_id):
    """The edits, each settled before the next; the library's state after each."""
    now = texts(stored(context, job_id))
    states = [stored(context, job_id)]

    def step(what, expected, act):
        act()
        expected = expected() if callable(expected) else expected
        settled(driver, context, job_id, expected, what)
        states.append((what, at_rest(context, job_id)))
        return expected

    def typing(index, offset, typed):
        def act():
            select(driver, index, offset)
            keys(driver, typed)
        return act

    def over(first, start, last, end, typed):
        def act():
            select(driver, first, start, last, end)
            keys(driver, typed)
        return act

    now = step("typing before", [*now[:2], now[2][:4] + "ab" + now[2][4:], *now[3:]],
               typing(2, 4, "ab"))
    now = step("typing over three paragraphs",
               [*now[:4], now[4][:3] + "Z" + now[6][5:], *now[7:]], over(4, 3, 6, 5, "Z"))
    now = step("typing over ten paragraphs",
               [*now[:8], now[8][:6] + "W" + now[17][2:], *now[18:]], over(8, 6, 17, 2, "W"))
    now = step("a split", [*now[:20], now[20][:7], now[20][7:], *now[21:]],
               typing(20, 7, Keys.ENTER))
    now = step("a merge", [*now[:24], now[24] + " " + now[25], *now[26:]],
               typing(25, 0, Keys.BACKSPACE))

    def delete_across():
        select(driver, 28, 4, 30, 9)
        keys(driver, Keys.DELETE)
    now = step("a deletion across paragraphs", [*now[:28], now[28][:4] + now[30][9:], *now[31:]],
               delete_across)

    # Several lines copied from the transcript, pasted over a selection across paragraphs: the
    # pasted lines go in joined by spaces.
    copied_rows = now[40:43]
    clip = {}

    def paste():
        select(driver, 40, 0, 42, len(now[42]))
        ctrl(driver, "c")
        wait_until(driver, lambda _: clip.update(text=read_clipboard(context["env"]))
                   or all(row in clip["text"] for row in copied_rows),
                   f"Ctrl+C never copied the three lines: {clip.get('text')!r}")
        lines = [line for line in re.split(r"\r?\n", clip["text"]) if line.strip()]
        check(len(lines) >= 3, f"several lines are copied: {lines!r}")
        clip["pasted"] = " ".join(lines)
        select(driver, 33, 2, 35, 6)
        ctrl(driver, "v")

    def pasted():
        return [*now[:33], now[33][:2] + clip["pasted"] + now[35][6:], *now[36:]]
    now = step("a paste of several lines over a selection", pasted, paste)
    enter_across(driver, context, job_id, states)
    # Enter over a selection within a paragraph removes it and splits there; Shift+Enter does the
    # same.
    now = step("Enter over a selection within one paragraph",
               [*now[:44], now[44][:3], now[44][8:], *now[45:]], over(44, 3, 44, 8, Keys.ENTER))
    def shift_enter():
        select(driver, 48, 2, 48, 9)
        ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.ENTER).key_up(Keys.SHIFT) \
            .perform()
    now = step("Shift+Enter over a selection within one paragraph",
               [*now[:48], now[48][:2], now[48][9:], *now[49:]], shift_enter)
    now = step("typing after", [*now[:50], now[50][:3] + "yz" + now[50][3:], *now[51:]],
               typing(50, 3, "yz"))
    return states


def enter_across(driver, context, job_id, states):
    """Enter over a selection across three paragraphs: nothing changes, in the library or the
    window, the selection stays, and the Ctrl+Z after it undoes the step before; Ctrl+Y then
    brings that step back."""
    what = "Enter across three paragraphs does nothing, then Ctrl+Z undoes the step before"
    (_, rows), (_, earlier) = states[-1], states[-2]
    shown_before = alerts(driver)
    select(driver, 44, 3, 46, 5)
    selected = driver.execute_script("return window.getSelection().toString();")
    keys(driver, Keys.ENTER)
    # Time for a change wrongly made to reach the library.
    time.sleep(0.5)
    settled(driver, context, job_id, texts(rows), what)
    found = at_rest(context, job_id)
    check(found == rows, f"{what}: the paragraphs, their times, speakers and words stay as they "
          f"were{'' if found == rows else ': ' + repr(differing(found, rows))}")
    still = driver.execute_script("return window.getSelection().toString();")
    check(still == selected, f"{what}: the selection stays ({still[:40]!r})")
    check(alerts(driver) == shown_before, f"{what}: nothing is reported: {alerts(driver)!r}")
    history_key(driver, context, job_id, "z", earlier, what)
    history_key(driver, context, job_id, "y", rows, f"{what}; Ctrl+Y redoes it")


def history_key(driver, context, job_id, key, expected, what):
    """One Ctrl+Z or Ctrl+Y; the library and the window reach `expected` whole, times, speakers
    and words included."""
    shown_before = alerts(driver)
    ctrl(driver, key)
    settled(driver, context, job_id, texts(expected), what)
    found = at_rest(context, job_id)
    check(found == expected, f"{what} brings back the paragraphs with their times, speakers and "
          f"words{'' if found == expected else ': ' + repr(differing(found, expected))}")
    check(alerts(driver) == shown_before, f"{what} reports nothing: {alerts(driver)!r}")


def differing(found, expected):
    if len(found) != len(expected):
        return f"{len(found)} paragraphs, expected {len(expected)}"
    return [(i, a, b) for i, (a, b) in enumerate(zip(found, expected)) if a != b][:2]


def walk_history(driver, context, job_id, states):
    seeded, *done = states
    chain = [seeded] + [rows for _, rows in done]
    names = [what for what, _ in done]
    for rounds in ("undoing", "redoing", "undoing again"):
        order = range(len(done) - 1, -1, -1) if rounds != "redoing" else range(len(done))
        for k in order:
            expected = chain[k] if rounds != "redoing" else chain[k + 1]
            history_key(driver, context, job_id, "z" if rounds != "redoing" else "y", expected,
                        f"{rounds} {names[k]}")
        check(True, f"{rounds} every step, one key at a time, stored and shown")
    ctrl(driver, "z")
    time.sleep(0.5)
    check(stored(context, job_id) == seeded, "a Ctrl+Z with nothing left changes nothing")


def without_waiting(driver, context, job_id):
    """An edit and Ctrl+Z, Ctrl+Y, Ctrl+Z pressed at once, none of them waiting for the library:
    each key is taken in its turn, and the library and the window end where they began."""
    before = at_rest(context, job_id)
    shown_before = alerts(driver)
    for what, act in (("typing over three paragraphs", lambda: (select(driver, 12, 2, 14, 3),
                                                                 keys(driver, "K"))),
                      ("a split", lambda: (select(driver, 16, 5), keys(driver, Keys.ENTER))),
                      ("Enter over a selection within one paragraph",
                       lambda: (select(driver, 20, 2, 20, 6), keys(driver, Keys.ENTER))),
                      ("a merge", lambda: (select(driver, 18, 0), keys(driver, Keys.BACKSPACE)))):
        act()
        ActionChains(driver).key_down(Keys.CONTROL).send_keys("z").send_keys("y").send_keys("z") \
            .key_up(Keys.CONTROL).perform()
        settled(driver, context, job_id, texts(before), f"{what} undone, redone and undone at once")
        found = at_rest(context, job_id)
        check(found == before, f"{what} undone, redone and undone at once leaves the paragraphs "
              f"as they were{'' if found == before else ': ' + repr(differing(found, before))}")
        check(alerts(driver) == shown_before,
              f"{what} undone, redone and undone at once reports nothing: {alerts(driver)!r}")


def undo_from_the_find_bar(driver, context, job_id):
    """Replace All clicked, then Ctrl+Z and Ctrl+Y pressed as they come, the focus still on the
    button: the replacements are undone and done again, stored and shown."""
    before = at_rest(context, job_id)
    word = "the"
    count = sum(text.lower().count(word) for text in texts(before))
    ctrl(driver, "f")
    field = find(driver, word)
    wait_until(driver, lambda d: find_counter(d) == f"1 of {count}",
               f"the find bar never counted {count} matches: {find_counter(driver)!r}")
    replacement = driver.find_element(By.XPATH, "//input[@aria-label='Replacement text']")
    replacement.send_keys(Keys.CONTROL, "a")
    replacement.send_keys("THAT")
    click(driver, "//button[normalize-space()='Replace All']", "no Replace All")
    after = [re.sub("the", "THAT", t, flags=re.IGNORECASE) for t in texts(before)]
    settled(driver, context, job_id, after, "Replace All")
    ctrl(driver, "z")
    settled(driver, context, job_id, texts(before), "Ctrl+Z with the focus on Replace All")
    check(True, "Ctrl+Z pressed after Replace All undoes it, the focus still in the find bar")
    ctrl(driver, "y")
    settled(driver, context, job_id, after, "Ctrl+Y with the focus on Replace All")
    ctrl(driver, "z")
    settled(driver, context, job_id, texts(before), "Ctrl+Z again")
    check(True, "Ctrl+Y and Ctrl+Z again from the find bar, stored and shown")
    field.send_keys(Keys.ESCAPE)


def first_run(driver, context):
    wait_for_page(driver)
    kept = context["kept"]
    long_job.seed_job(os.path.join(data_dir(context), "library.sqlite3"), TRANSCRIPT_ID,
                      "Lantern road, with speakers", count=COUNT, seconds=COUNT * 2.4)
    driver.refresh()
    wait_for_page(driver)
    kept["jobs"] = {"document": hand_over(driver, context, kept["document"]),
                    "transcript": TRANSCRIPT_ID,
                    "subtitles": hand_over(driver, context, kept["subtitles"])}
    kept["final"] = {}
    for kind, job_id in kept["jobs"].items():
        count = len(stored(context, job_id))
        check(count == COUNT, f"the {kind} holds {COUNT} paragraphs ({count})")
        open_project(driver, job_id)
        states = edits(driver, context, job_id)
        walk_history(driver, context, job_id, states)
        without_waiting(driver, context, job_id)
        undo_from_the_find_bar(driver, context, job_id)
        # The edits again, left in place for the restart.
        keys(driver, Keys.ESCAPE)
        again = edits(driver, context, job_id)
        kept["final"][kind] = again[-1][1]
        check(True, f"the {kind}'s structural history holds through undo, redo and undo again")
        time.sleep(0.2)


def after_restart(driver, context):
    wait_for_page(driver)
    kept = context["kept"]
    for kind, job_id in kept["jobs"].items():
        check(stored(context, job_id) == kept["final"][kind],
              f"the {kind}'s edits are stored as they were last shown")
        open_project(driver, job_id)
        settled(driver, context, job_id, texts(kept["final"][kind]), f"the reopened {kind}")
        check(True, f"the reopened {kind} shows what the library holds")
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    stem = os.path.splitext(os.path.abspath(options.screenshot))[0]
    os.makedirs(os.path.dirname(stem), exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-undo-kinds-") as profile:
        files = os.path.join(profile, "files")
        os.makedirs(files)
        kept = {"subtitles": os.path.join(files, "Lantern song.srt"),
                "document": os.path.join(files, "Bridge tolls.txt")}
        write_subtitles(kept["subtitles"])
        write_document(kept["document"])
        prepare = same_profile(profile, {"kept": kept})
        return run_starts(options.binary, [
            ("e2e structural undo over kinds", f"{stem}_edits.png", first_run, prepare),
            ("e2e structural undo over kinds after the restart", options.screenshot,
             after_restart, prepare),
        ], options.deadline)


if __name__ == "__main__":
    sys.exit(main())
