#!/usr/bin/python3
"""Small screens and the dark scheme in the real window. On a 1366 x 768 screen the main window
opens inside the screen, and the whole library toolbar and the sidebar's Settings are on it; a
transcript with Chat open keeps a readable width beside the panel, and at the 960 x 600 minimum the
panel lies over the transcript instead of squeezing it, clear of the player. In the dark scheme a
switch that is off paints dimmer than one that is on, each with its thumb seen, and a confirmed
redaction paints a box that stands off the page. Every check measures laid-out boxes or painted
pixels; the screenshots go beside the test's own (see harness.py).

    /usr/bin/python3 run_small_screens_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import sys
import tempfile
import time

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import REPAINT_START, REPAINT_STOP, WAIT, check, parse_options, run, save_screenshot
import library_tables as tables
from run_app_e2e import click, data_dir
from run_editing_e2e import make_recording, open_job, seed_library, wait_for_page
from run_redaction_e2e import seed_document

SCREEN = (1366, 768)
SMALLEST = (960, 600)
MIN_TRANSCRIPT = 480
DOCUMENT = ("small-doc", "Interview notes", "notes.txt",
            "Mail bo.lind@example.org or call 555-123-4567 today.")
REDACTED = "bo.lind@example.org"

BOXES = """
const found = arguments[0];
const box = (el) => {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  const cx = r.left + r.width / 2, cy = r.top + r.height / 2;
  const at = document.elementFromPoint(cx, cy);
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width,
           height: r.height, uncovered: !!at && (at === el || el.contains(at)) };
};
const button = (scope, text) => [...scope.querySelectorAll("button")]
  .find((b) => b.textContent.trim().startsWith(text));
const all = {
  "Add files": button(document, "Add files"),
  "Library search": document.querySelector("input[aria-label='Library search']"),
  "Search transcript content":
    document.querySelector("input[aria-label='Search transcript content']")?.closest("label"),
  "Filters": button(document, "Filters"),
  "Settings": button(document.querySelector("aside"), "Settings"),
};
return { view: [innerWidth, innerHeight],
         boxes: Object.fromEntries(found.map((name) => [name, box(all[name])])) };
"""

# The transcript's column, the side column beside or over it, the chat's input and the player.
TRANSCRIPT_LAYOUT = """
const box = (el) => {
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width };
};
const side = document.querySelector("[data-side-column]");
const row = side && side.parentElement;
const paragraph = document.querySelector("[data-segment-id]");
const transcript = row && [...row.children].find((c) => c !== side && c.contains(paragraph));
const input = document.querySelector("[data-chat-panel] textarea");
const player = document.querySelector("button[aria-label='Play'], button[aria-label='Pause']");
const inputAt = input && (() => {
  const r = input.getBoundingClientRect();
  const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return !!at && (at === input || input.contains(at));
})();
return { mode: side && side.dataset.sideColumn, view: [innerWidth, innerHeight],
         row: box(row), side: box(side), transcript: box(transcript), paragraph: box(paragraph),
         input: box(input), inputUncovered: inputAt, player: box(player && player.parentElement) };
"""

# The colours of the screenshot's pixels at CSS points (the test display's scale is 1).
PIXELS = """
const [png, points, done] = arguments;
const image = new Image();
image.onload = () => {
  const canvas = document.createElement("canvas");
  canvas.width = image.width;
  canvas.height = image.height;
  const context = canvas.getContext("2d");
  context.drawImage(image, 0, 0);
  done(points.map(([x, y]) => [...context.getImageData(Math.round(x), Math.round(y), 1, 1).data]
    .slice(0, 3)));
};
image.onerror = () => done(null);
image.src = "data:image/png;base64," + png;
"""


def luminance(rgb):
    def channel(value):
        c = value / 255
        return c / 12.92 if c <= 0.04045 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def painted(driver, points):
    """What the window paints at each point, read back from a screenshot of it."""
    driver.execute_script(REPAINT_START)
    png = driver.get_screenshot_as_base64()
    driver.execute_script(REPAINT_STOP)
    colours = driver.execute_async_script(PIXELS, png, points)
    check(colours is not None and len(colours) == len(points), "the screenshot could be read back")
    return colours


def set_scheme(driver, dark):
    driver.execute_script("document.documentElement.classList.toggle('dark', arguments[0])", dark)
    time.sleep(0.3)  # the switches' colour transition


def check_window_fits(driver):
    window = driver.get_window_rect()
    check(window["x"] >= 0 and window["y"] >= 0 and window["x"] + window["width"] <= SCREEN[0]
          and window["y"] + window["height"] <= SCREEN[1],
          f"the window opens inside the {SCREEN[0]} x {SCREEN[1]} screen ({window})")
    return window


def check_toolbar_on_screen(driver, context, window):
    names = ["Add files", "Library search", "Search transcript content", "Filters", "Settings"]
    seen = WebDriverWait(driver, WAIT).until(
        lambda d: (lambda r: r if all(r["boxes"].values()) else None)(
            d.execute_script(BOXES, names)),
        "the library toolbar never drew")
    width, height = seen["view"]
    check(window["x"] + width <= SCREEN[0] and window["y"] + height <= SCREEN[1],
          f"the page inside the window is on the screen ({width} x {height})")
    for name, box in seen["boxes"].items():
        check(box["width"] > 0 and box["left"] >= 0 and box["top"] >= 0
              and box["right"] <= width and box["bottom"] <= height and box["uncovered"],
              f"{name} is whole and uncovered on screen ({box})")
    save_screenshot(driver, os.path.join(os.path.dirname(context["screenshot"]),
                                         "small_screen_library.png"))


def transcript_layout(driver, mode):
    return WebDriverWait(driver, WAIT).until(
        lambda d: (lambda r: r if r["mode"] == mode and r["transcript"] and r["input"]
                   and r["player"] else None)(d.execute_script(TRANSCRIPT_LAYOUT)),
        f"the side column never lay {mode} the transcript: "
        f"{driver.execute_script(TRANSCRIPT_LAYOUT)}")


def check_chat_beside(driver, context):
    open_job(driver, context)
    click(driver, "//header//button[normalize-space()='Chat']", "the transcript had no Chat button")
    layout = transcript_layout(driver, "beside")
    check(layout["transcript"]["width"] >= MIN_TRANSCRIPT
          and layout["transcript"]["right"] <= layout["side"]["left"] + 1,
          f"on a {SCREEN[0]} px screen Chat sits beside a transcript of "
          f"{layout['transcript']['width']:.0f} px")
    save_screenshot(driver, os.path.join(os.path.dirname(context["screenshot"]),
                                         "small_screen_chat_beside.png"))


def check_chat_over_at_minimum(driver, context):
    driver.set_window_rect(width=SMALLEST[0], height=SMALLEST[1])
    WebDriverWait(driver, WAIT).until(
        lambda d: d.execute_script("return [innerWidth, innerHeight]") == list(SMALLEST),
        f"the window never took the {SMALLEST[0]} x {SMALLEST[1]} minimum")
    layout = transcript_layout(driver, "overlay")
    transcript, side, row = layout["transcript"], layout["side"], layout["row"]
    check(transcript["width"] >= MIN_TRANSCRIPT and abs(transcript["width"] - row["width"]) <= 1,
          f"at the minimum the transcript keeps the row's {row['width']:.0f} px "
          f"({transcript['width']:.0f} px) with Chat open")
    check(layout["paragraph"]["width"] >= MIN_TRANSCRIPT - 64,
          f"its paragraphs wrap to that width ({layout['paragraph']['width']:.0f} px)")
    check(side["left"] >= row["left"] - 1 and side["right"] <= row["right"] + 1,
          f"the chat panel lies inside the row, over the transcript ({side})")
    check(layout["input"]["bottom"] <= layout["player"]["top"] + 1 and layout["inputUncovered"],
          f"the chat's input ends above the player and is not covered "
          f"({layout['input']['bottom']:.0f} <= {layout['player']['top']:.0f})")
    save_screenshot(driver, os.path.join(os.path.dirname(context["screenshot"]),
                                         "small_screen_chat_over.png"))
    driver.set_window_rect(width=1280, height=720)


def switch_samples(driver):
    """For each switch shown, checked or not: a point on its track clear of the thumb, and the
    thumb's centre."""
    return driver.execute_script("""
      return [...document.querySelectorAll("button[role=switch]")].filter((s) => {
        const r = s.getBoundingClientRect();
        return r.width > 0 && r.top >= 0 && r.bottom <= innerHeight;
      }).map((s) => {
        const r = s.getBoundingClientRect(), t = s.firstElementChild.getBoundingClientRect();
        const on = s.getAttribute("aria-checked") === "true";
        const cy = r.top + r.height / 2;
        return { on, track: [on ? r.left + 4 : r.right - 4, cy],
                 thumb: [t.left + t.width / 2, t.top + t.height / 2],
                 page: [r.left - 6, cy] };
      });""")


def painted_switch(driver, dark):
    """The first switch shown, as painted in one scheme: whether it is on, and the colours of its
    track, its thumb and the page beside it."""
    set_scheme(driver, dark)
    [sample, *_] = switch_samples(driver)
    points = [sample["track"], sample["thumb"], sample["page"]]
    # Read again until two reads agree: the colours change with a transition.
    before, now = None, painted(driver, points)
    while now != before:
        time.sleep(0.3)
        before, now = now, painted(driver, points)
    track, thumb, page = now
    return {"on": sample["on"], "track": track, "thumb": thumb, "page": page}


def check_switches(driver, context):
    click(driver, "//aside//button[normalize-space()='Settings']", "no Settings button")
    click(driver, "//nav[@aria-label='Settings categories']//button[normalize-space()='Editor']",
          "Settings has no Editor category")
    WebDriverWait(driver, WAIT).until(lambda d: switch_samples(d),
                                      "the Editor settings showed no switch")
    folder = os.path.dirname(context["screenshot"])
    seen = {}
    for turn in range(2):
        if turn:
            was = switch_samples(driver)[0]["on"]
            click(driver, "//button[@role='switch']", "no switch to turn")
            WebDriverWait(driver, WAIT).until(lambda d: switch_samples(d)[0]["on"] != was,
                                              "the switch never turned")
        for dark in (False, True):
            switch = painted_switch(driver, dark)
            state = "on" if switch["on"] else "off"
            scheme = "dark" if dark else "light"
            seen[(state, scheme)] = switch
            # The light scheme's white thumb on the pale track is set apart by its shadow.
            check(not dark or contrast(switch["thumb"], switch["track"]) >= 1.5,
                  f"{scheme}: the thumb of a switch that is {state} shows on its track "
                  f"({switch['thumb']} on {switch['track']})")
            save_screenshot(driver, os.path.join(folder, f"switch_{state}_{scheme}.png"))
    for scheme in ("light", "dark"):
        on, off = seen[("on", scheme)]["track"], seen[("off", scheme)]["track"]
        check(contrast(on, off) >= 2, f"{scheme}: on and off are told apart ({on} and {off})")
    on, off = seen[("on", "dark")], seen[("off", "dark")]
    check(luminance(on["track"]) > luminance(off["track"]),
          f"dark: a switch that is off paints dimmer than one that is on "
          f"({off['track']} and {on['track']})")
    check(contrast(off["track"], off["page"]) >= 1.5,
          f"dark: the off track still shows on the page ({off['track']} on {off['page']})")
    set_scheme(driver, False)


def seed_redacted_document(context):
    job_id, name, file, text = DOCUMENT
    path = os.path.join(context["root"], file)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text + "\n")
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    with library:
        seed_document(library, job_id, name, path, int(time.time() * 1000) - 50, "document",
                      "text/plain", text)
        [(segment,)] = tables.rows(library, "segments", ["id"], {"job_id": job_id})
        start = text.index(REDACTED)
        tables.insert(library, "redactions", job_id=job_id, segment_id=segment, start_char=start,
                      end_char=start + len(REDACTED), start_ms=0, end_ms=2000,
                      entity_type="EMAIL", user_confirmed=1)
    library.close()


def check_redaction_marker(driver, context):
    click(driver, "//button[normalize-space()='Library']", "the transcript had no way back")
    click(driver, f"//tr[@data-job-id='{DOCUMENT[0]}']//td[5]", "the document was not listed")
    marker = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR,
                                  "[data-testid=document-preview] .transcript-redacted-confirmed"),
        "the preview never showed the confirmed redaction")[0]
    set_scheme(driver, True)
    points = driver.execute_script("""
      const m = arguments[0].getBoundingClientRect();
      const p = document.querySelector("[data-testid=document-preview]").getBoundingClientRect();
      const cy = m.top + m.height / 2;
      return [[m.left + m.width * 0.25, cy], [m.left + m.width * 0.5, cy],
              [m.left + m.width * 0.75, cy], [p.left + 4, p.bottom - 4]];""", marker)
    *inside, page = painted(driver, points)
    check(all(contrast(c, page) >= 3 for c in inside),
          f"dark: the confirmed redaction paints a box that stands off the page ({inside} on {page})")
    check(max(contrast(a, b) for a in inside for b in inside) < 1.2,
          f"dark: the box is one solid colour, no text shows through ({inside})")
    save_screenshot(driver, os.path.join(os.path.dirname(context["screenshot"]),
                                         "redaction_dark.png"))
    set_scheme(driver, False)


# Each Tab stop's look while it has the focus and after: a ring (outline or box shadow), a border
# or a background that changes is a visible focus indicator.
FOCUS_LOOK = """
const el = document.activeElement;
if (!el || el === document.body) return null;
window.__stops = window.__stops || [];
if (window.__stops[0] === el) return { again: true };
window.__stops.push(el);
return { name: el.getAttribute("aria-label") || el.textContent.trim().slice(0, 40) || el.tagName,
         look: window.__look(el) };
"""
# An outline counts only when it is drawn: its colour changes on focus even with no style.
LOOK = """
window.__look = (el) => {
  const s = getComputedStyle(el);
  const outline = s.outlineStyle !== "none" && parseFloat(s.outlineWidth) > 0
    && !/rgba\\([^)]*, 0\\)|transparent/.test(s.outlineColor)
    ? [s.outlineStyle, s.outlineWidth, s.outlineColor].join(" ") : "none";
  return [s.boxShadow, s.borderColor, s.backgroundColor, outline].join("|");
};
"""
UNFOCUSED_LOOKS = """
document.activeElement?.blur();
return (window.__stops || []).map((el) => window.__look(el));
"""
TAB_STOPS = 80


def check_focus_rings(driver, dark):
    """Tabs through the library from the top of the page; every stop must look focused."""
    set_scheme(driver, dark)
    driver.execute_script(LOOK + "window.__stops = []; document.activeElement?.blur();"
                          "document.body.focus();")
    stops = []
    for _ in range(TAB_STOPS):
        ActionChains(driver).send_keys(Keys.TAB).perform()
        time.sleep(0.2)  # colour transitions
        look = driver.execute_script(FOCUS_LOOK)
        if look is None:
            continue
        if look.get("again"):
            break
        stops.append(look)
    time.sleep(0.3)
    unfocused = driver.execute_script(UNFOCUSED_LOOKS)
    check(len(stops) >= 10 and len(stops) == len(unfocused), f"Tab reached {len(stops)} stops")
    unseen = [stop["name"] for stop, rest in zip(stops, unfocused) if stop["look"] == rest]
    scheme = "dark" if dark else "light"
    check(not unseen, f"in the {scheme} scheme every one of {len(stops)} Tab stops shows that it "
          f"has the focus; these do not: {unseen}")


LONG = ("long-recording", "Three-hour hearing", 10_798.4, "2:59:58")


def seed_long_recording(context):
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    with library:
        tables.insert(library, "jobs", id=LONG[0], name=LONG[1], original_path=context["recording"],
                      duration_seconds=LONG[2], language="en", diarization_enabled=0,
                      max_speakers=0, model_id="small", status="done", created_at=now - 1000,
                      updated_at=now, finished_at=now)
    library.close()


def check_long_duration(driver):
    """A recording of an hour or more reads h:mm:ss in the library."""
    cells = lambda d: [td.text for td in d.find_elements(  # noqa: E731
        By.CSS_SELECTOR, f"tr[data-job-id='{LONG[0]}'] td")]
    try:
        WebDriverWait(driver, WAIT).until(lambda d: LONG[3] in cells(d))
    except TimeoutException:
        raise AssertionError(f"the three-hour row reads {cells(driver)!r}, not {LONG[3]}") from None


def check_library_focus(driver):
    click(driver, "//button[normalize-space()='Back']", "Settings has no way back")
    click(driver, "//header//button[normalize-space()='Library']", "the project had no way back")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "tr[data-job-id] button[role='checkbox']"),
        "the library shows no row with its checkbox")
    check_long_duration(driver)
    for dark in (False, True):
        check_focus_rings(driver, dark)
    set_scheme(driver, False)


def run_small_screens(driver, context):
    window = check_window_fits(driver)
    wait_for_page(driver)
    check_toolbar_on_screen(driver, context, window)
    seed_library(context)
    seed_redacted_document(context)
    seed_long_recording(context)
    driver.refresh()
    wait_for_page(driver)
    check_chat_beside(driver, context)
    check_chat_over_at_minimum(driver, context)
    check_redaction_marker(driver, context)
    check_switches(driver, context)
    check_library_focus(driver)
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-small-") as folder:
        recording = make_recording(folder)
        return run("e2e small screens", options.binary, options.screenshot, run_small_screens,
                   prepare=lambda env: {"recording": recording}, deadline=options.deadline,
                   screen=f"{SCREEN[0]}x{SCREEN[1]}")


if __name__ == "__main__":
    sys.exit(main())
