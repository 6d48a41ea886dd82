#!/usr/bin/python3
"""Chat in the real Tolvanmere window: with a stand-in OpenAI-compatible server on loopback that
streams its answers slowly, the chat beside a transcript shows the answer growing token by token,
its time link seeks the recording, and an answer holding an image with an error handler and a
javascript: link renders inert; the library chat over a folder cites the project, and its citation
opens that project, and a citation of a library project the search did not hand over is a link
too; after a restart both threads are listed and their messages come back.

    /usr/bin/python3 run_chat_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import (WAIT, check, check_private_files, invoke, parse_options, run_starts,
                     same_profile, save_screenshot)
import library_tables as tables
from run_app_e2e import MEDIA_STATE, RECORD_MEDIA, click, data_dir
from run_editing_e2e import JOB_ID, JOB_NAME, make_recording, open_job, seed_library, wait_for_page

HOSTILE = ('Sales grew [t=0:07]. <img src="x" onerror="window.__pwned = 1"> '
           '[open me](javascript:window.__pwned=2) [[nav:settings:ai]]')
# A project of the library that is not in the search index, so never among an answer's sources.
SURVEY_ID = "9d2c4b6a-1e3f-4a5b-8c7d-6e5f4a3b2c1d"
SURVEY_NAME = "Harbour survey"
LIBRARY_ANSWER = (f"The numbers were reviewed [{JOB_ID}:t=0:06], after the survey "
                  f"[{SURVEY_ID}:t=0:02].")


class StandIn(http.server.BaseHTTPRequestHandler):
    """Streams the scripted answer in small pieces with pauses; titles come whole."""

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        if not body.get("stream"):
            reply = json.dumps({"choices": [{"index": 0, "message": {"role": "assistant",
                                                                     "content": "Sales review"}}]})
            data = reply.encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        system = body["messages"][0]["content"]
        answer = LIBRARY_ANSWER if "across a library" in system else HOSTILE
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        words = answer.split(" ")
        for i, word in enumerate(words):
            piece = word if i == 0 else " " + word
            chunk = {"choices": [{"index": 0, "delta": {"content": piece}}]}
            self.wfile.write(f"data: {json.dumps(chunk)}\n\n".encode())
            self.wfile.flush()
            time.sleep(0.25)
        self.wfile.write(b"data: [DONE]\n\n")
        self.wfile.flush()

    def log_message(self, *_args):
        pass


def ok(driver, name, args=None):
    reply = invoke(driver, name, args)
    if not reply["ok"]:
        raise AssertionError(f"{name}: {reply['error']}")
    return reply["value"]


def answer_text(driver):
    return driver.execute_script(
        "const a = [...document.querySelectorAll('[data-role=assistant]')].at(-1);"
        "return a ? a.textContent : null;")


def ask(driver, placeholder, question):
    box = WebDriverWait(driver, WAIT).until(
        lambda d: next(iter(d.find_elements(By.CSS_SELECTOR, f"textarea[placeholder='{placeholder}']")), None),
        f"no input '{placeholder}'")
    box.send_keys(question)
    box.send_keys(Keys.ENTER)


def watch_growth(driver, final_fragment):
    """The answer's text as it grows, until the cursor is gone."""
    seen = []
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        text = answer_text(driver)
        if text and (not seen or seen[-1] != text):
            seen.append(text)
        streaming = driver.execute_script(
            "return document.querySelector('[aria-label=generating]') !== null")
        if text and final_fragment in text and not streaming:
            return seen
        time.sleep(0.05)
    page = driver.execute_script("return document.body.innerText")
    raise AssertionError(f"the answer never finished: {seen!r}; the page reads: {page[-600:]!r}")


def click_link(driver, xpath, message):
    """The answer re-renders as its thread is refreshed, so a found link may be replaced."""
    def clicked(d):
        for element in d.find_elements(By.XPATH, xpath):
            try:
                element.click()
                return True
            except StaleElementReferenceException:
                return False
        return False
    WebDriverWait(driver, WAIT).until(clicked, message)


def transcript_chat(driver, context):
    click(driver, "//header//button[normalize-space()='Chat']", "the transcript had no Chat button")
    ask(driver, "Ask about this transcript…", "How did sales do?")
    seen = watch_growth(driver, "Sales grew")
    check(len(seen) >= 3, f"the answer arrived token by token: {seen!r}")
    click_link(driver, "//*[@data-role='assistant']//a[normalize-space()='0:07']",
               "the time link is no button")
    WebDriverWait(driver, WAIT).until(
        lambda d: abs((d.execute_script(MEDIA_STATE) or {}).get("time", -10) - 7) < 1.5,
        "the time link never moved the recording to 0:07")
    inert = driver.execute_script("""
      const a = [...document.querySelectorAll('[data-role=assistant]')].at(-1);
      return { images: a.querySelectorAll('img').length,
               scripts: [...a.querySelectorAll('a')].filter((x) => /javascript/i.test(x.getAttribute('href') || '')).length,
               text: a.textContent, pwned: window.__pwned ?? null };""")
    check(inert["images"] == 0 and inert["scripts"] == 0 and inert["pwned"] is None
          and "<img" in inert["text"] and "open me" in inert["text"],
          f"the image and the javascript: link render inert: {inert!r}")


def library_chat(driver, context):
    click(driver, "//button[normalize-space()='Library']", "the transcript had no way back")
    click(driver, "//nav//button[normalize-space()='Ask anything'] | //button[normalize-space()='Ask anything']",
          "no Ask anything view")
    ask(driver, "Ask anything…", "What happened to the sales numbers in the review?")
    watch_growth(driver, "survey")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, f"//*[@data-role='assistant']//a[contains(., "
                                            f"'{SURVEY_NAME}')][@title='Open {SURVEY_NAME} at 0:02']"),
        "the citation of a library project outside the answer's sources is no button: "
        + repr(driver.execute_script(
            "const a = [...document.querySelectorAll('[data-role=assistant]')].at(-1);"
            "return a ? a.innerHTML : null;")))
    check(True, "a citation of a library project outside the answer's sources is a button")
    click_link(driver, f"//*[@data-role='assistant']//a[contains(., '{JOB_NAME}')]",
               "the citation is no button")
    WebDriverWait(driver, WAIT).until(
        lambda d: len(d.find_elements(By.CSS_SELECTOR, "[data-segment-id]")) > 0,
        "the citation never opened the project")


def seed_survey(context):
    library = tables.connect(os.path.join(data_dir(context), "library.sqlite3"), timeout=WAIT)
    now = int(time.time() * 1000)
    with library:
        tables.insert(library, "jobs", id=SURVEY_ID, name=SURVEY_NAME, language="en",
                      original_path=context["recording"], duration_seconds=16,
                      diarization_enabled=0, max_speakers=0, model_id="small", status="done",
                      created_at=now - 1, updated_at=now - 1, finished_at=now - 1)
        tables.insert(library, "segments", job_id=SURVEY_ID, position=0, start_seconds=0,
                      end_seconds=4, speaker_key="SPEAKER_00", text="The quay was surveyed.",
                      words_json="")
    library.close()


def first_run(driver, context):
    wait_for_page(driver)
    seed_library(context)
    config = {"kind": "openai_compatible", "base_url": context["base_url"], "model": "e2e",
              "api_key_ref": None}
    ok(driver, "set_llm_settings", {"request": {"config": config}})
    # The user let transcripts go to this server once, with "Don't ask again".
    ok(driver, "set_remote_consent",
       {"request": {"provider_id": "openai_compatible", "granted": True}})
    ok(driver, "retro_index_all")
    seed_survey(context)
    driver.refresh()
    wait_for_page(driver)
    driver.execute_script(RECORD_MEDIA)
    open_job(driver, context)
    transcript_chat(driver, context)
    library_chat(driver, context)
    save_screenshot(driver, context["screenshot"])
    check_private_files(context)


def after_restart(driver, context):
    wait_for_page(driver)
    threads = ok(driver, "list_chat_threads", {"jobId": JOB_ID})
    check(len(threads) == 1 and threads[0]["message_count"] == 2 and threads[0]["title"] == "Sales review",
          f"the transcript thread survives the restart with its title: {threads!r}")
    messages = ok(driver, "get_chat_thread_messages", {"threadId": threads[0]["id"]})
    check([m["role"] for m in messages] == ["user", "assistant"] and "Sales grew" in messages[1]["content"],
          "its question and whole answer are stored")
    library = ok(driver, "list_library_chat_threads")
    check(len(library) == 1 and library[0]["message_count"] == 2,
          f"the library thread survives the restart: {library!r}")
    open_job(driver, context)
    click(driver, "//header//button[normalize-space()='Chat']", "the transcript had no Chat button")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.CSS_SELECTOR, f"[data-thread-id='{threads[0]['id']}']"),
        "the panel never listed the stored thread")
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StandIn)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    out = os.path.dirname(os.path.abspath(options.screenshot))
    os.makedirs(out, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="tolvanmere-chat-") as profile:
        recording = make_recording(profile)
        base = same_profile(profile, {"recording": recording, "kept": {}}, sound=True)
        # The library chat's search runs on the generated embedding model, never a download.
        models = os.path.join(profile, "models")
        subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "..", "..",
                                                         "scripts", "make_embedding_model.py"),
                        models], check=True)

        def prepare(env):
            env["TOLVANMERE_MODELS_DIR"] = models
            context = base(env)
            context["base_url"] = f"http://127.0.0.1:{server.server_port}/v1"
            return context

        try:
            return run_starts(options.binary, [
                ("e2e chat", os.path.join(out, "chat_first_run.png"), first_run, prepare),
                ("e2e chat after a restart", options.screenshot, after_restart, prepare),
            ], options.deadline)
        finally:
            server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
