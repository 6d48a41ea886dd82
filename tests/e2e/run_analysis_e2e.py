#!/usr/bin/python3
"""AI suggestions, summary and translation in the real Tolvanmere window: with no language model
each says how to set one up; with a stand-in OpenAI-compatible server on loopback the suggestions
panel asks for consent, shows a correction and a speaker name and accepts both into the library,
the summary panel renders the model's Markdown without its raw HTML or script link, and a German
translation opens in the editor, is corrected in place (a segment without a translation gets one
by editing it), is read back after a reload and deleted again.

    /usr/bin/python3 run_analysis_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import http.server
import json
import sys
import threading
import time

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import WAIT, check, invoke, keys, parse_options, run, save_screenshot, wait_until
import library_tables as tables
from run_app_e2e import click, job_rows, library
from run_editing_e2e import press_at, shown_paragraphs, wait_for_page

JOB_ID = "6c1e0f9a-2b7d-4e31-9a55-0d8f3b2c7e41"
SEGMENTS = (
    ("SPEAKER_00", "Hi, I'm Ada. The katte sat on the mat."),
    ("SPEAKER_01", "Thanks Ada, the budget is approved."),
)
NO_MODEL = "No language model is set up. Choose one in Settings → Built-in AI."
SUMMARY = "The **budget** was approved. <script>window.__pwned = 1</script> [see](javascript:alert(1))"


class StandIn(http.server.BaseHTTPRequestHandler):
    """Chat completions of an OpenAI-compatible server, answering by the task the prompt sets."""

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        system, user = body["messages"][0]["content"], body["messages"][1]["content"]
        if system.startswith("You are a careful transcript reviewer"):
            first = int(user.split("\n\n", 1)[1].split(" ", 1)[0])
            content = json.dumps({
                "corrections": [{"original": "katte", "correction": "cat",
                                 "example_segment_id": first,
                                 "example_excerpt": "The katte sat", "confidence": 0.9}],
                "speaker_labels": [{"speaker_key": "SPEAKER_00", "proposed_name": "Ada",
                                    "evidence_segment_id": first,
                                    "evidence_excerpt": "I'm Ada", "confidence": 0.95}]})
        elif system.startswith("You are a professional translator"):
            content = "Translation: DE " + user.strip("`")
        else:
            content = SUMMARY
        reply = {"choices": [{"index": 0, "finish_reason": "stop",
                              "message": {"role": "assistant", "content": content}}]}
        self.send(200, json.dumps(reply))

    def send(self, status, text):
        data = text.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *_args):
        pass


def seed(context):
    db = library(context)
    now = int(time.time() * 1000)
    with db:
        tables.insert(db, "jobs", id=JOB_ID, name="Budget call",
                      original_path="/nowhere/budget.wav", language="en", diarization_enabled=1,
                      max_speakers=0, status="done", created_at=now, updated_at=now,
                      finished_at=now)
        tables.insert_rows(db, "speakers", ["job_id", "speaker_key", "display_name"],
                           [(JOB_ID, "SPEAKER_00", "SPEAKER_00"),
                            (JOB_ID, "SPEAKER_01", "SPEAKER_01")])
        tables.insert_rows(
            db, "segments",
            ["job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text",
             "words_json"],
            [(JOB_ID, i, i * 3.0, i * 3.0 + 3, key, text, "[]")
             for i, (key, text) in enumerate(SEGMENTS)])
    db.close()


def literal(text):
    """`text` as an XPath string literal (the texts here hold no double quote)."""
    return f'"{text}"'


def visible(driver, xpath):
    return [e for e in driver.find_elements(By.XPATH, xpath) if e.is_displayed()]


def text_shown(driver, text):
    return bool(visible(driver, f"//*[normalize-space()={literal(text)}]"))


def click_fresh(driver, xpath, message):
    """A click on an element that the page may draw anew meanwhile."""
    for _ in range(5):
        try:
            return click(driver, xpath, message)
        except StaleElementReferenceException:
            time.sleep(0.2)
    raise AssertionError(message)


def open_job(driver):
    click(driver, f"//tr[@data-job-id='{JOB_ID}']/td[5]", "the library never listed the job")
    wait_until(driver, lambda d: visible(d, "//button[normalize-space()='Actions']"),
               "the project page never showed its Actions menu")


def action(driver, *items):
    """Opens the Actions menu and walks its entries (submenus open on click)."""
    click(driver, "//button[normalize-space()='Actions']", "no Actions menu")
    for item in items:
        entry = WebDriverWait(driver, WAIT).until(
            lambda d: next(iter(visible(
                d, f"//*[@role='menuitem' and starts-with(normalize-space(), {literal(item)})]")),
                None),
            f"the Actions menu has no {item!r}")
        if entry.get_attribute("aria-haspopup") == "menu":
            # A submenu opens as a keyboard user opens it.
            ActionChains(driver).move_to_element(entry).perform()
            entry.send_keys(Keys.ARROW_RIGHT)
        else:
            entry.click()


def check_without_model(driver):
    action(driver, "AI suggestions")
    wait_until(driver, lambda d: visible(d, f"//aside[@aria-label='AI suggestions']//*[normalize-space()={literal(NO_MODEL)}]"),
               "the suggestions panel never said how to set up a model")
    check(True, "without a model the suggestions panel says how to set one up")
    action(driver, "Summarize")
    wait_until(driver, lambda d: visible(d, f"//*[@data-summary-panel]//*[normalize-space()={literal(NO_MODEL)}]"),
               "the summary panel never said how to set up a model")
    check(True, "without a model the summary panel says how to set one up")
    click(driver, "//*[@data-ai-notice]//button[normalize-space()='Dismiss']", "no notice to dismiss")
    action(driver, "Language", "Translate to", "Deutsch")
    wait_until(driver, lambda d: visible(d, f"//*[@data-ai-notice]//*[normalize-space()={literal(NO_MODEL)}]"),
               "translating never said how to set up a model")
    check(True, "without a model translating says how to set one up")


def use_stand_in(driver, context):
    base = f"http://127.0.0.1:{context['server'].server_port}/v1"
    reply = invoke(driver, "set_llm_settings", {"request": {"config": {
        "kind": "openai_compatible", "base_url": base, "model": "e2e-model", "api_key_ref": None}}})
    check(reply["ok"], f"the stand-in server is chosen: {reply!r}")
    driver.refresh()
    wait_for_page(driver)
    open_job(driver)


def check_suggestions(driver, context):
    action(driver, "AI suggestions")
    click(driver, "//aside[@aria-label='AI suggestions']//button[normalize-space()='Run']", "no Run")
    click(driver, "//button[normalize-space()='Continue']", "no consent dialog for a cloud provider")
    field = "//input[@aria-label='Replace \"katte\" with']"
    wait_until(driver, lambda d: visible(d, field), "the correction never showed")
    check(driver.find_element(By.XPATH, field).get_attribute("value") == "cat",
          "the proposed correction fills the field")
    wait_until(driver, lambda d: visible(d, "//*[@data-speaker-suggestion='SPEAKER_00']"),
               "the speaker name never showed")
    # The speaker first: a corrected segment hides the suggestions that cite its older text.
    click_fresh(driver, "//*[@data-speaker-suggestion='SPEAKER_00']//button[@title='Rename this speaker']",
          "no speaker accept")
    wait_until(driver, lambda _: job_rows(context, "speakers", ["display_name"],
                                          {"job_id": JOB_ID, "speaker_key": "SPEAKER_00"})
               == [("Ada",)],
               "the speaker name never reached the library")
    click_fresh(driver, "//*[@data-correction='katte']//button[@title='Replace every occurrence in the transcript']", "no accept")
    wait_until(driver, lambda _: job_rows(context, "segments", ["text"], {"job_id": JOB_ID},
                                          "position")[0][0]
               == "Hi, I'm Ada. The cat sat on the mat.", "the correction never reached the library")
    wait_until(driver, lambda d: text_shown(d, "No suggestions."), "the accepted suggestions stayed")
    check(True, "a correction and a speaker name are accepted from the suggestions panel")


def check_summary(driver, context):
    action(driver, "Summarize")
    panel = "//*[@data-summary-panel]"
    wait_until(driver, lambda d: visible(d, f"{panel}//strong[normalize-space()='budget']"),
               "the summary never showed")
    check(job_rows(context, "jobs", ["summary_text"], {"id": JOB_ID})[0][0] == SUMMARY,
          "the summary is stored on the job")
    html = driver.find_element(By.XPATH, panel).get_attribute("innerHTML")
    check("<script" not in html and "javascript:" not in html
          and driver.execute_script("return window.__pwned === undefined"),
          "the summary shows no raw HTML and no script link")
    check(text_shown(driver, "AI summary"), "the panel is titled AI summary")


def translation_rows(context):
    return [row for (segment,) in job_rows(context, "segments", ["id"], {"job_id": JOB_ID},
                                           "position")
            for row in job_rows(context, "segment_translations", ["text", "edited"],
                                {"segment_id": segment, "target_lang": "de"})]


def shown_texts(driver):
    return [p["text"] for p in shown_paragraphs(driver)]


def show_german(driver):
    action(driver, "Language", "Deutsch")
    wait_until(driver, lambda d: visible(d, "//*[@data-translation-editor='de']"),
               "the translation never opened in the editor")


def check_translation(driver, context):
    action(driver, "Language", "Translate to", "Deutsch")
    wait_until(driver, lambda d: visible(d, "//*[@data-translation-editor='de']"),
               "the translation never opened in the editor")
    rows = translation_rows(context)
    first, second = "DE Hi, I'm Ada. The cat sat on the mat.", "DE Thanks Ada, the budget is approved."
    check(rows == [(first, 0), (second, 0)],
          f"the German translation is stored segment by segment: {rows!r}")
    wait_until(driver, lambda d: shown_texts(d) == [first, second],
               f"the editor never showed the translation: {shown_texts(driver)!r}")
    check(True, "the translation is shown in the editor in place of the source")
    check(text_shown(driver, "Deutsch translation"), "the header names the shown translation")
    check(not visible(driver, "//button[normalize-space()='Chat']"), "Chat is hidden on a translation")
    save_screenshot(driver, context["screenshot"])

    # A translated paragraph is corrected in place.
    ids = [p["id"] for p in shown_paragraphs(driver)]
    press_at(driver, ids[0], len(first) - 1)
    keys(driver, " heute")
    corrected = first[:-1] + " heute."
    wait_until(driver, lambda _: translation_rows(context)[0] == (corrected, 1),
               f"the correction never reached the library: {translation_rows(context)!r}")
    check(job_rows(context, "segments", ["text"], {"id": ids[0]})[0][0]
          == "Hi, I'm Ada. The cat sat on the mat.", "the source text stays as it was")
    # A segment the run left untranslated shows its source text and is translated by editing it.
    db = library(context)
    with db:
        tables.erase(db, "segment_translations", {"segment_id": ids[1]})
    db.close()
    driver.refresh()
    wait_for_page(driver)
    open_job(driver)
    show_german(driver)
    source = "Thanks Ada, the budget is approved."
    wait_until(driver, lambda d: shown_texts(d) == [corrected, source],
               f"after a reload the editor showed {shown_texts(driver)!r}")
    check(True, "the corrected translation is read back after a reload, the untranslated segment shows its source")
    press_at(driver, ids[1], 0)
    keys(driver, "Danke. ")
    wait_until(driver, lambda _: translation_rows(context) == [(corrected, 1), ("Danke. " + source, 1)],
               f"editing the untranslated segment never stored a translation: {translation_rows(context)!r}")
    check(True, "editing an untranslated segment stores its translation")

    action(driver, "Language")
    click(driver, "//button[@aria-label='Delete Deutsch translation']", "no delete button")
    wait_until(driver, lambda _: job_rows(context, "segment_translations", ["count(*)"]) == [(0,)],
               "the translation was never deleted")
    wait_until(driver, lambda d: not visible(d, "//*[@data-translation-editor]"),
               "the view never went back to the source")
    check(True, "the translation is deleted and the view returns to the source")


def run_checks(driver, context):
    wait_for_page(driver)
    seed(context)
    # The user's choice of "No LLM" in Settings.
    reply = invoke(driver, "set_llm_settings", {"request": {"config": {"kind": "disabled"}}})
    check(reply["ok"], f"language-model features are switched off: {reply!r}")
    driver.refresh()
    wait_for_page(driver)
    open_job(driver)
    check_without_model(driver)
    use_stand_in(driver, context)
    check_suggestions(driver, context)
    check_summary(driver, context)
    check_translation(driver, context)


def main():
    options = parse_options(__doc__)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StandIn)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        return run("e2e analysis, summary and translation", options.binary, options.screenshot,
                   run_checks, prepare=lambda env: {"server": server}, deadline=options.deadline)
    finally:
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
