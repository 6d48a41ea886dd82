#!/usr/bin/python3
"""Actions › Summarize with a provider off this computer in the real Tolvanmere window: with a
stand-in OpenAI-compatible server on loopback that records every request, the window asks
"Send transcript to the OpenAI-compatible endpoint?" before anything is sent, sends nothing when
the user declines, and once agreed sends the project's coded name as its code and shows the
summary with the name again.

    /usr/bin/python3 run_cloud_consent_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import http.server
import json
import sys
import threading
import time

from harness import check, invoke, parse_options, run, save_screenshot, wait_until
import library_tables as tables
from run_analysis_e2e import action, literal, visible
from run_app_e2e import click, job_rows, library
from run_editing_e2e import wait_for_page

JOB_ID = "8f3b1d2e-5c4a-4b7e-9d61-2a0c7e9f4b13"
NAME = "Ada Lovelace"
SEGMENTS = (f"Interview with {NAME} about the engine.", f"{NAME} approved the budget.")
QUESTION = "Send transcript to the OpenAI-compatible endpoint?"
RECEIVED = []


class StandIn(http.server.BaseHTTPRequestHandler):
    """Chat completions of an OpenAI-compatible server: every body is kept, and the summary
    quotes the first placeholder code the prompt names."""

    def do_POST(self):
        body = self.rfile.read(int(self.headers["Content-Length"])).decode()
        RECEIVED.append(body)
        code = "P1" if "P1" in body else "nobody"
        reply = {"choices": [{"index": 0, "finish_reason": "stop", "message": {
            "role": "assistant", "content": f"{code} approved the budget."}}]}
        data = json.dumps(reply).encode()
        self.send_response(200)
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
        tables.insert(db, "jobs", id=JOB_ID, name="Engine interview",
                      original_path="/nowhere/engine.wav", language="en", diarization_enabled=0,
                      max_speakers=0, status="done", created_at=now, updated_at=now,
                      finished_at=now)
        tables.insert_rows(
            db, "segments",
            ["job_id", "position", "start_seconds", "end_seconds", "speaker_key", "text",
             "words_json"],
            [(JOB_ID, i, i * 3.0, i * 3.0 + 3, "SPEAKER_00", text, "[]")
             for i, text in enumerate(SEGMENTS)])
    db.close()


def open_job(driver):
    click(driver, f"//tr[@data-job-id='{JOB_ID}']/td[5]", "the library never listed the job")
    wait_until(driver, lambda d: visible(d, "//button[normalize-space()='Actions']"),
               "the project page never showed its Actions menu")


def summarize_asks(driver):
    action(driver, "Summarize")
    wait_until(driver, lambda d: visible(d, f"//*[@role='dialog']//*[normalize-space()={literal(QUESTION)}]"),
               "Summarize on a cloud provider never asked before sending")


def run_checks(driver, context):
    wait_for_page(driver)
    seed(context)
    coded = invoke(driver, "add_pii_entity", {"request": {
        "job_id": JOB_ID, "category": "PERSON", "text": NAME}})
    check(coded["ok"], f"the person is coded: {coded!r}")
    base = f"http://127.0.0.1:{context['server'].server_port}/v1"
    reply = invoke(driver, "set_llm_settings", {"request": {"config": {
        "kind": "openai_compatible", "base_url": base, "model": "e2e-model", "api_key_ref": None}}})
    check(reply["ok"], f"the stand-in server is chosen: {reply!r}")
    driver.refresh()
    wait_for_page(driver)
    open_job(driver)

    summarize_asks(driver)
    check(RECEIVED == [], "nothing is sent while the question is open")
    save_screenshot(driver, context["screenshot"])
    click(driver, "//*[@role='dialog']//button[normalize-space()='Cancel']", "the dialog has no Cancel")
    wait_until(driver, lambda d: not visible(d, "//*[@role='dialog']"), "the dialog stayed open")
    time.sleep(1.5)
    check(RECEIVED == [], f"nothing is sent when the user declines: {RECEIVED!r}")
    check(job_rows(context, "jobs", ["summary_text"], {"id": JOB_ID}) == [(None,)],
          "no summary is stored when the user declines")

    summarize_asks(driver)
    click(driver, "//*[@role='dialog']//button[normalize-space()='Continue']", "the dialog has no Continue")
    shown = f"{NAME} approved the budget."
    wait_until(driver, lambda d: visible(d, f"//*[@data-summary-panel]//*[contains(normalize-space(), {literal(shown)})]"),
               "the summary never showed with the name")
    check(len(RECEIVED) == 1, f"one request is sent once agreed: {len(RECEIVED)}")
    sent = json.loads(RECEIVED[0])
    text = "\n".join(m["content"] for m in sent["messages"])
    check(NAME.lower() not in text.lower() and "lovelace" not in text.lower(),
          "the coded name is not sent to the cloud provider")
    check("P1 approved the budget." in text and "Interview with P1" in text,
          "the coded name is sent as its code")
    check(job_rows(context, "jobs", ["summary_text"], {"id": JOB_ID}) == [("P1 approved the budget.",)],
          "the summary is stored as received")

    # Asked once: the next summary goes without a question.
    action(driver, "Re-summarize")
    wait_until(driver, lambda _: len(RECEIVED) == 2, "the second summary was never sent")
    check(not visible(driver, "//*[@role='dialog']"), "the provider is not asked about twice")


def main():
    options = parse_options(__doc__)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StandIn)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        return run("e2e cloud consent", options.binary, options.screenshot, run_checks,
                   prepare=lambda env: {"server": server}, deadline=options.deadline)
    finally:
        server.shutdown()


if __name__ == "__main__":
    sys.exit(main())
