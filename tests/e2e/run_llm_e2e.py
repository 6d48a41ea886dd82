#!/usr/bin/python3
"""Language-model provider settings in the real Tolvanmere window: with a keyring of the test's own
(gnome-keyring on the harness's private session bus) and a stand-in OpenAI-compatible server on
loopback, the page stores a key, chooses the server, and tests it; the key stays out of
settings.json, and a wrong key comes back as the provider's refusal in plain words.

    /usr/bin/python3 run_llm_e2e.py --binary build/bin/tolvanmere --screenshot out.png
"""
import argparse
import http.server
import json
import os
import subprocess
import sys
import threading

from selenium.webdriver.support.ui import WebDriverWait

from harness import APP_ORIGIN, WAIT, check, invoke, run, save_screenshot
from run_app_e2e import data_dir

GOOD_KEY = "sk-e2e-right"


class StandIn(http.server.BaseHTTPRequestHandler):
    """The model list of an OpenAI-compatible server that accepts one key."""

    def do_GET(self):
        if self.headers.get("Authorization") != f"Bearer {GOOD_KEY}":
            self.reply(401, "Incorrect API key provided")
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


def run_checks(driver, context):
    WebDriverWait(driver, WAIT).until(
        lambda d: d.current_url.startswith(APP_ORIGIN + "/")
        and d.execute_script("return Boolean(window.__TOLVANMERE_IPC__)"),
        "the application page never loaded")
    start_keyring(context["env"])
    base = f"http://127.0.0.1:{context['server'].server_port}/v1"
    config = {"kind": "openai_compatible", "base_url": base, "model": "e2e-model",
              "api_key_ref": "tolvanmere:llm:openai_compat"}
    check(ok(driver, "has_llm_api_key", {"request": {"provider": "openai_compat"}}) is False,
          "no key is stored at first")
    ok(driver, "set_llm_api_key", {"request": {"provider": "openai_compat", "key": GOOD_KEY}})
    check(ok(driver, "has_llm_api_key", {"request": {"provider": "openai_compat"}}) is True,
          "the key is in the keyring")
    check(ok(driver, "set_llm_settings", {"request": {"config": config}})
          == {"provider_id": "openai_compatible"}, "the OpenAI-compatible server is chosen")
    check(ok(driver, "get_active_llm_provider_id") == "openai_compatible", "and active")
    reply = ok(driver, "test_llm_provider")
    check(reply["provider_id"] == "openai_compatible" and reply["model"] == "e2e-model",
          "Test succeeds against the stand-in")
    with open(os.path.join(data_dir(context), "settings.json")) as f:
        stored = f.read()
    check(GOOD_KEY not in stored and "tolvanmere:llm:openai_compat" in stored,
          "settings.json names the keyring entry, never the key")

    ok(driver, "set_llm_api_key", {"request": {"provider": "openai_compat", "key": "sk-wrong"}})
    ok(driver, "set_llm_settings", {"request": {"config": config}})
    refused = invoke(driver, "test_llm_provider")
    check(refused == {"ok": False,
                      "error": "authentication failed: 401 Unauthorized: Incorrect API key provided"},
          "a wrong key shows the provider's refusal in plain words")
    save_screenshot(driver, context["screenshot"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--binary", required=True)
    parser.add_argument("--screenshot", required=True)
    parser.add_argument("--deadline", type=int, default=240)
    options = parser.parse_args()
    server = start_stand_in()
    return run("e2e language-model settings", options.binary, options.screenshot, run_checks,
               prepare=lambda env: {"server": server}, deadline=options.deadline)


if __name__ == "__main__":
    sys.exit(main())
