#!/usr/bin/python3
"""The desktop's large text in the real window: on a 1280 x 720 screen with GDK_DPI_SCALE=1.5,
a project's toolbar keeps every button whole, uncovered and inside the window (it wraps onto a
second row instead of running out at the right), and the page does not scroll sideways. Every
check measures laid-out boxes; the screenshot goes beside the test's own (see harness.py).

    /usr/bin/python3 run_large_text_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import os
import sys
import tempfile

from selenium.common.exceptions import TimeoutException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import WAIT, check, parse_options, run, save_screenshot
from run_editing_e2e import JOB_ID, make_recording, seed_library

SCREEN = (1280, 720)

# Each button of the project's toolbar, as laid out and as seen at its centre.
TOOLBAR = """
const header = [...document.querySelectorAll("header")].find((h) =>
  [...h.querySelectorAll("button")].some((b) => b.textContent.trim() === "Library"));
if (!header) return null;
const boxes = [...header.querySelectorAll("button")].filter((b) => b.offsetParent !== null)
  .map((b) => {
    const r = b.getBoundingClientRect();
    const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return { name: b.getAttribute("aria-label") || b.textContent.trim(), left: r.left,
             right: r.right, top: r.top, bottom: r.bottom,
             whole: b.scrollWidth <= b.clientWidth + 1,
             uncovered: !!at && (at === b || b.contains(at)) };
  });
const page = document.scrollingElement;
return { view: [innerWidth, innerHeight], fontSize: getComputedStyle(header).fontSize,
         pageWide: page.scrollWidth, headerWide: header.scrollWidth, header: header.clientWidth,
         buttons: boxes };
"""


def check_toolbar(driver, context):
    driver.set_window_rect(x=0, y=0, width=SCREEN[0], height=SCREEN[1])
    stem, suffix = os.path.splitext(context["screenshot"])
    save_screenshot(driver, f"{stem}_library{suffix}")
    open_project(driver)
    try:
        seen = WebDriverWait(driver, WAIT).until(
            lambda d: (lambda r: r if r and len(r["buttons"]) >= 6 else None)(
                d.execute_script(TOOLBAR)))
    except TimeoutException:
        raise AssertionError("the project's toolbar never drew: "
                             f"{driver.execute_script(TOOLBAR)!r}") from None
    width, height = seen["view"]
    names = [button["name"] for button in seen["buttons"]]
    check("Project settings" in names, f"the toolbar holds the project settings: {names}")
    for button in seen["buttons"]:
        check(button["left"] >= 0 and button["right"] <= width + 0.5 and button["top"] >= 0
              and button["bottom"] <= height and button["whole"] and button["uncovered"],
              f"with large text {button['name']!r} is whole, uncovered and inside the "
              f"{width} px window ({button})")
    check(seen["pageWide"] <= width + 1 and seen["headerWide"] <= seen["header"] + 1,
          f"nothing runs out of the window at the right: {seen!r}")
    save_screenshot(driver, context["screenshot"])


def close_tour(driver):
    """Closes the first-run tour with Esc. The pointer is not used: under GDK_DPI_SCALE the
    driver's clicks do not land where the page lays its elements out, while the page's own
    measures (and so every check here) stay true."""
    tour = "//*[@role='dialog'][@data-onboarding-step]"
    WebDriverWait(driver, WAIT).until(lambda d: d.find_elements(By.XPATH, tour),
                                      "the first-run tour never opened")
    ActionChains(driver).send_keys(Keys.ESCAPE).perform()
    WebDriverWait(driver, WAIT).until(lambda d: not d.find_elements(By.XPATH, tour),
                                      "Esc never closed the first-run tour")


def open_project(driver):
    cell = f"tr[data-job-id='{JOB_ID}'][data-status=done] td:nth-child(2)"
    WebDriverWait(driver, WAIT).until(lambda d: d.find_elements(By.CSS_SELECTOR, cell),
                                      "the library never listed the finished job")
    driver.execute_script("arguments[0].click();", driver.find_element(By.CSS_SELECTOR, cell))
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, "[data-segment-id]"),
        "the project never opened")


def run_large_text(driver, context):
    close_tour(driver)
    seed_library(context)
    driver.refresh()
    check_toolbar(driver, context)


def main():
    options = parse_options(__doc__)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-large-text-") as folder:
        recording = make_recording(folder)

        def prepare(env):
            env["GDK_DPI_SCALE"] = "1.5"
            return {"recording": recording}

        return run("e2e large text", options.binary, options.screenshot, run_large_text,
                   prepare=prepare, deadline=options.deadline,
                   screen=f"{SCREEN[0]}x{SCREEN[1]}")


if __name__ == "__main__":
    sys.exit(main())
