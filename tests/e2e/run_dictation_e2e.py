#!/usr/bin/python3
"""Dictation in the whole Tolvanmere application under Xvfb. Settings › Dictation sets
push-to-talk with auto-paste, and the backend takes it. A small text window of the test's own
(dictation_target) holds the keyboard focus and the clipboard's earlier content, and presses
Ctrl+Shift+Space through XTest as a user's keyboard would: while the shortcut is held, espeak-ng
speech plays into the microphone of the test's own PulseAudio server; the dictation widget shows
listening and then transcribing; the synthetic speech model's words appear in the test's window,
and the clipboard holds its earlier content again. A second dictation cancelled with Esc types
nothing.

    /usr/bin/python3 run_dictation_e2e.py --binary build/bin/tolvanmere \
        --target build/bin/dictation_target --screenshot out.png
"""
import os
import re
import subprocess
import sys
import time

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select, WebDriverWait

from harness import WAIT, check, invoke, parse_options, run, save_screenshot, wait_for_app_page
from run_app_e2e import click, close_tour
from run_meeting_e2e import prepare_listening, speech
from run_settings_e2e import open_category

EARLIER = "what was copied before"
# What the synthetic speech model answers to speech: "Hi there." once for each stretch of it.
SAID = re.compile(r"Hi there\.( Hi there\.)*")
CHORD = ("Control_L", "Shift_L", "space")

# Keeps every text the widget's card shows, in order, as the page changes.
WATCH_WIDGET = """
window.__seen = [];
const note = () => {
  const text = document.body.innerText.trim();
  if (window.__seen[window.__seen.length - 1] !== text) window.__seen.push(text);
};
new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true });
note();
"""


class Target:
    """The test's own window in front: one command a line in, one answer a line out."""

    def __init__(self, binary, env):
        self.proc = subprocess.Popen([binary, "--clipboard", EARLIER], env=env, text=True,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     start_new_session=True)

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer:
            raise RuntimeError(f"the test's window ended on {line!r}")
        return answer.rstrip("\n")

    def focus(self):
        check(self.ask("focus") == "focused", "the test's window has the keyboard focus")

    def wait_for(self, what, expected, message):
        """Asks until the answer is `expected` (a text, or a pattern it matches whole)."""
        matches = (lambda text: text == expected) if isinstance(expected, str) \
            else expected.fullmatch
        end = time.monotonic() + WAIT
        while not matches(answer := self.ask(what)):
            if time.monotonic() > end:
                raise AssertionError(f"{message}: {what} is {answer!r}")
            time.sleep(0.1)
        return answer

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def prepare(env, binary):
    root = prepare_listening(env, binary)
    # A microphone in a room always hears a little noise; dictation takes pure digital silence
    # for a dead microphone.
    room = os.path.join(root, "room.wav")
    subprocess.run(["sox", "-n", "-r", "16000", "-c", "1", "-b", "16", room, "synth", "180",
                    "whitenoise", "vol", "0.002"], check=True)
    return {"room": room,
            "speech": speech(root, "dictated", "en+m3", "Please note that the meeting moves to "
                             "Thursday afternoon.")}


def choose(driver, label, option):
    Select(driver.find_element(By.XPATH, f"//select[@aria-label='{label}']")
           ).select_by_visible_text(option)


def choose_settings(driver):
    """Push-to-talk with auto-paste, chosen in Settings › Dictation, reaches the backend."""
    click(driver, "//button[normalize-space()='Settings']", "no Settings button")
    open_category(driver, "Dictation")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//*[normalize-space()='Press Ctrl+Shift+Space to "
                                  "dictate anywhere.']"), "the section never named the shortcut")
    choose(driver, "Mode", "Push-to-talk")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//*[normalize-space()='Hold the shortcut while you "
                                  "talk.']"), "push-to-talk never showed its hint")
    check(not driver.find_elements(By.XPATH, "//input[@aria-label='Silence threshold']"),
          "push-to-talk hides the silence threshold")
    choose(driver, "Delivery", "Auto-paste")
    expected = {"mode": "push_to_talk", "silence_to_end_ms": 1500, "paste_mode": "auto_paste",
                "trigger": "shortcut"}
    WebDriverWait(driver, WAIT).until(
        lambda d: invoke(d, "get_dictation_config") == {"ok": True, "value": expected},
        "the backend never took the dictation settings")
    check(True, "the settings' mode and delivery reach the backend's dictation configuration")
    status = invoke(driver, "get_dictation_hotkey_status")["value"]
    check(status == {"registered": True, "shortcut_label": "Ctrl+Shift+Space", "error": None},
          f"the shortcut is grabbed on the X server: {status!r}")


def widget_handle(driver):
    """The dictation widget's window, among the windows the driver can switch to."""
    main = driver.current_window_handle

    def found(d):
        for handle in d.window_handles:
            if handle == main:
                continue
            d.switch_to.window(handle)
            if "view=dictation-widget" in d.current_url:
                return handle
        d.switch_to.window(main)
        return None

    return main, WebDriverWait(driver, WAIT).until(found, "the widget's window was never offered")


def seen(driver):
    return driver.execute_script("return window.__seen;")


def wait_seen(driver, text, message):
    WebDriverWait(driver, WAIT).until(lambda d: any(text in s for s in seen(d)), message)


def dictate(driver, target, context):
    """Holds the shortcut while speech plays into the microphone, then lets it go."""
    check(target.ask("down " + " ".join(CHORD)) == "ok", "the shortcut is pressed")
    wait_seen(driver, "Listening…", "the widget never showed that it listens")
    stem, suffix = os.path.splitext(context["screenshot"])
    save_screenshot(driver, f"{stem}_widget{suffix}")
    player = subprocess.run(["paplay", "--device=micfeed", context["speech"]], env=context["env"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT)
    check(player.returncode == 0, "speech played into the microphone")
    check(target.ask("up " + " ".join(reversed(CHORD))) == "ok", "the shortcut is let go")


def run_checks(driver, context, target_binary):
    wait_for_app_page(driver)
    close_tour(driver)
    choose_settings(driver)
    main, widget = widget_handle(driver)
    driver.execute_script(WATCH_WIDGET)

    room = subprocess.Popen(["paplay", "--device=micfeed", context["room"]], env=context["env"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    target = Target(target_binary, context["env"])
    try:
        target.focus()
        target.wait_for("clipboard", EARLIER, "the test's window never owned the clipboard")
        dictate(driver, target, context)
        wait_seen(driver, "Thinking…", "the widget never showed the transcription")
        typed = target.wait_for("text", SAID, "the dictated words never reached the test's window")
        check(True, f"the dictated words are typed into the window in front: {typed!r}")
        target.wait_for("clipboard", EARLIER, "the clipboard never got its earlier content back")
        check(True, "the clipboard holds its earlier content again")
        WebDriverWait(driver, WAIT).until(lambda d: seen(d)[-1] == "",
                                          "the widget never hid after the paste")
        shown = seen(driver)
        listening = next(i for i, s in enumerate(shown) if "Listening…" in s)
        thinking = next(i for i, s in enumerate(shown) if "Thinking…" in s)
        check(listening < thinking,
              f"the widget shows listening, then transcribing, then hides: {shown!r}")

        # A second dictation in tap mode, cancelled with Esc once it listens.
        driver.switch_to.window(main)
        choose(driver, "Mode", "Tap to toggle")
        WebDriverWait(driver, WAIT).until(
            lambda d: invoke(d, "get_dictation_config")["value"]["mode"] == "tap",
            "the backend never took tap mode")
        driver.switch_to.window(widget)
        driver.execute_script("window.__seen = [];")
        target.focus()
        check(target.ask("down " + " ".join(CHORD)) == "ok"
              and target.ask("up " + " ".join(reversed(CHORD))) == "ok",
              "the shortcut is tapped")
        wait_seen(driver, "Listening…", "the second dictation never listened")
        check(target.ask("down Escape") == "ok" and target.ask("up Escape") == "ok",
              "Esc is pressed")
        WebDriverWait(driver, WAIT).until(lambda d: seen(d)[-1] == "",
                                          "Esc never hid the widget")
        # Hidden straight from listening: not by an error such as the end of a silent session.
        shown = seen(driver)
        check(shown[-2].startswith("Listening…"), f"Esc hides the listening widget: {shown!r}")
        driver.switch_to.window(main)
        WebDriverWait(driver, WAIT).until(
            lambda d: (invoke(d, "dictation_snapshot").get("value") or {}).get("phase")
            == "aborted", "Esc never ended the dictation")
        time.sleep(2.0)  # long enough for a transcription that should not come
        driver.switch_to.window(widget)
        check(seen(driver) == shown, f"a cancelled dictation shows nothing more: {seen(driver)!r}")
        check(target.ask("text") == typed and target.ask("clipboard") == EARLIER,
              "Esc types nothing and leaves the clipboard alone")
    finally:
        target.close()
        room.kill()
        room.wait()
    driver.switch_to.window(main)
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__, "--target")
    target = os.path.abspath(options.target)
    return run("e2e dictation", options.binary, options.screenshot,
               lambda driver, context: run_checks(driver, context, target),
               prepare=lambda env: prepare(env, options.binary), deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
