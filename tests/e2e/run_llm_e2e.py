#!/usr/bin/python3
"""Language-model provider settings in the real Tolvanmere window: with a keyring of the test's own
(gnome-keyring on the harness's private session bus) and a stand-in OpenAI-compatible server on
loopback, the user picks the server in Settings → Built-in AI, enters its address and a key, saves
and presses Test; the key stays out of settings.json, and a wrong key comes back as the
provider's refusal in plain words.

    /usr/bin/python3 run_llm_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import http.server
import json
import os
import re
import subprocess
import sys
import threading

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from harness import WAIT, check, invoke, parse_options, run, save_screenshot, wait_for_app_page
from run_app_e2e import click, close_tour, data_dir

GOOD_KEY = "sk-e2e-right"
WRONG_KEY = "sk-e2e-wrong-5d1c9a7f3b"


class StandIn(http.server.BaseHTTPRequestHandler):
    """The model list of an OpenAI-compatible server that accepts one key and, like a known
    service, quotes any other one it is sent."""

    def do_GET(self):
        sent = self.headers.get("Authorization")
        if sent != f"Bearer {GOOD_KEY}":
            self.reply(401, f"Incorrect API key provided: {sent}")
        elif self.path == "/v1/models":
            self.reply(200, json.dumps({"data": [{"id": "e2e-model"}]}))
        else:
            self.reply(404, "no such endpoint")

    def reply(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json" if status == 200 else "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *_args):
        pass


def start_stand_in():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), StandIn)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_keyring(env):
    # The daemon forks into the background on the harness's bus and ends with it; a non-empty
    # password makes it create the login keyring.
    done = subprocess.run(["gnome-keyring-daemon", "--unlock", "--components=secrets"],
                          input=b"e2e-keyring", env=env, stdout=subprocess.DEVNULL, timeout=60)
    check(done.returncode == 0, "a keyring of the test's own is running")


def ok(driver, name, args=None):
    reply = invoke(driver, name, args)
    if not reply["ok"]:
        raise AssertionError(f"{name}: {reply['error']}")
    return reply["value"]


def field(driver, label):
    return WebDriverWait(driver, WAIT).until(
        lambda d: next((e for e in d.find_elements(By.XPATH, f"//input[@aria-label='{label}']")
                        if e.is_displayed()), None), f"the section shows no {label} field")


def type_into(driver, label, text):
    box = field(driver, label)
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(Keys.DELETE)
    box.send_keys(text)


def save(driver):
    click(driver, "//section[@aria-label='AI model']//button[normalize-space()='Save changes']",
          "the section has no Save changes button")
    WebDriverWait(driver, WAIT).until(
        lambda d: d.find_elements(By.XPATH, "//section[@aria-label='AI model']"
                                  "//*[@role='alert'][normalize-space()='Saved']"),
        "saving the provider never said Saved: " + driver.execute_script(
            "return document.querySelector('section[aria-label=\"AI model\"]')?.innerText"))


def test_result(driver):
    """Presses Test and waits for the result line; returns its text and title."""
    click(driver, "//section[@aria-label='AI model']//button[normalize-space()='Test']",
          "the section has no Test button")
    shown = WebDriverWait(driver, WAIT).until(
        lambda d: next((e for e in d.find_elements(
            By.XPATH, "//section[@aria-label='AI model']//*[@role='status']")
            if e.text.strip()), None), "pressing Test showed no result")
    return shown.text.strip(), shown.get_attribute("title")


def run_checks(driver, context):
    wait_for_app_page(driver)
    close_tour(driver)
    start_keyring(context["env"])
    base = f"http://127.0.0.1:{context['server'].server_port}/v1"
    check(ok(driver, "has_llm_api_key", {"request": {"provider": "openai_compat"}}) is False,
          "no key is stored at first")

    click(driver, "//aside//button[normalize-space()='Settings']", "the sidebar has no Settings")
    click(driver, "//nav[@aria-label='Settings categories']//*[normalize-space()='Built-in AI']",
          "Settings lists no Built-in AI category")
    click(driver, "//summary[starts-with(normalize-space(), 'Advanced')]",
          "the Built-in AI section has no Advanced part")
    click(driver, "//*[@role='radio'][@aria-label='Connect to a local server (Ollama, LM Studio) "
          "or OpenAI']", "the section offers no OpenAI-compatible server")
    type_into(driver, "Base URL", base)
    type_into(driver, "Model", "e2e-model")
    send_key = WebDriverWait(driver, WAIT).until(
        lambda d: d.find_element(By.XPATH, "//*[@role='checkbox']"
                                 "[@aria-label='Send this key (off for local servers)']"),
        "the section shows no Send this key box")
    if send_key.get_attribute("aria-checked") != "true":
        send_key.click()
    type_into(driver, "API key", GOOD_KEY)
    save(driver)
    check(ok(driver, "has_llm_api_key", {"request": {"provider": "openai_compat"}}) is True,
          "Save puts the key in the keyring")
    check(ok(driver, "get_active_llm_provider_id") == "openai_compatible",
          "the OpenAI-compatible server is the active provider")
    text, _title = test_result(driver)
    check(re.fullmatch(r"✓ e2e-model \(\d+ ms\)", text) is not None,
          f"Test succeeds against the stand-in: {text!r}")
    with open(os.path.join(data_dir(context), "settings.json")) as f:
        stored = f.read()
    check(GOOD_KEY not in stored and "tolvanmere:llm:openai_compat" in stored
          and base in stored, "settings.json names the server and the keyring entry, never the key")

    type_into(driver, "API key", WRONG_KEY)
    save(driver)
    text, title = test_result(driver)
    check(title == "authentication failed: 401 Unauthorized: Incorrect API key provided: "
          "Bearer [redacted]" and text.startswith("✗ authentication failed: 401 Unauthorized"),
          f"a wrong key shows the provider's refusal in plain words: {text!r} ({title!r})")
    check(WRONG_KEY not in text + title, "the window never shows the key the provider quoted")
    save_screenshot(driver, context["screenshot"])


def main():
    options = parse_options(__doc__)
    server = start_stand_in()
    return run("e2e language-model settings", options.binary, options.screenshot, run_checks,
               prepare=lambda env: {"server": server}, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
